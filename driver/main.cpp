// Entry point: the command line, then one simulation or the batch list.
#include "driver/batch.hpp"
#include "driver/run_options.hpp"
#include "driver/timings.hpp"
#include "solver/hmg_engine.hpp"
#include "util/signals.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cstdio>
#include <new>
#include <string>

namespace {

// Everything rank 0 (the only process, without a launcher) does: the command line, then the
// run; returns the exit status.
int runRankZero(int argc, char** argv) {
  keldran::catchStopSignals();
  keldran::RunOptions options;
  std::string badArgument;
  if (!keldran::parseCommandLine(argc, argv, options, badArgument)) {
    std::fprintf(stderr, "keldran: unexpected argument \"%s\"\n", badArgument.c_str());
    std::fputs(keldran::usageLines(), stderr);
    return keldran::kExitError;
  }
  if (options.help) {
    std::puts(keldran::usageText());
    return keldran::kExitNormal;
  }
  if (options.version) {
    std::printf("keldran %s\n", KELDRAN_VERSION);
    return keldran::kExitNormal;
  }
  keldran::phaseTimings().enabled = options.timings;

  // An error stop has written its message already; what is left is to save every open file,
  // say on standard error what stopped the run, and report the status.
  keldran::Units units;
  int status = keldran::kExitNormal;
  try {
    status = keldran::runProgram(units, options);
  } catch (const keldran::Stop& stop) {
    status = stop.status;
  } catch (const std::bad_alloc&) {
    constexpr const char* kMessage = " OUT OF MEMORY WHILE READING THE SETTINGS OR THE BATCH LIST";
    std::fprintf(stderr, "%s\n", kMessage);
    units.setStopMessage({kMessage}, keldran::kConsoleUnit);
    status = keldran::kExitError;
  }
  try {
    units.closeAll();
  } catch (const keldran::Stop& stop) {
    if (status == keldran::kExitNormal)
      status = stop.status;
  }
  if (status == keldran::kExitError || status == keldran::kExitNotConverged) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", keldran::stopLine(units.stopNote()).c_str());
  }
  if (options.timings)
    keldran::printPhaseTimings(stderr);
  return status;
}

} // namespace

// Under an MPI launcher every rank starts here. Rank 0 reads, formulates and writes; the
// others only take part in the multigrid solves and end with rank 0's exit status.
int main(int argc, char** argv) {
  // Before any file is opened: a scheduler may start the program with descriptors 0-2
  // closed, and the first files opened would then take console text.
  keldran::openStandardDescriptors();
  if (keldran::hmgStartRanks() > 0) {
    // An interrupt reaches every rank (a launcher passes it on to all): here it is only
    // noted and handed to rank 0 at the next solve, since rank 0 ends the run at a whole
    // record and then ends every rank with the run's status.
    keldran::catchStopSignals();
    const keldran::DeferredStopSignals deferred;
    const int status = keldran::hmgServeRanks();
    keldran::restoreConsole();
    return status;
  }
  const int status = runRankZero(argc, argv);
  keldran::hmgEndRanks(status);
  keldran::restoreConsole();
  return status;
}
