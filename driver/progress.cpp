// The console line of --progress: where the run is among its periods and steps, the
// simulated time, the time taken and an estimate of the time left.
#include "driver/progress.hpp"

#include "core/model.hpp"
#include "util/format.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace keldran {

double expectedSteps(std::int64_t stepsOfPeriodsRead, std::int32_t periodsRead,
                     std::int32_t numPeriods) {
  if (periodsRead < 1)
    return 0.0;
  const double perPeriod = static_cast<double>(stepsOfPeriodsRead) / periodsRead;
  return static_cast<double>(stepsOfPeriodsRead) + perPeriod * (numPeriods - periodsRead);
}

std::string durationText(double seconds) {
  if (!(seconds >= 0.0) || !std::isfinite(seconds))
    return "?";
  const auto whole = static_cast<long long>(std::llround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

std::string progressText(std::int32_t period, std::int32_t numPeriods, std::int32_t step,
                         std::int32_t numSteps, float totalTime, std::int32_t timeUnit,
                         double elapsedSeconds, double leftSeconds) {
  static const char* const units[] = {"", " seconds", " minutes", " hours", " days", " years"};
  const char* unit = timeUnit >= 1 && timeUnit <= 5 ? units[timeUnit] : units[0];
  return formatRecord("(1X,'Period',I5,' of',I5,', step',I7,' of',I7,', time',1PE12.4,A,"
                      "', elapsed ',A,', left about ',A)",
                      period, numPeriods, step, numSteps, totalTime, unit,
                      durationText(elapsedSeconds), durationText(leftSeconds));
}

bool consoleIsTerminal() {
  // Open MPI's, MPICH's and PMIx's launchers set one of these in every process they start.
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK"})
    if (std::getenv(name) != nullptr)
      return false;
  return ::isatty(STDOUT_FILENO) != 0;
}

ProgressLine::ProgressLine(bool terminal)
    : terminal_(terminal), start_(std::chrono::steady_clock::now()) {}

void ProgressLine::periodRead(const Model& model) {
  stepsOfPeriodsRead_ += model.numSteps;
  ++periodsRead_;
}

void ProgressLine::stepEnded(Units& units, const Model& model) {
  ++stepsDone_;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  const double expected = expectedSteps(stepsOfPeriodsRead_, periodsRead_, model.numPeriods);
  const double left = elapsed.count() / static_cast<double>(stepsDone_) *
                      (expected - static_cast<double>(stepsDone_));
  const std::string text =
      progressText(model.periodIndex, model.numPeriods, model.stepIndex, model.numSteps,
                   model.totalTime, model.timeUnit, elapsed.count(), std::max(left, 0.0));
  if (!terminal_) {
    units.writeLine(kConsoleUnit, text);
    return;
  }
  // Back to the start of the line, the new text, and the rest of the old one cleared.
  std::fputs("\r", stdout);
  std::fputs(text.c_str(), stdout);
  std::fputs("\033[K", stdout);
  std::fflush(stdout);
  open_ = true;
}

void ProgressLine::finish() {
  if (!open_)
    return;
  std::fputc('\n', stdout);
  std::fflush(stdout);
  open_ = false;
}

} // namespace keldran
