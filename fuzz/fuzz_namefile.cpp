// Fuzz target for the name file: the input is the name file of the river-valley deck, whose
// files are all in the working folder. A name file opens and writes the files it names, so
// an input with any slash in it (a path out of the scratch folder) is skipped.
#include "fuzz/harness.hpp"

using namespace keldran;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  if (text.find_first_of("/\\") != std::string_view::npos)
    return 0;
  static const fuzz::DeckCase valley{"river-valley", "valley.nam", "valley.nam"};
  fuzz::runNameFile(valley, text);
  return 0;
}
