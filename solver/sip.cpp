// The strongly implicit procedure: an approximate factorization of the seven-point equations,
// re-applied with a cycle of iteration parameters and alternating sweep directions.
#include "solver/sip.hpp"

#include "core/workarray.hpp"
#include "solver/solver_report.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace keldran {

namespace {

// Finishes a failed input check in sipAllocate: the caller has already written the reason, and
// this adds the description of the input unit and ends the run. It does not return, so the callers
// can rely on the values they checked.
[[noreturn]] void stopAfter(Units& units, int listUnit, int inUnit) {
  units.beginStopMessage(1); // the message is one line, unless its caller began it
  units.writeLine(listUnit, " SIP5 INPUT: " + units.describe(inUnit));
  stopRun(kExitError);
}

[[noreturn]] void stopNoActiveCell(Units& units, int listUnit) {
  writeRecord(units, listUnit,
              "(1X/1X,'SIP5: THE MODEL HAS NO ACTIVE CELL, SO THERE IS NO EQUATION TO SOLVE')");
  stopRun(kExitError);
}

} // namespace

// Both counts are echoed before they are checked, so the listing shows a bad value ahead of its
// error message. Nothing is reserved in X until both have passed.
RunChange sipAllocate(SipPackage& sip, const Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::SIP);
  const int out = model.listUnit;
  writeRecord(
      units, out,
      "(1X/1X,'SIP5 -- STRONGLY IMPLICIT PROCEDURE SOLUTION PACKAGE'/20X,'VERSION 5, 9/1/93',' INPUT READ FROM UNIT',I3)",
      in);
  readFixedOrFree(units, in, model.freeFormat, "(2I10)", sip.MXITER, sip.paramCount);
  writeRecord(
      units, out,
      "(1X,'MAXIMUM OF',I4,' ITERATIONS ALLOWED FOR CLOSURE'/1X,I2,' ITERATION PARAMETERS')",
      sip.MXITER, sip.paramCount);
  // The parameter count divides the iteration number into the cycle, and both counts size
  // arrays: neither may be out of range.
  if (sip.paramCount < 1) {
    writeRecord(units, out,
                "(1X,'SIP5: THE NUMBER OF ITERATION PARAMETERS IS',I6,'; IT MUST BE AT LEAST 1')",
                sip.paramCount);
    stopAfter(units, out, in);
  }
  if (sip.MXITER < 0) {
    writeRecord(units, out,
                "(1X,'SIP5: THE MAXIMUM NUMBER OF ITERATIONS IS',I6,'; IT CANNOT BE NEGATIVE')",
                sip.MXITER);
    stopAfter(units, out, in);
  }
  sip.locFactorCol = X.reserve(model.numCells);
  sip.locFactorRow = X.reserve(model.numCells);
  sip.locFactorLay = X.reserve(model.numCells);
  sip.locSweepVec = X.reserve(model.numCells);
  sip.locHeadChangeLog = X.reserve(sip.MXITER);
  // Layer, row and column take three elements per iteration. The cast widens MXITER before the
  // multiplication, so a limit of 1,000,000,000 asks for 3,000,000,000 elements instead of
  // overflowing 32 bits.
  sip.locHeadChangeCellLog = X.reserve(3 * static_cast<std::int64_t>(sip.MXITER));
  sip.locIterParams = X.reserve(sip.paramCount);
  return RunChange::settingIterationLimit(sip.MXITER);
}

// Needs sipAllocate to have run first, since the parameter array's place and length come from
// there.
void sipReadPrepare(SipPackage& sip, Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::SIP);
  const int out = model.listUnit;
  readFixedOrFree(units, in, model.freeFormat, "(2F10.0,I10,F10.0,I10)", sip.accelParam,
                  sip.headClose, sip.paramFromModel, sip.WSEED, sip.printInterval);
  // A factor of 0 would multiply every residual in the sweep by 0, so no head would move and the
  // zero change would look like closure.
  if (sip.accelParam == 0.0f)
    sip.accelParam = 1.0f;
  writeRecord(units, out, "(1X///10X,'SOLUTION BY THE STRONGLY IMPLICIT PROCEDURE'/10X,43('-',))");
  writeRecord(units, out, "(1X,'MAXIMUM ITERATIONS ALLOWED FOR CLOSURE =',I9)", sip.MXITER);
  writeRecord(units, out, "(1X,16X,'ACCELERATION PARAMETER =',G15.5)", sip.accelParam);
  writeRecord(units, out, "(1X,5X,'HEAD CHANGE CRITERION FOR CLOSURE =',E15.5)", sip.headClose);
  if (sip.printInterval < 1)
    sip.printInterval = 999;
  writeRecord(units, out, "(1X,5X,'SIP HEAD CHANGE PRINTOUT INTERVAL =',I9)", sip.printInterval);
  // A seed taken from the model needs the conductances, so the parameter array stays unfilled here
  // and the first sipSolve computes it.
  if (sip.paramFromModel != 0) {
    writeRecord(units, out,
                "(1X/5X,'CALCULATE ITERATION PARAMETERS FROM MODEL',' CALCULATED WSEED')");
    return;
  }
  RealView params = X.realView(sip.locIterParams, sip.paramCount);
  // With WSEED 0.001 and five parameters this gives about 0, 0.822, 0.968, 0.994 and 0.999.
  sipParameters(sip.WSEED, params);
  writeRecord(
      units, out,
      "(1X/1X,I5,' ITERATION PARAMETERS CALCULATED FROM',' SPECIFIED WSEED =',F11.8,' :'//,(1X,5E13.6,))",
      sip.paramCount, sip.WSEED, params);
}

