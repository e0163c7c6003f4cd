// One simulation run: every phase of every package in its fixed order.
//
// This is the one place that knows which packages exist. Each phase is one block, with the
// packages in their fixed order and every call guarded by the package's unit-table slot.
#include "driver/run.hpp"

#include "aquitard/ibs.hpp"
#include "aquitard/tlk.hpp"
#include "basic/bas.hpp"
#include "basic/budget_csv.hpp"
#include "basic/oc.hpp"
#include "boundary/chd.hpp"
#include "boundary/drn.hpp"
#include "boundary/evt.hpp"
#include "boundary/fhb.hpp"
#include "boundary/ghb.hpp"
#include "boundary/hfb.hpp"
#include "boundary/rch.hpp"
#include "boundary/res.hpp"
#include "boundary/riv.hpp"
#include "boundary/str.hpp"
#include "boundary/wel.hpp"
#include "core/budget_table.hpp"
#include "core/flow_budget.hpp"
#include "core/flow_layers.hpp"
#include "core/workarray.hpp"
#include "driver/namefile.hpp"
#include "driver/run_description.hpp"
#include "driver/run_options.hpp"
#include "driver/timings.hpp"
#include "flow/bcf.hpp"
#include "flow/gfd.hpp"
#include "link/lmt.hpp"
#include "solver/de4.hpp"
#include "solver/hmg.hpp"
#include "solver/pcg.hpp"
#include "solver/sip.hpp"
#include "solver/sor.hpp"
#include "util/format.hpp"
#include "util/signals.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <new>
#include <string>

namespace keldran {
namespace {

// The packages' own records for one run.
struct Packages {
  FlowLayers flow; // filled by the flow package, read by the others
  BcfPackage bcf;
  WelPackage wel;
  DrnPackage drn;
  RivPackage riv;
  EvtPackage evt;
  GhbPackage ghb;
  RchPackage rch;
  SipPackage sip;
  De4Package de4;
  SorPackage sor;
  PcgPackage pcg;
  GfdPackage gfd;
  HfbPackage hfb;
  ResPackage res;
  ChdPackage chd;
  FhbPackage fhb;
  StrPackage str;
  LinkFile lmt;
  IbsPackage ibs;
  TlkPackage tlk;
  HmgPackage hmg;
};

// The phase blocks keep one package a line, so they read as the table of phases.
// clang-format off
void allocatePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basAllocate(model, X, units);
  if (active(model, Slot::BCF)) bcfAllocate(p.bcf, p.flow, model, X, units);
  if (active(model, Slot::WEL)) welAllocate(p.wel, model, X, units);
  if (active(model, Slot::DRN)) drnAllocate(p.drn, model, X, units);
  if (active(model, Slot::RIV)) rivAllocate(p.riv, model, X, units);
  if (active(model, Slot::EVT)) evtAllocate(p.evt, model, X, units);
  if (active(model, Slot::TLK)) tlkAllocate(p.tlk, p.flow, model, X, units);
  if (active(model, Slot::GHB)) ghbAllocate(p.ghb, model, X, units);
  if (active(model, Slot::RCH)) rchAllocate(p.rch, model, X, units);
  if (active(model, Slot::SIP)) sipAllocate(p.sip, model, X, units);  // sets MXITER
  if (active(model, Slot::DE4)) de4Allocate(p.de4, model, X, units);
  if (active(model, Slot::SOR)) sorAllocate(p.sor, model, X, units);  // sets MXITER
  if (active(model, Slot::PCG)) pcgAllocate(p.pcg, model, X, units);  // sets MXITER
  if (active(model, Slot::GFD)) gfdAllocate(p.gfd, p.flow, model, X, units);
  if (active(model, Slot::HMG)) hmgAllocate(p.hmg, model, X, units);  // sets MXITER
  if (active(model, Slot::HFB)) hfbAllocate(p.hfb, model, X, units);
  if (active(model, Slot::RES)) resAllocate(p.res, model, X, units);
  if (active(model, Slot::IBS)) ibsAllocate(p.ibs, p.flow, model, X, units);  // may cancel itself
  if (active(model, Slot::CHD)) chdAllocate(p.chd, model, X, units);
  if (active(model, Slot::FHB)) fhbAllocate(p.fhb, p.flow, model, X, units);  // may cancel itself
  if (active(model, Slot::STR)) strAllocate(p.str, model, X, units);
  // The link file has no allocate step; its writers are called after the budget of each step.
}

void readPreparePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basReadPrepare(model, X, units);  // also sets up output control
  if (active(model, Slot::BCF)) bcfReadPrepare(p.bcf, p.flow, model, X, units);
  if (active(model, Slot::TLK)) tlkReadPrepare(p.tlk, model, X, units);
  if (active(model, Slot::SIP)) sipReadPrepare(p.sip, model, X, units);
  if (active(model, Slot::DE4)) de4ReadPrepare(p.de4, model, X, units);  // sets MXITER
  if (active(model, Slot::SOR)) sorReadPrepare(p.sor, model, units);
  if (active(model, Slot::PCG)) pcgReadPrepare(p.pcg, model, X, units);
  if (active(model, Slot::HMG)) hmgReadPrepare(p.hmg, model, units);
  if (active(model, Slot::GFD)) gfdReadPrepare(p.gfd, p.flow, model, X, units);
  if (active(model, Slot::HFB)) hfbReadPrepare(p.hfb, p.flow, model, X, units);  // lowers confined faces
  if (active(model, Slot::IBS)) ibsReadPrepare(p.ibs, model, X, units);
  if (active(model, Slot::FHB)) fhbReadPrepare(p.fhb, p.flow, model, X, units);
}

void stressPeriodPhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basStressPeriod(model, units);  // the period length, the steps and the first DELT
  if (active(model, Slot::WEL)) welStressPeriod(p.wel, model, X, units);
  if (active(model, Slot::DRN)) drnStressPeriod(p.drn, model, X, units);
  if (active(model, Slot::RIV)) rivStressPeriod(p.riv, model, X, units);
  if (active(model, Slot::EVT)) evtStressPeriod(p.evt, model, X, units);
  if (active(model, Slot::GHB)) ghbStressPeriod(p.ghb, model, X, units);
  if (active(model, Slot::RCH)) rchStressPeriod(p.rch, model, X, units);
  if (active(model, Slot::RES)) resStressPeriod(p.res, model, X, units);  // sets periodSpan
  if (active(model, Slot::CHD)) chdStressPeriod(p.chd, model, X, units);
  if (active(model, Slot::STR)) strStressPeriod(p.str, model, X, units);
}

void advancePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basAdvance(model, X);  // DELT, the elapsed times, headOld = headNew
  if (active(model, Slot::TLK)) tlkAdvance(p.tlk, p.flow, model, X);
  if (active(model, Slot::CHD)) chdAdvance(p.chd, model, X);  // heads at the step's end
  if (active(model, Slot::BCF)) bcfAdvance(p.bcf, p.flow, model, X);
  if (active(model, Slot::RES)) resAdvance(p.res, model, X, units);
  if (active(model, Slot::FHB)) fhbAdvance(p.fhb, p.flow, model, X);
}

// The flow package formulates before the boundary packages; the barriers edit its
// horizontal conductances right after it, and the transient leakage replaces its vertical
// ones next.
void formulatePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basFormulate(model, X);  // clears hcof and RHS
  if (active(model, Slot::BCF)) bcfFormulate(p.bcf, p.flow, model, X, units, model.iterIndex);
  if (active(model, Slot::GFD)) gfdFormulate(p.gfd, p.flow, model, X, units);
  if (active(model, Slot::HFB)) hfbFormulate(p.hfb, p.flow, model, X);  // lowers convertible faces
  if (active(model, Slot::TLK)) tlkFormulate(p.tlk, p.flow, model, X);
  if (active(model, Slot::WEL)) welFormulate(p.wel, model, X);
  if (active(model, Slot::DRN)) drnFormulate(p.drn, model, X);
  if (active(model, Slot::RIV)) rivFormulate(p.riv, model, X);
  if (active(model, Slot::EVT)) evtFormulate(p.evt, model, X);
  if (active(model, Slot::GHB)) ghbFormulate(p.ghb, model, X);
  if (active(model, Slot::RCH)) rchFormulate(p.rch, model, X);
  if (active(model, Slot::RES)) resFormulate(p.res, model, X);
  if (active(model, Slot::STR)) strFormulate(p.str, model, X);
  if (active(model, Slot::IBS)) ibsFormulate(p.ibs, model, X);
  if (active(model, Slot::FHB)) fhbFormulate(p.fhb, model, X);
}

// Each active solver updates headNew and sets `converged`.
void solvePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  if (active(model, Slot::SIP)) sipSolve(p.sip, model, X, units);
  if (active(model, Slot::DE4)) de4Solve(p.de4, model, X, units);
  if (active(model, Slot::SOR)) sorSolve(p.sor, model, X, units);
  if (active(model, Slot::PCG)) pcgSolve(p.pcg, model, X, units);
  if (active(model, Slot::HMG)) hmgSolve(p.hmg, model, X, units);  // on every MPI rank
}

