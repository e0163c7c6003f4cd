// Fuzz target for the basic package and output control: the first byte picks the file of an
// example deck that the rest of the input replaces.
#include "fuzz/harness.hpp"

using namespace keldran;

namespace {
const fuzz::DeckCase kCases[] = {
    {"drying-rewetting", "wetdry.nam", "wetdry.bas"},
    {"drying-rewetting", "wetdry.nam", "wetdry.oc"},
    {"river-valley", "valley.nam", "valley.bas"},
    {"river-valley", "valley.nam", "valley.oc"},
    {"radial-well", "radial.nam", "radial.bas"},
    {"radial-well", "radial.nam", "radial.oc"},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::runSelected(kCases, data, size);
  return 0;
}
