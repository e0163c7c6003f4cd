// The console line of --progress: where the run is among its periods and steps, the
// simulated time, the time taken and an estimate of the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace keldran {

class Units;
struct Model;

// The time steps a run is expected to take in all: the steps of the periods read so far,
// and as many for each period still to come as those periods had on average (a period's
// step count is known only once its record is read).
double expectedSteps(std::int64_t stepsOfPeriodsRead, std::int32_t periodsRead,
                     std::int32_t numPeriods);

// A duration as hours, minutes and seconds, "0:02:05"; a negative or unknown one is "?".
std::string durationText(double seconds);

// The line after time step `step` of `numSteps` in period `period` of `numPeriods`:
// " Period    2 of    4, step     15 of     50, time  1.5000E+02 days, elapsed 0:00:03,
// left about 0:00:12" (one line).
std::string progressText(std::int32_t period, std::int32_t numPeriods, std::int32_t step,
                         std::int32_t numSteps, float totalTime, std::int32_t timeUnit,
                         double elapsedSeconds, double leftSeconds);

// True when standard output is a terminal the line can be rewritten on. Under an MPI launcher
// it is taken not to be: the launcher relays rank 0's output through a pseudo-terminal
// whatever it writes the output to, often a file of a batch job.
bool consoleIsTerminal();

// One line per time step; on a terminal the one line is rewritten in place.
class ProgressLine {
public:
  explicit ProgressLine(bool terminal);
  // A period's record is read: its steps count into the estimate.
  void periodRead(const Model& model);
  void stepEnded(Units& units, const Model& model);
  // Ends the line a terminal shows, so that what follows starts on a line of its own.
  void finish();

private:
  bool terminal_;
  bool open_ = false; // a terminal shows a line without its line end
  std::chrono::steady_clock::time_point start_;
  std::int64_t stepsOfPeriodsRead_ = 0;
  std::int32_t periodsRead_ = 0;
  std::int64_t stepsDone_ = 0;
};

} // namespace keldran
