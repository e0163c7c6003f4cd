// Fuzz target for the flow packages' records: the first byte picks the flow-package file of
// an example deck that the rest of the input replaces.
#include "fuzz/harness.hpp"

using namespace keldran;

namespace {
const fuzz::DeckCase kCases[] = {
    {"drying-rewetting", "wetdry.nam", "wetdry.bcf"},
    {"regional-steady", "regional.nam", "regional.bcf"},
    {"river-valley", "valley.nam", "valley.bcf"},
    {"radial-well", "radial.nam", "radial.gfd"},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::runSelected(kCases, data, size);
  return 0;
}
