// The strongly implicit procedure: an approximate factorization of the seven-point equations,
// re-applied with a cycle of iteration parameters and alternating sweep directions.
#include "solver/sip.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "driver/workarray.hpp"
#include "solver/solver_report.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace keldran {

void sipParameters(float seed, std::span<float> params) {
  const auto count = static_cast<std::int32_t>(params.size());
  if (count == 1) {
    // One parameter would need the exponent 0/0; the first parameter of every cycle is 0.
    params[0] = 0.0f;
    return;
  }
  const float step = 1.0f / static_cast<float>(count - 1);
  for (std::int32_t m = 0; m < count; ++m)
    params[static_cast<std::size_t>(m)] = 1.0f - std::pow(seed, static_cast<float>(m) * step);
}

SipIterationResult sipIterate(const SipSystem& s, std::int32_t iterIndex, float par, float accel) {
  const std::int64_t nc = s.numCols, nr = s.numRows, nl = s.numLayers;
  const std::int64_t nrc = nr * nc;
  const std::int64_t cells = nrc * nl;
  std::fill(s.factorCol, s.factorCol + cells, 0.0f);
  std::fill(s.factorRow, s.factorRow + cells, 0.0f);
  std::fill(s.factorLay, s.factorLay + cells, 0.0f);
  std::fill(s.sweepVec, s.sweepVec + cells, 0.0f);

  // Odd iterations run through layers and rows forward, even ones backward, so that the
  // factorization error does not always lean the same way. Columns always run forward.
  const bool forward = iterIndex % 2 == 1;
  const std::int64_t dLay = forward ? -nrc : nrc;  // offset of the previous layer in the sweep
  const std::int64_t dRow = forward ? -nc : nc;    // offset of the previous row
  const double p = static_cast<double>(par);
  const double a = static_cast<double>(accel);
  const double* h = s.headNew;
  SipIterationResult result;

  for (std::int64_t kk = 0; kk < nl; ++kk) {
    const std::int64_t k = forward ? kk : nl - 1 - kk;
    const bool hasPL = forward ? k > 0 : k < nl - 1;
    const bool hasNL = forward ? k < nl - 1 : k > 0;
    for (std::int64_t ii = 0; ii < nr; ++ii) {
      const std::int64_t i = forward ? ii : nr - 1 - ii;
      const bool hasPR = forward ? i > 0 : i < nr - 1;
      const bool hasNR = forward ? i < nr - 1 : i > 0;
      const std::int64_t rowStart = (k * nr + i) * nc;
      for (std::int64_t j = 0; j < nc; ++j) {
        const std::int64_t n = rowStart + j;
        if (s.ibound[n] <= 0) continue;
        ++result.activeCells;
        double gPL = 0, colPL = 0, rowPL = 0, layPL = 0, vecPL = 0, hPL = 0;
        double gPR = 0, colPR = 0, rowPR = 0, layPR = 0, vecPR = 0, hPR = 0;
        double gPC = 0, rowPC = 0, layPC = 0, colPC = 0, vecPC = 0, hPC = 0;
        double gNC = 0, gNR = 0, gNL = 0, hNC = 0, hNR = 0, hNL = 0;
        if (hasPL) {
          const std::int64_t m = n + dLay;
          gPL = s.condVert[forward ? m : n];
          colPL = s.factorCol[m], rowPL = s.factorRow[m], layPL = s.factorLay[m];
          vecPL = s.sweepVec[m], hPL = h[m];
        }
        if (hasPR) {
          const std::int64_t m = n + dRow;
          gPR = s.condCol[forward ? m : n];
          colPR = s.factorCol[m], rowPR = s.factorRow[m], layPR = s.factorLay[m];
          vecPR = s.sweepVec[m], hPR = h[m];
        }
        if (j > 0) {
          const std::int64_t m = n - 1;
          gPC = s.condRow[m];
          colPC = s.factorCol[m], rowPC = s.factorRow[m], layPC = s.factorLay[m];
          vecPC = s.sweepVec[m], hPC = h[m];
        }
        if (j < nc - 1) gNC = s.condRow[n], hNC = h[n + 1];
        if (hasNR) gNR = s.condCol[forward ? n : n - nc], hNR = h[n - dRow];
        if (hasNL) gNL = s.condVert[forward ? n : n - nrc], hNL = h[n - dLay];

        const double aPL = gPL / (1.0 + p * (colPL + rowPL));
        const double aPR = gPR / (1.0 + p * (colPR + layPR));
        const double aPC = gPC / (1.0 + p * (rowPC + layPC));
        const double diag = -(gPL + gPR + gPC + gNC + gNR + gNL);
        const double hc = s.hcof[n];
        const double piv = diag + hc +
                           p * (aPL * rowPL + aPL * colPL + aPR * colPR + aPC * rowPC +
                                aPR * layPR + aPC * layPC) -
                           aPL * layPL - aPR * rowPR - aPC * colPC;
        if (piv == 0.0) {
          result.zeroPivotCell = n;
          return result;
        }
        const double hn = h[n];
        const double res = static_cast<double>(s.rhs[n]) - gPL * hPL - gPR * hPR - gPC * hPC -
                           diag * hn - hc * hn - gNC * hNC - gNR * hNR - gNL * hNL;
        s.sweepVec[n] = static_cast<float>((a * res - aPL * vecPL - aPR * vecPR - aPC * vecPC) / piv);
        s.factorCol[n] = static_cast<float>((gNC - p * (aPR * colPR + aPL * colPL)) / piv);
        s.factorRow[n] = static_cast<float>((gNR - p * (aPC * rowPC + aPL * rowPL)) / piv);
        s.factorLay[n] = static_cast<float>((gNL - p * (aPR * layPR + aPC * layPC)) / piv);
      }
    }
  }

  // Back substitution in exactly the reverse order of the sweep, in 32 bits.
  float big = 0.0f;
  for (std::int64_t kk = nl - 1; kk >= 0; --kk) {
    const std::int64_t k = forward ? kk : nl - 1 - kk;
    const bool hasNL = forward ? k < nl - 1 : k > 0;
    for (std::int64_t ii = nr - 1; ii >= 0; --ii) {
      const std::int64_t i = forward ? ii : nr - 1 - ii;
      const bool hasNR = forward ? i < nr - 1 : i > 0;
      const std::int64_t rowStart = (k * nr + i) * nc;
      for (std::int64_t j = nc - 1; j >= 0; --j) {
        const std::int64_t n = rowStart + j;
        if (s.ibound[n] <= 0) continue;
        float v = s.sweepVec[n];
        if (j < nc - 1) v = v - s.factorCol[n] * s.sweepVec[n + 1];
        if (hasNR) v = v - s.factorRow[n] * s.sweepVec[n - dRow];
        if (hasNL) v = v - s.factorLay[n] * s.sweepVec[n - dLay];
        s.sweepVec[n] = v;
        if (std::fabs(v) > big) {
          big = std::fabs(v);
          result.change = v;
          result.changeCell = n;
        }
        s.headNew[n] = s.headNew[n] + static_cast<double>(v);
      }
    }
  }
  return result;
}

