// Fuzz target for the solvers' records: the first byte picks a solver and an example deck;
// the rest of the input is the solver's file, in place of the deck's own solver.
#include "fuzz/harness.hpp"

using namespace keldran;

namespace {
const fuzz::DeckCase kCases[] = {
    {"drying-rewetting", "wetdry.nam", "wetdry.sip"},
    {"radial-well", "radial.nam", "radial.de4"},
    {"drying-rewetting", "wetdry.nam", "fuzz.sor", "SIP", "SOR 19 fuzz.sor"},
    {"drying-rewetting", "wetdry.nam", "fuzz.pcg", "SIP", "PCG 19 fuzz.pcg"},
    {"regional-steady", "regional.nam", "fuzz.de4", "SIP", "DE4 19 fuzz.de4"},
    {"radial-well", "radial.nam", "fuzz.pcg", "DE4", "PCG 19 fuzz.pcg"},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::runSelected(kCases, data, size);
  return 0;
}
