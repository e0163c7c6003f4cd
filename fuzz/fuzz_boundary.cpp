// Fuzz target for the boundary packages' records (the lists and the areal packages): the
// first byte picks the package file of an example deck that the rest of the input replaces.
#include "fuzz/harness.hpp"

using namespace keldran;

namespace {
const fuzz::DeckCase kCases[] = {
    {"river-valley", "valley.nam", "valley.wel"}, {"river-valley", "valley.nam", "valley.drn"},
    {"river-valley", "valley.nam", "valley.riv"}, {"river-valley", "valley.nam", "valley.ghb"},
    {"river-valley", "valley.nam", "valley.rch"}, {"river-valley", "valley.nam", "valley.evt"},
    {"radial-well", "radial.nam", "radial.wel"},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::runSelected(kCases, data, size);
  return 0;
}
