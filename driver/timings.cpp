// Wall time per phase of a run and the solver iterations, for `keldran --timings`.
#include "driver/timings.hpp"

namespace keldran {

PhaseTimings& phaseTimings() {
  static PhaseTimings timings;
  return timings;
}

void printPhaseTimings(std::FILE* out) {
  static constexpr std::array<const char*, kPhaseCount> names = {
      "readPrepare", "stressPeriod", "advance", "formulate", "solve", "budget", "output"};
  const PhaseTimings& t = phaseTimings();
  const std::chrono::duration<double> total = std::chrono::steady_clock::now() - t.start;
  std::fprintf(out, "keldran timings (wall seconds)\n");
  for (std::size_t p = 0; p < names.size(); ++p)
    std::fprintf(out, "  %-14s %12.6f\n", names[p], t.seconds[p]);
  std::fprintf(out, "  %-14s %12.6f\n", "total", total.count());
  std::fprintf(out, "  solver iterations %lld\n", static_cast<long long>(t.solverIterations));
}

} // namespace keldran