// Output control decides what this step prints and saves, before any budget is computed.
void outputControlPhase(Packages& /*p*/, Model& model, WorkArray& X, Units& units) {
  ocPerStep(model, X, units);  // headDrawdownFlag, budgetFlag, ICBCFL
}

// The transient leakage zeroes its vertical conductances before the flow package's budget;
// either flow package's terms are the flow layers' storage, constant head and three face
// flows, each with its own accounting.
void budgetPhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  startBudget(model);  // termCount = 1
  if (active(model, Slot::TLK)) tlkBudget(p.tlk, p.flow, model, X, units);  // zeroes its condVert
  if (active(model, Slot::BCF)) flowBudget(p.flow, model, X, units);
  if (active(model, Slot::GFD)) flowBudget(p.flow, model, X, units, FlowBudgetStyle::GeneralFiniteDifference);
  if (active(model, Slot::WEL)) welBudget(p.wel, model, X, units);
  if (active(model, Slot::DRN)) drnBudget(p.drn, model, X, units);
  if (active(model, Slot::RIV)) rivBudget(p.riv, model, X, units);
  if (active(model, Slot::EVT)) evtBudget(p.evt, model, X, units);
  if (active(model, Slot::GHB)) ghbBudget(p.ghb, model, X, units);
  if (active(model, Slot::RCH)) rchBudget(p.rch, model, X, units);
  if (active(model, Slot::RES)) resBudget(p.res, model, X, units);
  if (active(model, Slot::STR)) strBudget(p.str, model, X, units);
  if (active(model, Slot::IBS)) ibsBudget(p.ibs, model, X, units);
  if (active(model, Slot::FHB)) fhbBudget(p.fhb, model, X, units);
}

// The link records of the step, after every budget and before the report, so that a step
// that failed to converge is still written: the listing line, the reopening and the header
// at the first step, the saturated thickness, then each package's terms in the order the
// transport model reads them. The stream reaches stand in for the rivers when there are
// none; both together stop the run once the river term is out.
void linkPhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  if (!active(model, Slot::LMT)) return;
  linkBegin(p.lmt, p.flow, model, X, units);  // also THKSAT
  if (active(model, Slot::BCF) || active(model, Slot::GFD)) flowLink(p.flow, model, X, units);  // QXX QYY QZZ STO CNH
  if (active(model, Slot::WEL)) welLink(p.wel, model, X, units);
  if (active(model, Slot::DRN)) drnLink(p.drn, model, X, units);
  if (active(model, Slot::RCH)) rchLink(p.rch, model, X, units);
  if (active(model, Slot::EVT)) evtLink(p.evt, model, X, units);
  if (active(model, Slot::RIV)) rivLink(p.riv, model, X, units);
  if (p.lmt.streamUnit > 0 && !active(model, Slot::RIV)) strLink(p.str, model, X, units);
  if (p.lmt.streamUnit > 0 && active(model, Slot::RIV)) linkStopRiverAndStream(model, units);
  if (active(model, Slot::GHB)) ghbLink(p.ghb, model, X, units);
  linkEnd(model, units);  // a write error stops the run here
}

void outputPhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basOutput(model, X, units);  // non-convergence message, heads, drawdowns, budget, times
  if (active(model, Slot::IBS)) ibsOutput(p.ibs, model, X, units);  // subsidence, compaction, critical heads
}

void endPhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  if (active(model, Slot::TLK)) tlkEnd(p.tlk, model, X, units);  // the restart record
}
// clang-format on

// What the run writes about itself beside the listing: the run description always, the
// budget table file when the run options ask for it.
struct RunFiles {
  RunRecord record;
  bool budgetCsv = false;
  BudgetCsv csv;
};

// What the run description needs to know of the packages: the flow layers once they are
// read, and every package's cell-by-cell unit.
PackageFacts packageFacts(const Packages& p, const Model& model, const RunRecord& record) {
  PackageFacts f;
  f.flow = active(model, Slot::BCF) && record.prepared ? &p.flow : nullptr;
  f.dryHead = p.bcf.dryHead;
  f.cbcUnits = {{"BCF", p.flow.cbcUnit},     {"WEL", p.wel.list.cbcUnit},
                {"DRN", p.drn.list.cbcUnit}, {"RIV", p.riv.list.cbcUnit},
                {"EVT", p.evt.cbcUnit},      {"GHB", p.ghb.list.cbcUnit},
                {"RCH", p.rch.cbcUnit}};
  return f;
}