bool sipSeedFromModel(const SipSystem& s, float& averageSeed, float& minimumSeed) {
  const std::int64_t nc = s.numCols, nr = s.numRows, nl = s.numLayers;
  const std::int64_t nrc = nr * nc;
  const float pi2 = 9.869604f;
  const float qCol = pi2 / (2.0f * static_cast<float>(nc * nc));
  const float qRow = pi2 / (2.0f * static_cast<float>(nr * nr));
  const float qLay = pi2 / (2.0f * static_cast<float>(nl * nl));
  double sum = 0.0;
  std::int64_t count = 0;
  float minimum = 1.0f;
  // The seed of a cell follows from how strongly it is tied along each direction compared
  // with the other two.
  auto term = [](float q, float other, float minG) {
    return minG == 0.0f ? 1.0f : q / (1.0f + other / minG);
  };
  for (std::int64_t k = 0; k < nl; ++k)
    for (std::int64_t i = 0; i < nr; ++i)
      for (std::int64_t j = 0; j < nc; ++j) {
        const std::int64_t n = (k * nr + i) * nc + j;
        if (s.ibound[n] <= 0) continue;
        const float gLeft = j > 0 ? s.condRow[n - 1] : 0.0f;
        const float gRight = j < nc - 1 ? s.condRow[n] : 0.0f;
        const float gBack = i > 0 ? s.condCol[n - nc] : 0.0f;
        const float gFront = i < nr - 1 ? s.condCol[n] : 0.0f;
        const float gUp = k > 0 ? s.condVert[n - nrc] : 0.0f;
        const float gDown = k < nl - 1 ? s.condVert[n] : 0.0f;
        const float maxCol = std::max(gLeft, gRight), maxRow = std::max(gBack, gFront),
                    maxLay = std::max(gUp, gDown);
        float minCol = std::min(gLeft, gRight), minRow = std::min(gBack, gFront),
              minLay = std::min(gUp, gDown);
        if (minCol == 0.0f) minCol = maxCol;
        if (minRow == 0.0f) minRow = maxRow;
        if (minLay == 0.0f) minLay = maxLay;
        const float wCol = term(qCol, maxLay + maxRow, minCol);
        const float wRow = term(qRow, maxLay + maxCol, minRow);
        const float wLay = term(qLay, maxCol + maxRow, minLay);
        const float seed = std::min(std::min(wCol, wLay), wRow);
        sum += static_cast<double>(seed);
        ++count;
        minimum = std::min(minimum, seed);
      }
  if (count == 0) return false;
  averageSeed = static_cast<float>(sum / static_cast<double>(count));
  minimumSeed = minimum;
  return true;
}

