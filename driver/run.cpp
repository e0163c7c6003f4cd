// One simulation run: every phase of every package in its fixed order.
//
// This is the one place that knows which packages exist. Each phase is one block, with the
// packages in their fixed order and every call guarded by the package's unit-table slot.
// A package that is not built yet stops the run in its allocate slot (the first phase every
// package has), so none of its other slots can be reached; the commented calls show where
// its phases go when it arrives.
#include "driver/run.hpp"

#include "basic/bas.hpp"
#include "basic/oc.hpp"
#include "boundary/drn.hpp"
#include "boundary/evt.hpp"
#include "boundary/ghb.hpp"
#include "boundary/rch.hpp"
#include "boundary/riv.hpp"
#include "boundary/wel.hpp"
#include "core/budget_table.hpp"
#include "core/flow_budget.hpp"
#include "core/flow_layers.hpp"
#include "core/workarray.hpp"
#include "driver/namefile.hpp"
#include "driver/run_options.hpp"
#include "driver/timings.hpp"
#include "flow/bcf.hpp"
#include "solver/hmg.hpp"
#include "solver/pcg.hpp"
#include "solver/sip.hpp"
#include "solver/sor.hpp"
#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <string>

namespace keldran {
namespace {

// Running without a package the deck names would simulate a different aquifer, so the run
// stops before anything else of the deck is read.
[[noreturn]] void notAvailable(Units& units, const Model& model, Slot slot) {
  const std::string key(packageKeys[static_cast<std::size_t>(slot)], 0, 3);
  const std::string trimmed = key.substr(0, key.find_last_not_of(' ') + 1);
  stopWithMessage(units,
                  {" PACKAGE " + trimmed + " IS NOT AVAILABLE IN THIS VERSION",
                   " IT IS NAMED IN THE NAME FILE FOR UNIT " + std::to_string(unitOf(model, slot)) +
                       ": " + units.fileName(unitOf(model, slot))});
}

// The packages' own records for one run. Each package adds its struct here when it arrives:
//   BcfPackage bcf; WelPackage wel; DrnPackage drn; RivPackage riv; EvtPackage evt;
//   TlkPackage tlk; GhbPackage ghb; RchPackage rch; SipPackage sip; De4Package de4;
//   SorPackage sor; PcgPackage pcg; GfdPackage gfd; HfbPackage hfb; ResPackage res;
//   StrPackage str; IbsPackage ibs; ChdPackage chd; FhbPackage fhb; LinkFile lmt;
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
  SorPackage sor;
  PcgPackage pcg;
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
  if (active(model, Slot::TLK)) notAvailable(units, model, Slot::TLK);  // tlkAllocate(p.tlk, model, X, units);
  if (active(model, Slot::GHB)) ghbAllocate(p.ghb, model, X, units);
  if (active(model, Slot::RCH)) rchAllocate(p.rch, model, X, units);
  if (active(model, Slot::SIP)) sipAllocate(p.sip, model, X, units);  // sets MXITER
  if (active(model, Slot::DE4)) notAvailable(units, model, Slot::DE4);  // de4Allocate(p.de4, model, X, units);
  if (active(model, Slot::SOR)) sorAllocate(p.sor, model, X, units);  // sets MXITER
  if (active(model, Slot::PCG)) pcgAllocate(p.pcg, model, X, units);  // sets MXITER
  if (active(model, Slot::GFD)) notAvailable(units, model, Slot::GFD);  // gfdAllocate(p.gfd, model, X, units);
  if (active(model, Slot::HMG)) hmgAllocate(p.hmg, model, X, units);  // sets MXITER
  if (active(model, Slot::HFB)) notAvailable(units, model, Slot::HFB);  // hfbAllocate(p.hfb, model, X, units);
  if (active(model, Slot::RES)) notAvailable(units, model, Slot::RES);  // resAllocate(p.res, model, X, units);
  if (active(model, Slot::STR)) notAvailable(units, model, Slot::STR);  // strAllocate(p.str, model, X, units);
  if (active(model, Slot::IBS)) notAvailable(units, model, Slot::IBS);  // ibsAllocate(p.ibs, model, X, units);
  if (active(model, Slot::CHD)) notAvailable(units, model, Slot::CHD);  // chdAllocate(p.chd, model, X, units);
  if (active(model, Slot::FHB)) notAvailable(units, model, Slot::FHB);  // fhbAllocate(p.fhb, model, X, units);
  // The link file has no allocate step; its writers are called after the budget of each
  // step. Until they exist a deck that asks for the file stops here.
  if (active(model, Slot::LMT)) notAvailable(units, model, Slot::LMT);
}

void readPreparePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basReadPrepare(model, X, units);  // also sets up output control
  if (active(model, Slot::BCF)) bcfReadPrepare(p.bcf, p.flow, model, X, units);
  // if (active(model, Slot::TLK)) tlkReadPrepare(p.tlk, model, X, units);
  if (active(model, Slot::SIP)) sipReadPrepare(p.sip, model, X, units);
  // if (active(model, Slot::DE4)) de4ReadPrepare(p.de4, model, X, units);  // sets MXITER
  if (active(model, Slot::SOR)) sorReadPrepare(p.sor, model, units);
  if (active(model, Slot::PCG)) pcgReadPrepare(p.pcg, model, X, units);
  if (active(model, Slot::HMG)) hmgReadPrepare(p.hmg, model, units);
  // if (active(model, Slot::GFD)) gfdReadPrepare(p.gfd, model, X, units);
  // if (active(model, Slot::HFB)) hfbReadPrepare(p.hfb, model, X, units);
  // if (active(model, Slot::IBS)) ibsReadPrepare(p.ibs, model, X, units);
  // if (active(model, Slot::FHB)) fhbReadPrepare(p.fhb, model, X, units);
}

void stressPeriodPhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basStressPeriod(model, units);  // the period length, the steps and the first DELT
  if (active(model, Slot::WEL)) welStressPeriod(p.wel, model, X, units);
  if (active(model, Slot::DRN)) drnStressPeriod(p.drn, model, X, units);
  if (active(model, Slot::RIV)) rivStressPeriod(p.riv, model, X, units);
  if (active(model, Slot::EVT)) evtStressPeriod(p.evt, model, X, units);
  if (active(model, Slot::GHB)) ghbStressPeriod(p.ghb, model, X, units);
  if (active(model, Slot::RCH)) rchStressPeriod(p.rch, model, X, units);
  // if (active(model, Slot::RES)) resStressPeriod(p.res, model, X, units);
  // if (active(model, Slot::STR)) strStressPeriod(p.str, model, X, units);
  // if (active(model, Slot::CHD)) chdStressPeriod(p.chd, model, X, units);
}

void advancePhase(Packages& p, Model& model, WorkArray& X, Units& /*units*/) {
  basAdvance(model, X);  // DELT, the elapsed times, headOld = headNew
  // if (active(model, Slot::TLK)) tlkAdvance(p.tlk, model, X, units);
  // if (active(model, Slot::CHD)) chdAdvance(p.chd, model, X);
  if (active(model, Slot::BCF)) bcfAdvance(p.bcf, p.flow, model, X);
  // if (active(model, Slot::RES)) resAdvance(p.res, model, X);
  // if (active(model, Slot::FHB)) fhbAdvance(p.fhb, model, X);
}

// The flow package formulates before the boundary packages; the barriers edit its
// horizontal conductances right after it, and the transient leakage replaces its vertical
// ones next.
void formulatePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basFormulate(model, X);  // clears hcof and RHS
  if (active(model, Slot::BCF)) bcfFormulate(p.bcf, p.flow, model, X, units, model.iterIndex);
  // if (active(model, Slot::GFD)) gfdFormulate(p.gfd, model, X);
  // if (active(model, Slot::HFB)) hfbFormulate(p.hfb, model, X);
  // if (active(model, Slot::TLK)) tlkFormulate(p.tlk, model, X);
  if (active(model, Slot::WEL)) welFormulate(p.wel, model, X);
  if (active(model, Slot::DRN)) drnFormulate(p.drn, model, X);
  if (active(model, Slot::RIV)) rivFormulate(p.riv, model, X);
  if (active(model, Slot::EVT)) evtFormulate(p.evt, model, X);
  if (active(model, Slot::GHB)) ghbFormulate(p.ghb, model, X);
  if (active(model, Slot::RCH)) rchFormulate(p.rch, model, X);
  // if (active(model, Slot::RES)) resFormulate(p.res, model, X);
  // if (active(model, Slot::STR)) strFormulate(p.str, model, X);
  // if (active(model, Slot::IBS)) ibsFormulate(p.ibs, model, X);
  // if (active(model, Slot::FHB)) fhbFormulate(p.fhb, model, X);
}

// Each active solver updates headNew and sets `converged`.
void solvePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  if (active(model, Slot::SIP)) sipSolve(p.sip, model, X, units);
  // if (active(model, Slot::DE4)) de4Solve(p.de4, model, X, units);
  if (active(model, Slot::SOR)) sorSolve(p.sor, model, X, units);
  if (active(model, Slot::PCG)) pcgSolve(p.pcg, model, X, units);
  if (active(model, Slot::HMG)) hmgSolve(p.hmg, model, X, units);  // on every MPI rank
}

// Output control decides what this step prints and saves, before any budget is computed.
void outputControlPhase(Packages& /*p*/, Model& model, WorkArray& X, Units& units) {
  ocPerStep(model, X, units);  // headDrawdownFlag, budgetFlag, ICBCFL
}