// Runs one iteration per call. Failures are handled before the closure test, because a failed
// iteration also returns a change of 0, which would pass as converged.
void sipSolve(SipPackage& sip, Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  const std::int64_t cells = model.numCells;
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  // The system holds pointers into X, not copies, so sipIterate works on the package's arrays in
  // place.
  SipSystem s;
  s.eq = cellEquations(model, X);
  s.factorCol = X.realView(sip.locFactorCol, cells).data();
  s.factorRow = X.realView(sip.locFactorRow, cells).data();
  s.factorLay = X.realView(sip.locFactorLay, cells).data();
  s.sweepVec = X.realView(sip.locSweepVec, cells).data();
  RealView params = X.realView(sip.locIterParams, sip.paramCount);
  RealView changeLog = X.realView(sip.locHeadChangeLog, sip.MXITER);
  IntView cellLog = X.intView(sip.locHeadChangeCellLog, 3 * static_cast<std::int64_t>(sip.MXITER));

  if (sip.paramFromModel != 0) {
    float average = 0.0f, minimum = 0.0f;
    if (!sipSeedFromModel(s, average, minimum))
      stopNoActiveCell(units, out);
    writeRecord(units, out, "(1X/1X,'AVERAGE SEED =',F11.8/1X,'MINIMUM SEED =',F11.8)", average,
                minimum);
    sipParameters(average, params);
    writeRecord(
        units, out,
        "(1X/1X,I5,' ITERATION PARAMETERS CALCULATED FROM',' AVERAGE SEED:'//,(1X,5E13.6,))",
        sip.paramCount, params);
    // Clearing the flag makes this a one-time step: later iterations and time steps reuse these
    // parameters even if the conductances change.
    sip.paramFromModel = 0;
  }

  const std::int32_t iter = model.iterIndex;
  // Iterations count from 1, so with five parameters iterations 1 to 5 use entries 0 to 4 and
  // iteration 6 starts again at entry 0.
  const float par = params[static_cast<std::size_t>((iter - 1) % sip.paramCount)];
  model.converged = 0;
  const SipIterationResult r = sipIterate(s, iter, par, sip.accelParam);
  if (r.zeroPivotCell >= 0) {
    const auto n = static_cast<std::int32_t>(r.zeroPivotCell);
    // Turns the flat index into 1-based numbers. With 5 rows and 10 columns, cell 73 gives layer
    // 73 / 50 + 1 = 2, row 23 / 10 + 1 = 3 and column 3 + 1 = 4.
    const std::int32_t layer = n / static_cast<std::int32_t>(nrc) + 1;
    const std::int32_t row = (n % static_cast<std::int32_t>(nrc)) / model.numCols + 1;
    const std::int32_t column = n % model.numCols + 1;
    writeRecord(
        units, out,
        "(1X/1X,'DIVIDE BY 0 IN SIP AT LAYER',I3,',  ROW',I4,',  COLUMN',I4/1X,'THIS CAN OCCUR WHEN A CELL IS CONNECTED TO THE REST OF'/1X,'THE MODEL THROUGH A SINGLE CONDUCTANCE BRANCH.  CHECK'/1X,'FOR THIS SITUATION AT THE INDICATED CELL.')",
        layer, row, column);
    stopRun(kExitError);
  }
  if (r.activeCells == 0)
    stopNoActiveCell(units, out);

  // No cell has changed at all only when every change is exactly 0; then no cell is named.
  std::int32_t layer = 0, row = 0, column = 0;
  if (r.changeCell >= 0) {
    const auto n = static_cast<std::int32_t>(r.changeCell);
    layer = n / static_cast<std::int32_t>(nrc) + 1;
    row = (n % static_cast<std::int32_t>(nrc)) / model.numCols + 1;
    column = n % model.numCols + 1;
  }
  // Iteration 4 writes change entry 3 and cell entries 9 to 11. The logs hold sip.MXITER
  // iterations, so iter must not exceed that.
  const auto slot = static_cast<std::size_t>(iter - 1);
  changeLog[slot] = r.change;
  cellLog[3 * slot] = layer;
  cellLog[3 * slot + 1] = row;
  cellLog[3 * slot + 2] = column;
  // The change is signed, hence the absolute value. Equality counts, so a criterion of 0 can still
  // be met by an exactly zero change.
  if (std::fabs(r.change) <= sip.headClose)
    model.converged = 1;
  printIterationLine(units, iter, r.change, layer, row, column);
  // The report waits for the step's last iteration, whether that comes from closure or from
  // reaching the limit.
  if (model.converged == 0 && iter < model.MXITER)
    return;
  printSolverStepReport(units, out, changeLog, cellLog, iter, model.converged, model.stepIndex,
                        model.periodIndex, model.numSteps, sip.printInterval);
}

} // namespace keldran