namespace {

[[noreturn]] void stopAfter(Units& units, int listUnit, int inUnit) {
  units.writeLine(listUnit, " SIP5 INPUT: " + units.describe(inUnit));
  stopRun(kExitError);
}

[[noreturn]] void stopNoActiveCell(Units& units, int listUnit) {
  writeRecord(units, listUnit, "(1X/1X,'SIP5: THE MODEL HAS NO ACTIVE CELL, SO THERE IS NO EQUATION TO SOLVE')");
  stopRun(kExitError);
}

}  // namespace

void sipAllocate(SipPackage& sip, Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::SIP);
  const int out = model.listUnit;
  writeRecord(units, out, "(1X/1X,'SIP5 -- STRONGLY IMPLICIT PROCEDURE SOLUTION PACKAGE'/20X,'VERSION 5, 9/1/93',' INPUT READ FROM UNIT',I3)", in);
  if (model.freeFormat != 0)
    readFree(units, in, model.MXITER, sip.paramCount);
  else
    readRecord(units, in, "(2I10)", model.MXITER, sip.paramCount);
  writeRecord(units, out, "(1X,'MAXIMUM OF',I4,' ITERATIONS ALLOWED FOR CLOSURE'/1X,I2,' ITERATION PARAMETERS')",
              model.MXITER, sip.paramCount);
  // The parameter count divides the iteration number into the cycle, and both counts size
  // arrays: neither may be out of range.
  if (sip.paramCount < 1) {
    writeRecord(units, out, "(1X,'SIP5: THE NUMBER OF ITERATION PARAMETERS IS',I6,'; IT MUST BE AT LEAST 1')",
                sip.paramCount);
    stopAfter(units, out, in);
  }
  if (model.MXITER < 0) {
    writeRecord(units, out, "(1X,'SIP5: THE MAXIMUM NUMBER OF ITERATIONS IS',I6,'; IT CANNOT BE NEGATIVE')",
                model.MXITER);
    stopAfter(units, out, in);
  }
  const std::int64_t start = X.xNext;
  sip.locFactorCol = X.reserve(model.numCells);
  sip.locFactorRow = X.reserve(model.numCells);
  sip.locFactorLay = X.reserve(model.numCells);
  sip.locSweepVec = X.reserve(model.numCells);
  sip.locHeadChangeLog = X.reserve(model.MXITER);
  sip.locHeadChangeCellLog = X.reserve(3 * static_cast<std::int64_t>(model.MXITER));
  sip.locIterParams = X.reserve(sip.paramCount);
  writeRecord(units, out, "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY SIP')", X.xNext - start);
  writeRecord(units, out, "(1X,I10,' ELEMENTS OF X ARRAY USED OUT OF ',I10)", X.xNext - 1,
              WorkArray::xLimit);
  if (WorkArray::xLimit < X.xNext - 1)
    writeRecord(units, out, "(1X,'   ***X ARRAY MUST BE DIMENSIONED LARGER***')");
}

void sipReadPrepare(SipPackage& sip, Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::SIP);
  const int out = model.listUnit;
  if (model.freeFormat != 0)
    readFree(units, in, sip.accelParam, sip.headClose, sip.paramFromModel, sip.WSEED,
             sip.printInterval);
  else
    readRecord(units, in, "(2F10.0,I10,F10.0,I10)", sip.accelParam, sip.headClose,
               sip.paramFromModel, sip.WSEED, sip.printInterval);
  if (sip.accelParam == 0.0f) sip.accelParam = 1.0f;
  writeRecord(units, out, "(1X///10X,'SOLUTION BY THE STRONGLY IMPLICIT PROCEDURE'/10X,43('-',))");
  writeRecord(units, out, "(1X,'MAXIMUM ITERATIONS ALLOWED FOR CLOSURE =',I9)", model.MXITER);
  writeRecord(units, out, "(1X,16X,'ACCELERATION PARAMETER =',G15.5)", sip.accelParam);
  writeRecord(units, out, "(1X,5X,'HEAD CHANGE CRITERION FOR CLOSURE =',E15.5)", sip.headClose);
  if (sip.printInterval < 1) sip.printInterval = 999;
  writeRecord(units, out, "(1X,5X,'SIP HEAD CHANGE PRINTOUT INTERVAL =',I9)", sip.printInterval);
  if (sip.paramFromModel != 0) {
    writeRecord(units, out, "(1X/5X,'CALCULATE ITERATION PARAMETERS FROM MODEL',' CALCULATED WSEED')");
    return;
  }
  RealView params = X.realView(sip.locIterParams, sip.paramCount);
  sipParameters(sip.WSEED, params);
  writeRecord(units, out, "(1X/1X,I5,' ITERATION PARAMETERS CALCULATED FROM',' SPECIFIED WSEED =',F11.8,' :'//,(1X,5E13.6,))",
              sip.paramCount, sip.WSEED, params);
}