// The transient leakage zeroes its vertical conductances before the flow package's budget;
// the block-centred flow package's terms are the flow layers' storage, constant head and
// three face flows.
void budgetPhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  startBudget(model);  // termCount = 1
  // if (active(model, Slot::TLK)) tlkBudget(p.tlk, model, X, units);
  if (active(model, Slot::BCF)) flowBudget(p.flow, model, X, units);
  // if (active(model, Slot::GFD)) gfdBudget(p.gfd, p.flow, model, X, units);
  if (active(model, Slot::WEL)) welBudget(p.wel, model, X, units);
  if (active(model, Slot::DRN)) drnBudget(p.drn, model, X, units);
  if (active(model, Slot::RIV)) rivBudget(p.riv, model, X, units);
  if (active(model, Slot::EVT)) evtBudget(p.evt, model, X, units);
  if (active(model, Slot::GHB)) ghbBudget(p.ghb, model, X, units);
  if (active(model, Slot::RCH)) rchBudget(p.rch, model, X, units);
  // if (active(model, Slot::RES)) resBudget(p.res, model, X, units);
  // if (active(model, Slot::STR)) strBudget(p.str, model, X, units);
  // if (active(model, Slot::IBS)) ibsBudget(p.ibs, model, X, units);
  // if (active(model, Slot::FHB)) fhbBudget(p.fhb, model, X, units);
}

// The link records of the step, after every budget and before the report. When the link
// file arrives this block writes the "SATURATED THICKNESS AND FLOW TERMS SAVED ON UNIT"
// line, reopens the link unit as a binary file and writes its header in the first step of
// the first period only, then the records: the basic one, BCF, WEL, DRN, RCH, EVT, RIV, the
// stream record when STR is used without RIV (both together stop the run), then GHB.
void linkPhase(Packages& /*p*/, Model& /*model*/, WorkArray& /*X*/, Units& /*units*/) {
  // if (active(model, Slot::LMT)) linkOutput(p.lmt, model, X, units);
}

void outputPhase(Packages& /*p*/, Model& model, WorkArray& X, Units& units) {
  basOutput(model, X, units);  // non-convergence message, heads, drawdowns, budget, times
  // if (active(model, Slot::IBS)) ibsOutput(p.ibs, model, X, units);
}

void endPhase(Packages& /*p*/, Model& /*model*/, WorkArray& /*X*/, Units& /*units*/) {
  // if (active(model, Slot::TLK)) tlkEnd(p.tlk, model, X, units);  // the restart record
}
// clang-format on

// One time step: advance, iterate until the solver converges or MXITER runs out, then
// output control, the budgets, the link records and the report.
void timeStep(Packages& p, Model& model, WorkArray& X, Units& units, std::int32_t step) {
  model.stepIndex = step;
  writeRecord(units, kConsoleUnit, "(1X,'Time Step No.',I12)", step);
  timed(Phase::Advance, [&] { advancePhase(p, model, X, units); });

  // Without a solver MXITER is 0: no iteration, and the step does not converge.
  model.converged = 0;
  for (std::int32_t iter = 1; iter <= model.MXITER; ++iter) {
    model.iterIndex = iter;
    timed(Phase::Formulate, [&] { formulatePhase(p, model, X, units); });
    timed(Phase::Solve, [&] { solvePhase(p, model, X, units); });
    ++phaseTimings().solverIterations;
    if (model.converged == 1)
      break;
  }

  timed(Phase::Output, [&] { outputControlPhase(p, model, X, units); });
  timed(Phase::Budget, [&] { budgetPhase(p, model, X, units); });
  timed(Phase::Output, [&] {
    linkPhase(p, model, X, units);
    outputPhase(p, model, X, units);
  });
  if (model.converged == 0) {
    units.flush(model.listUnit);
    stopRun(kExitNotConverged);
  }
}

} // namespace

void runSimulation(Units& units, Model& model, const RunOptions& /*options*/) {
  WorkArray X;
  Packages p;
  readNameFile(units, model); // opens every file it lists and fills the unit table
  basDefine(model, X, units);
  allocatePhase(p, model, X, units);
  X.allocate(units);
  timed(Phase::ReadPrepare, [&] { readPreparePhase(p, model, X, units); });

  for (std::int32_t period = 1; period <= model.numPeriods; ++period) {
    model.periodIndex = period;
    writeRecord(units, kConsoleUnit, "(1X,'Stress Period No.',I12)", period);
    timed(Phase::StressPeriod, [&] { stressPeriodPhase(p, model, X, units); });
    const std::int32_t steps = model.numSteps;
    for (std::int32_t step = 1; step <= steps; ++step)
      timeStep(p, model, X, units, step);
  }

  endPhase(p, model, X, units);
  X.release();
}

} // namespace keldran
