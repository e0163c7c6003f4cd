// One simulation run: every phase of every package in its fixed order.
//
// The packages and the order of each phase are the package table's (driver/registry.hpp);
// this file is the list of phases of a run, with the basic package's part in each.
#include "driver/run.hpp"

#include "basic/bas.hpp"
#include "basic/budget_csv.hpp"
#include "basic/oc.hpp"
#include "core/budget_table.hpp"
#include "core/workarray.hpp"
#include "driver/namefile.hpp"
#include "driver/progress.hpp"
#include "driver/registry.hpp"
#include "driver/run_description.hpp"
#include "driver/run_options.hpp"
#include "driver/timings.hpp"
#include "util/format.hpp"
#include "util/signals.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

namespace keldran {
namespace {

// Calls one package's procedure of `phase` and applies what it changed in the run. The
// reservation of an allocate procedure is reported once the package has reserved all it
// needs, unless it cancelled itself (before it reserved anything).
void callPackage(const PackageRow& row, PackagePhase phase, PhaseArgs& a) {
  const std::int64_t start = a.X.xNext;
  const RunChange change = row.procedure(phase)(a);
  applyRunChange(a.model, row.slot, change);
  if (phase == PackagePhase::Allocate && row.reports && !change.cancelled)
    reportPackageReservation(row, a.units, a.model, a.X, start);
}

// A package that reads the flow package's records in allocate and readPrepare waits there
// for the flow package, when that comes later in the phase's order (GFD after TLK).
bool waitsForFlow(const PackageRow& row, PackagePhase phase) {
  return row.readsFlowPackage &&
         (phase == PackagePhase::Allocate || phase == PackagePhase::ReadPrepare);
}

// Calls `phase` of every active package in the phase's order.
void runPhase(PackagePhase phase, PhaseArgs& a) {
  std::array<const PackageRow*, kSlotCount> waiting{};
  std::size_t waitingCount = 0;
  bool flowCalled = false;
  const auto callWaiting = [&] {
    for (std::size_t n = 0; n < waitingCount; ++n)
      if (active(a.model, waiting[n]->slot))
        callPackage(*waiting[n], phase, a);
    waitingCount = 0;
  };
  for (const Slot slot : phaseOrder(phase)) {
    if (!active(a.model, slot))
      continue;
    const PackageRow& row = *packageRow(slot);
    if (!flowCalled && waitsForFlow(row, phase)) {
      waiting[waitingCount++] = &row;
      continue;
    }
    callPackage(row, phase, a);
    if (row.role == PackageRole::Flow) {
      flowCalled = true;
      callWaiting();
    }
  }
  callWaiting(); // a deck without a flow package
}

// The phases of a run. The basic package takes part in most, always first; output control
// and the link file's frame are called directly.
void allocatePhase(PhaseArgs& a) {
  basAllocate(a.model, a.X, a.units);
  runPhase(PackagePhase::Allocate, a);
}

void readPreparePhase(PhaseArgs& a) {
  basReadPrepare(a.model, a.X, a.units); // also sets up output control
  runPhase(PackagePhase::ReadPrepare, a);
}

void stressPeriodPhase(PhaseArgs& a) {
  basStressPeriod(a.model, a.units); // the period length, the steps and the first DELT
  runPhase(PackagePhase::StressPeriod, a);
}

void advancePhase(PhaseArgs& a) {
  basAdvance(a.model, a.X); // DELT, the elapsed times, headOld = headNew
  runPhase(PackagePhase::Advance, a);
}

void formulatePhase(PhaseArgs& a) {
  basFormulate(a.model, a.X); // clears hcof and RHS
  runPhase(PackagePhase::Formulate, a);
}

// Each active solver updates headNew and sets `converged`. A quiet run (or one that shows
// its progress) keeps the solvers' iteration lines off the console.
void solvePhase(PhaseArgs& a, bool quiet) {
  a.units.muteConsole(quiet);
  try {
    runPhase(PackagePhase::Solve, a);
  } catch (...) {
    a.units.muteConsole(false);
    throw;
  }
  a.units.muteConsole(false);
}

// Output control decides what this step prints and saves, before any budget is computed.
void outputControlPhase(PhaseArgs& a) {
  ocPerStep(a.model, a.X, a.units); // headDrawdownFlag, budgetFlag, ICBCFL
}

void budgetPhase(PhaseArgs& a) {
  startBudget(a.model); // termCount = 1
  runPhase(PackagePhase::Budget, a);
}

// The link records of the step, after every budget and before the report, so that a step
// that failed to converge is still written: the listing line, the reopening and the header
// at the first step, the saturated thickness, then each package's terms in the order the
// transport model reads them.
void linkPhase(PhaseArgs& a) {
  if (!active(a.model, Slot::LMT))
    return;
  linkBegin(a.p.lmt, a.p.flow, a.model, a.X, a.units); // also THKSAT
  runPhase(PackagePhase::Link, a);
  linkEnd(a.model, a.units); // a write error stops the run here
}

void outputPhase(PhaseArgs& a) {
  basOutput(a.model, a.X, a.units); // non-convergence message, heads, drawdowns, budget, times
  runPhase(PackagePhase::Output, a);
}

void endPhase(PhaseArgs& a) {
  runPhase(PackagePhase::End, a);
}

// What the run writes about itself beside the listing: the run description always, the
// budget table file when the run options ask for it; and what it shows on the console.
struct RunFiles {
  RunRecord record;
  bool budgetCsv = false;
  BudgetCsv csv;
  bool quiet = false;                   // no solver iteration lines
  std::optional<ProgressLine> progress; // one line a step in place of the specified lines
};

// What the run description needs to know of the packages: the flow layers once they are
// read, and every file an active package saves on.
PackageFacts packageFacts(const Packages& p, const Model& model, const RunRecord& record) {
  PackageFacts f;
  f.flow = anyActive(model, PackageRole::Flow) && record.prepared ? &p.flow : nullptr;
  f.saves = packageSaves(p, model);
  return f;
}

// Describes the run with its exit status; nothing can be written beside a listing that
// never opened.
void describeRun(RunFiles& files, const Packages& p, const Model& model, WorkArray& X, Units& units,
                 int status) {
  if (model.listUnit <= 0 || !units.isOpen(model.listUnit))
    return;
  if (status != kExitNormal)
    files.record.stop = units.stopNote();
  writeRunDescription(files.record, model, X, units, packageFacts(p, model, files.record), status);
}

void startBudgetCsv(RunFiles& files, const Model& model, Units& units) {
  if (!files.budgetCsv)
    return;
  const std::string base = runFilesBase(files.record, units, model);
  if (base.empty())
    return; // nothing to name it after; the description says the same
  const std::string path = budgetCsvPath(base);
  openBudgetCsv(files.csv, path, units, model);
  files.record.extraOutputs.push_back("budget table=" + path);
}

// What keldran.ini held that was not taken, on the listing of every run (standard error had
// it once, when the file was read).
void writeSettingsWarnings(Units& units, const Model& model, const RunOptions& options) {
  if (model.listUnit <= 0 || !units.isOpen(model.listUnit) || options.settingsWarnings.empty())
    return;
  units.writeLine(model.listUnit, " ");
  for (const std::string& warning : options.settingsWarnings)
    units.writeLine(model.listUnit, " WARNING: " + warning);
}

// An interrupt (SIGINT, SIGTERM, SIGHUP) is acted on here, between iterations and after a
// step's output, so that every record is whole when the files are closed. The stop line
// goes to the listing and the console; the status is 128 + the signal, as a shell reports a
// program ended by it.
void stopIfInterrupted(Units& units, const Model& model, const char* where) {
  const int signal = pendingStopSignal();
  if (signal == 0)
    return;
  const std::string line =
      formatRecord("(1X,'RUN STOPPED BY SIGNAL',I3,' ',A,' TIME STEP',I6,' OF STRESS PERIOD',I6)",
                   signal, where, model.stepIndex, model.periodIndex);
  units.setStopMessage({line}, model.listUnit);
  if (model.listUnit > 0 && units.isOpen(model.listUnit))
    units.writeLine(model.listUnit, line);
  units.writeLine(kConsoleUnit, line);
  stopRun(128 + signal);
}

// The message of a step that did not converge, for standard error and the run description:
// the cell whose head diverged when one did, and the step.
void noteNotConverged(Units& units, const Model& model, const std::string& diverged) {
  const std::string failed =
      formatRecord("(1X,'****FAILED TO CONVERGE IN TIME STEP',I3,' OF STRESS PERIOD',I3,'****')",
                   model.stepIndex, model.periodIndex);
  if (diverged.empty())
    units.setStopMessage({failed}, model.listUnit);
  else
    units.setStopMessage({diverged, failed}, model.listUnit);
}

// One time step: advance, iterate until the solver converges or MXITER runs out, then
// output control, the budgets, the link records and the report.
void timeStep(PhaseArgs& a, RunFiles& files, std::int32_t step) {
  Model& model = a.model;
  Units& units = a.units;
  model.stepIndex = step;
  if (!files.progress)
    writeRecord(units, kConsoleUnit, "(1X,'Time Step No.',I12)", step);
  timed(Phase::Advance, [&] { advancePhase(a); });

  // Without a solver MXITER is 0: no iteration, and the step does not converge.
  model.converged = 0;
  std::string diverged;
  for (std::int32_t iter = 1; iter <= model.MXITER; ++iter) {
    model.iterIndex = iter;
    timed(Phase::Formulate, [&] { formulatePhase(a); });
    if (iter == 1)
      basCheckEquations(model, a.X, units); // every term of the step is a finite number
    timed(Phase::Solve, [&] { solvePhase(a, files.quiet || files.progress); });
    ++phaseTimings().solverIterations;
    // A closed solution of heads that are no numbers is a diverged one; so is a change that
    // is no number, and iterating on from there only runs out the limit.
    const bool changeFinite = std::isfinite(lastHeadChange(a.p, model, a.X));
    if ((model.converged == 1 || iter == model.MXITER || !changeFinite) &&
        !basHeadsFinite(model, a.X, units, &diverged))
      break;
    if (model.converged == 1)
      break;
    stopIfInterrupted(units, model, "IN");
  }

  timed(Phase::Output, [&] { outputControlPhase(a); });
  timed(Phase::Budget, [&] { budgetPhase(a); });
  timed(Phase::Output, [&] {
    if (files.budgetCsv)
      writeBudgetRow(files.csv, units, model);
    linkPhase(a);
    outputPhase(a);
  });
  noteStep(files.record, model, a.X);
  if (files.progress)
    files.progress->stepEnded(units, model);
  // What a step wrote is on disk before the next one starts: a run that is killed loses at
  // most the step it was in.
  units.flushAll();
  if (model.converged == 0) {
    noteNotConverged(units, model, diverged);
    stopRun(kExitNotConverged);
  }
  stopIfInterrupted(units, model, "AFTER");
}

// The stages of a run, for the message when memory runs out.
constexpr const char* kStageNames[] = {"READING THE NAME FILE", "DEFINING THE MODEL",
                                       "RESERVING THE WORK ARRAY", "READING THE PACKAGES",
                                       "SIMULATING"};

// A count that the work array can hold may still ask for more memory than there is (a text
// or table built from it); that is a located error stop, never an abort.
[[noreturn]] void stopOutOfMemory(Units& units, const Model& model, int stage) {
  std::string where = std::string(" OUT OF MEMORY WHILE ") + kStageNames[stage];
  if (stage == 4)
    where += formatRecord("(' IN TIME STEP',I6,' OF STRESS PERIOD',I6)", model.stepIndex,
                          model.periodIndex);
  stopWithMessage(units, {where});
}

// What --check found: the model's size and make-up, on the console; and on the listing why it
// ends where it does.
void printCheckSummary(const RunFiles& files, const Packages& p, const Model& model,
                       const WorkArray& X, Units& units) {
  std::int64_t activeCells = 0;
  std::int64_t fixedCells = 0;
  for (const std::int32_t status : files.record.startIBOUND) {
    activeCells += status != 0 ? 1 : 0;
    fixedCells += status < 0 ? 1 : 0;
  }
  std::int64_t steps = 0;
  for (const PeriodRecord& period : files.record.periods)
    steps += period.NSTP;
  std::string packages = "BAS";
  for (const PackageRow& row : packageTable())
    if (active(model, row.slot))
      packages.append(" ").append(keyOf(row.slot));
  const bool flow = anyActive(model, PackageRole::Flow);
  const char* regime = !flow                     ? "NO FLOW PACKAGE"
                       : p.flow.steadyState != 0 ? "STEADY STATE"
                                                 : "TRANSIENT";

  units.writeLine(model.listUnit, " ");
  units.writeLine(model.listUnit,
                  " THE DECK WAS CHECKED: EVERY PACKAGE AND EVERY STRESS PERIOD WAS "
                  "READ, AND NOTHING WAS SOLVED");
  const auto n = [](std::int64_t count) { return std::to_string(count); };
  const auto counted = [&](std::int64_t count, const char* one, const char* many) {
    return n(count) + " " + (count == 1 ? one : many);
  };
  units.writeLine(kConsoleUnit,
                  " CHECK OF " + files.record.nameFile + ": NO ERROR FOUND, NOTHING WAS SOLVED");
  units.writeLine(kConsoleUnit, " GRID:       " + counted(model.numLayers, "LAYER", "LAYERS") +
                                    ", " + counted(model.numRows, "ROW", "ROWS") + ", " +
                                    counted(model.numCols, "COLUMN", "COLUMNS") + ": " +
                                    counted(model.numCells, "CELL", "CELLS") + ", " +
                                    n(activeCells) + " ACTIVE, " + n(fixedCells) +
                                    " OF FIXED HEAD");
  units.writeLine(kConsoleUnit,
                  " TIME:       " + counted(model.numPeriods, "STRESS PERIOD", "STRESS PERIODS") +
                      ", " + counted(steps, "TIME STEP", "TIME STEPS") + ", " + regime);
  units.writeLine(kConsoleUnit, " PACKAGES:   " + packages);
  const std::int64_t cells = X.xNext - 1;
  units.writeLine(kConsoleUnit, " WORK ARRAY: " + n(cells) + " CELLS OF 4 BYTES (" +
                                    n((4 * cells + 1023) / 1024) + " KB)");
  units.writeLine(kConsoleUnit, " LISTING:    " + units.fileName(model.listUnit));
}

} // namespace

void runSimulation(Units& units, Model& model, const RunOptions& options) {
  const DeferredStopSignals deferred; // an interrupt ends the run at a whole record
  WorkArray X;
  Packages p;
  PhaseArgs a{p, model, X, units};
  RunFiles files;
  files.budgetCsv = options.budgetCsv && !options.check; // a check writes no results
  files.quiet = options.quiet;
  files.record.check = options.check;
  files.record.nameFile = units.fileName(model.nameUnit);
  files.record.place = options.grid;
  int stage = 0; // where the run is, for the message when memory runs out
  try {
    try {
      readNameFile(units, model, &files.record.files); // opens every file it lists
      removeOldRunDescription(files.record, units, model);
      writeSettingsWarnings(units, model, options);
      stage = 1;
      basDefine(model, X, units);
      allocatePhase(a);
      stage = 2;
      X.allocate(units);
      stage = 3;
      timed(Phase::ReadPrepare, [&] { readPreparePhase(a); });
      notePrepared(files.record, model, X);
      startBudgetCsv(files, model, units);

      stage = 4;
      if (options.progress && !options.check)
        files.progress.emplace(consoleIsTerminal());
      for (std::int32_t period = 1; period <= model.numPeriods; ++period) {
        model.periodIndex = period;
        if (!options.check && !files.progress)
          writeRecord(units, kConsoleUnit, "(1X,'Stress Period No.',I12)", period);
        timed(Phase::StressPeriod, [&] { stressPeriodPhase(a); });
        notePeriod(files.record, model);
        if (files.progress)
          files.progress->periodRead(model);
        if (options.check)
          continue; // every period's data is read; no step is taken
        const std::int32_t steps = model.numSteps;
        for (std::int32_t step = 1; step <= steps; ++step)
          timeStep(a, files, step);
      }

      if (options.check)
        printCheckSummary(files, p, model, X, units);
      else
        endPhase(a);
    } catch (const std::bad_alloc&) {
      stopOutOfMemory(units, model, stage);
    }
  } catch (const Stop& stop) {
    if (files.progress)
      files.progress->finish();
    describeRun(files, p, model, X, units, stop.status);
    throw;
  }
  if (files.progress)
    files.progress->finish();
  describeRun(files, p, model, X, units, kExitNormal);
  X.release();
}

} // namespace keldran
