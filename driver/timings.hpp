// Wall time per phase of a run and the solver iterations, for `keldran --timings`.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace keldran {

enum class Phase : int { ReadPrepare, StressPeriod, Advance, Formulate, Solve, Budget, Output };
inline constexpr int kPhaseCount = 7;

// Sums over every run of the program (a batch list adds its runs together).
struct PhaseTimings {
  bool enabled = false;
  std::array<double, kPhaseCount> seconds{};
  std::int64_t solverIterations = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// The program's one set of timings: a measurement of the whole process, not run state.
PhaseTimings& phaseTimings();

// Runs `work` and, when timings are enabled, adds its wall time to `phase`.
template <class Work> void timed(Phase phase, Work&& work) {
  PhaseTimings& t = phaseTimings();
  if (!t.enabled) {
    work();
    return;
  }
  const auto begin = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
  t.seconds[static_cast<std::size_t>(phase)] += spent.count();
}

// Writes the table of seconds per phase, the total wall time and the iterations to `out`.
void printPhaseTimings(std::FILE* out);

} // namespace keldran