void sipSolve(SipPackage& sip, Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  const std::int64_t cells = model.numCells;
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  SipSystem s;
  s.numCols = model.numCols;
  s.numRows = model.numRows;
  s.numLayers = model.numLayers;
  s.headNew = X.doubleView(model.locHeadNew, cells).alignedData();
  assert(s.headNew != nullptr && "headNew starts at the first cell of X, so it is aligned");
  s.ibound = X.intView(model.locIBOUND, cells).data();
  s.condRow = X.realView(model.locCondRow, cells).data();
  s.condCol = X.realView(model.locCondCol, cells).data();
  s.condVert = X.realView(model.locCondVert, nrc * (model.numLayers - 1)).data();
  s.hcof = X.realView(model.locHcof, cells).data();
  s.rhs = X.realView(model.locRHS, cells).data();
  s.factorCol = X.realView(sip.locFactorCol, cells).data();
  s.factorRow = X.realView(sip.locFactorRow, cells).data();
  s.factorLay = X.realView(sip.locFactorLay, cells).data();
  s.sweepVec = X.realView(sip.locSweepVec, cells).data();
  RealView params = X.realView(sip.locIterParams, sip.paramCount);
  RealView changeLog = X.realView(sip.locHeadChangeLog, model.MXITER);
  IntView cellLog = X.intView(sip.locHeadChangeCellLog, 3 * static_cast<std::int64_t>(model.MXITER));

  if (sip.paramFromModel != 0) {
    float average = 0.0f, minimum = 0.0f;
    if (!sipSeedFromModel(s, average, minimum)) stopNoActiveCell(units, out);
    writeRecord(units, out, "(1X/1X,'AVERAGE SEED =',F11.8/1X,'MINIMUM SEED =',F11.8)", average, minimum);
    sipParameters(average, params);
    writeRecord(units, out, "(1X/1X,I5,' ITERATION PARAMETERS CALCULATED FROM',' AVERAGE SEED:'//,(1X,5E13.6,))",
                sip.paramCount, params);
    sip.paramFromModel = 0;
  }

  const std::int32_t iter = model.iterIndex;
  const float par = params[static_cast<std::size_t>((iter - 1) % sip.paramCount)];
  model.converged = 0;
  const SipIterationResult r = sipIterate(s, iter, par, sip.accelParam);
  if (r.zeroPivotCell >= 0) {
    const auto n = static_cast<std::int32_t>(r.zeroPivotCell);
    const std::int32_t layer = n / static_cast<std::int32_t>(nrc) + 1;
    const std::int32_t row = (n % static_cast<std::int32_t>(nrc)) / model.numCols + 1;
    const std::int32_t column = n % model.numCols + 1;
    writeRecord(units, out, "(1X/1X,'DIVIDE BY 0 IN SIP AT LAYER',I3,',  ROW',I4,',  COLUMN',I4/1X,'THIS CAN OCCUR WHEN A CELL IS CONNECTED TO THE REST OF'/1X,'THE MODEL THROUGH A SINGLE CONDUCTANCE BRANCH.  CHECK'/1X,'FOR THIS SITUATION AT THE INDICATED CELL.')",
                layer, row, column);
    stopRun(kExitError);
  }
  if (r.activeCells == 0) stopNoActiveCell(units, out);

  // No cell has changed at all only when every change is exactly 0; then no cell is named.
  std::int32_t layer = 0, row = 0, column = 0;
  if (r.changeCell >= 0) {
    const auto n = static_cast<std::int32_t>(r.changeCell);
    layer = n / static_cast<std::int32_t>(nrc) + 1;
    row = (n % static_cast<std::int32_t>(nrc)) / model.numCols + 1;
    column = n % model.numCols + 1;
  }
  const auto slot = static_cast<std::size_t>(iter - 1);
  changeLog[slot] = r.change;
  cellLog[3 * slot] = layer;
  cellLog[3 * slot + 1] = row;
  cellLog[3 * slot + 2] = column;
  if (std::fabs(r.change) <= sip.headClose) model.converged = 1;
  printIterationLine(units, iter, r.change, layer, row, column);
  if (model.converged == 0 && iter < model.MXITER) return;
  printSolverStepReport(units, out, changeLog, cellLog, iter, model.converged, model.stepIndex,
                        model.periodIndex, model.numSteps, sip.printInterval);
}

}  // namespace keldran