// Describes the run with its exit status; nothing can be written beside a listing that
// never opened.
void describeRun(RunFiles& files, const Packages& p, const Model& model, WorkArray& X, Units& units,
                 int status) {
  if (model.listUnit <= 0 || !units.isOpen(model.listUnit))
    return;
  writeRunDescription(files.record, model, X, units, packageFacts(p, model, files.record), status);
}

void startBudgetCsv(RunFiles& files, const Model& model, Units& units) {
  if (!files.budgetCsv)
    return;
  const std::string path = budgetCsvPath(units.fileName(model.listUnit));
  openBudgetCsv(files.csv, path, units, model);
  files.record.extraOutputs.push_back("budget table=" + path);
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
  if (model.listUnit > 0 && units.isOpen(model.listUnit))
    units.writeLine(model.listUnit, line);
  units.writeLine(kConsoleUnit, line);
  stopRun(128 + signal);
}

// One time step: advance, iterate until the solver converges or MXITER runs out, then
// output control, the budgets, the link records and the report.
void timeStep(Packages& p, RunFiles& files, Model& model, WorkArray& X, Units& units,
              std::int32_t step) {
  model.stepIndex = step;
  writeRecord(units, kConsoleUnit, "(1X,'Time Step No.',I12)", step);
  timed(Phase::Advance, [&] { advancePhase(p, model, X, units); });

  // Without a solver MXITER is 0: no iteration, and the step does not converge.
  model.converged = 0;
  for (std::int32_t iter = 1; iter <= model.MXITER; ++iter) {
    model.iterIndex = iter;
    timed(Phase::Formulate, [&] { formulatePhase(p, model, X, units); });
    if (iter == 1)
      basCheckEquations(model, X, units); // every term of the step is a finite number
    timed(Phase::Solve, [&] { solvePhase(p, model, X, units); });
    ++phaseTimings().solverIterations;
    // A closed solution of heads that are no numbers is a diverged one.
    if ((model.converged == 1 || iter == model.MXITER) && !basHeadsFinite(model, X, units))
      break;
    if (model.converged == 1)
      break;
    stopIfInterrupted(units, model, "IN");
  }

  timed(Phase::Output, [&] { outputControlPhase(p, model, X, units); });
  timed(Phase::Budget, [&] { budgetPhase(p, model, X, units); });
  timed(Phase::Output, [&] {
    if (files.budgetCsv)
      writeBudgetRow(files.csv, units, model);
    linkPhase(p, model, X, units);
    outputPhase(p, model, X, units);
  });
  noteStep(files.record, model);
  // What a step wrote is on disk before the next one starts: a run that is killed loses at
  // most the step it was in.
  units.flushAll();
  if (model.converged == 0)
    stopRun(kExitNotConverged);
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

} // namespace

void runSimulation(Units& units, Model& model, const RunOptions& options) {
  const DeferredStopSignals deferred; // an interrupt ends the run at a whole record
  WorkArray X;
  Packages p;
  RunFiles files;
  files.budgetCsv = options.budgetCsv;
  files.record.nameFile = units.fileName(model.nameUnit);
  int stage = 0; // where the run is, for the message when memory runs out
  try {
    try {
      readNameFile(units, model, &files.record.files); // opens every file it lists
      stage = 1;
      basDefine(model, X, units);
      allocatePhase(p, model, X, units);
      stage = 2;
      X.allocate(units);
      stage = 3;
      timed(Phase::ReadPrepare, [&] { readPreparePhase(p, model, X, units); });
      notePrepared(files.record, model, X);
      startBudgetCsv(files, model, units);

      stage = 4;
      for (std::int32_t period = 1; period <= model.numPeriods; ++period) {
        model.periodIndex = period;
        writeRecord(units, kConsoleUnit, "(1X,'Stress Period No.',I12)", period);
        timed(Phase::StressPeriod, [&] { stressPeriodPhase(p, model, X, units); });
        notePeriod(files.record, model);
        const std::int32_t steps = model.numSteps;
        for (std::int32_t step = 1; step <= steps; ++step)
          timeStep(p, files, model, X, units, step);
      }

      endPhase(p, model, X, units);
    } catch (const std::bad_alloc&) {
      stopOutOfMemory(units, model, stage);
    }
  } catch (const Stop& stop) {
    describeRun(files, p, model, X, units, stop.status);
    throw;
  }
  describeRun(files, p, model, X, units, kExitNormal);
  X.release();
}

} // namespace keldran
