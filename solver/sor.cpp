// Slice-successive overrelaxation solver: each row of the grid is solved directly as a
// banded system for head changes, which are then over-relaxed.
#include "solver/sor.hpp"

#include "solver/solver_report.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace keldran {

// Solves a symmetric banded system in place by elimination without pivoting. Element d of row p,
// at band[p * width + d], couples equations p and p + d; only the diagonal and the part after it
// are stored. The solution replaces b and the band is overwritten, so it must be rebuilt before
// another solve. Each pivot must be nonzero.
void sorBandSolve(std::span<float> band, std::span<float> b, std::int32_t count,
                  std::int32_t width) {
  float* __restrict A = band.data();
  float* __restrict x = b.data();
  const std::int32_t W = width;
  // With no equations, the step for the last pivot would index before the start of both arrays.
  if (count <= 0)
    return;
  // Forward elimination; each pivot's reciprocal replaces it for the back substitution.
  for (std::int32_t p = 0; p < count - 1; ++p) {
    float* colP = A + static_cast<std::ptrdiff_t>(p) * W;
    const float r1 = 1.0f / colP[0];
    colP[0] = r1;
    // Cuts off couplings past the last equation: with 5 equations and width 4, row 3 has only d =
    // 1 left.
    const std::int32_t dMax = std::min(W, count - p);
    for (std::int32_t d = 1; d < dMax; ++d) {
      if (colP[d] == 0.0f)
        continue; // a hole in the band changes nothing below it
      // Row p itself stays unscaled, and back substitution applies the reciprocal instead. For
      // rows (-2, 1) and (-2, 0) with b = (-1, -1), q is -0.5, the second pivot becomes -1.5 and
      // b[1] becomes -1.5, which leads to the solution (1, 1).
      const float q = r1 * colP[d];
      float* colT = A + static_cast<std::ptrdiff_t>(p + d) * W;
      for (std::int32_t e = d; e < W; ++e)
        colT[e - d] -= q * colP[e];
      x[p + d] -= q * x[p];
    }
  }
  // The last equation has nothing below it to eliminate, so the loop above leaves its pivot to be
  // inverted here.
  float* last = A + static_cast<std::ptrdiff_t>(count - 1) * W;
  last[0] = 1.0f / last[0];
  x[count - 1] = x[count - 1] * last[0];
  // Runs upward because each unknown needs the later ones, which are final by then.
  for (std::int32_t p = count - 2; p >= 0; --p) {
    const float* colP = A + static_cast<std::ptrdiff_t>(p) * W;
    const std::int32_t dMax = std::min(W, count - p);
    float s = 0.0f;
    for (std::int32_t d = 1; d < dMax; ++d)
      s += x[p + d] * colP[d];
    x[p] = (x[p] - s) * colP[0];
  }
}

// Makes one pass over the grid, building and solving one slice per row. Heads are updated as soon
// as a slice is solved, so the next row sees new heads in the row before it and old heads in the
// row after it; the order of rows therefore affects the result.
SorPassResult sorPass(float accelParam, const SorArrays& a) {
  const std::int32_t nc = a.eq.numCols, nr = a.eq.numRows, nl = a.eq.numLayers;
  const std::int32_t ls = nc * nr;
  const std::int32_t W = nl + 1;
  const std::int32_t* ib = a.eq.ibound.data();
  const float* cr = a.eq.condRow.data();
  const float* cc = a.eq.condCol.data();
  const float* cv = a.eq.condVert.data();
  const float* hc = a.eq.hcof.data();
  const float* rhs = a.eq.rhs.data();
  double* h = a.eq.headNew.data();
  float* A = a.sliceMatrix.data();
  float* b = a.sliceRHS.data();
  std::int32_t* eq = a.sliceEqIndex.data();

  SorPassResult result;
  float bigAbs = 0.0f;
  for (std::int32_t i = 0; i < nr; ++i) {
    // Equations numbered column by column, layers within a column, so the band is
    // numLayers + 1 wide.
    std::int32_t count = 0;
    // Numbers start at 1, and 0 marks a cell without an equation. With two active layers, column 0
    // gets 1 and 2 and column 1 gets 3 and 4; inactive cells take no number, which closes the
    // gaps.
    for (std::int32_t j = 0; j < nc; ++j)
      for (std::int32_t k = 0; k < nl; ++k)
        eq[j * nl + k] = ib[(k * nr + i) * nc + j] > 0 ? ++count : 0;
    if (count == 0)
      continue;
    // The previous slice left its reciprocals and eliminated values here, and couplings that are
    // not set below must read 0.
    std::fill(A, A + static_cast<std::ptrdiff_t>(count) * W, 0.0f);

    for (std::int32_t j = 0; j < nc; ++j) {
      for (std::int32_t k = 0; k < nl; ++k) {
        const std::int32_t m = eq[j * nl + k];
        if (m == 0)
          continue;
        const std::int32_t n = (k * nr + i) * nc + j;
        const double hn = h[n];
        // The residual is formed in 64 bits from the 64-bit heads, R and D alike: rounded
        // to 32 bits on the way, the terms (conductance times head) would leave a residual
        // of their rounding, and the passes would stall there instead of converging. The
        // slice matrix and its elimination are 32-bit.
        double R = static_cast<double>(rhs[n]);
        double D = 0.0;
        bool anyConductance = false;
        // Every neighbour counts at its current head, even one inside the slice or without an
        // equation, because the system is solved for changes in head and not for heads.
        const auto neighbour = [&](float G, std::int32_t other) {
          if (G != 0.0f)
            anyConductance = true;
          D -= static_cast<double>(G);
          R -= static_cast<double>(G) * h[other];
        };
        // A conductance is stored with the lower-indexed cell of its pair, so the face toward the
        // previous column, row or layer is read from that neighbour.
        if (j > 0)
          neighbour(cr[n - 1], n - 1);
        if (j < nc - 1)
          neighbour(cr[n], n + 1);
        if (i > 0)
          neighbour(cc[n - nc], n - nc);
        if (i < nr - 1)
          neighbour(cc[n], n + nc);
        if (k > 0)
          neighbour(cv[n - ls], n - ls);
        if (k < nl - 1)
          neighbour(cv[n], n + ls);
        float* col = A + static_cast<std::ptrdiff_t>(m - 1) * W;
        // Only couplings to later equations are stored, as the band solver expects. With two
        // active layers, equation 1 meets its eastern neighbour as equation 3, at offset 2, the
        // last place in a band of width 3.
        if (j < nc - 1) {
          const std::int32_t east = eq[(j + 1) * nl + k];
          if (east > 0)
            col[east - m] = cr[n];
        }
        // An active cell directly below has the very next number, so its offset is 1. The eastern
        // neighbour is then at least 2 away, and the two never share an element.
        if (k < nl - 1 && eq[j * nl + k + 1] > 0)
          col[1] = cv[n];
        // Returns before this row's heads are touched, though rows solved earlier in the pass keep
        // their new heads.
        if (!anyConductance && hc[n] == 0.0f) {
          result.singularCell = n;
          return result;
        }
        // Subtracting hn * D turns the right side into the residual at the present heads. With two
        // neighbours of conductance 1 at heads 10 and 8, hn = 8 and zero rhs and hcof, D is -2 and
        // b is -18 + 16 = -2, so a lone cell changes by 1 to the mean, 9.
        D += static_cast<double>(hc[n]);
        col[0] = static_cast<float>(D);
        b[m - 1] = static_cast<float>(R - hn * D);
      }
    }

    if (count == 1)
      b[0] = b[0] / A[0];
    else
      sorBandSolve(a.sliceMatrix, a.sliceRHS, count, W);

    for (std::int32_t j = 0; j < nc; ++j) {
      for (std::int32_t k = 0; k < nl; ++k) {
        const std::int32_t m = eq[j * nl + k];
        if (m == 0)
          continue;
        // The relaxed change is both applied and recorded, so closure is judged on how far the
        // heads really moved: a solved change of 0.2 with factor 1.5 counts as 0.3.
        const float change = accelParam * b[m - 1];
        const std::int32_t n = (k * nr + i) * nc + j;
        h[n] += static_cast<double>(change);
        // The strict comparison keeps the first cell found when several change equally.
        if (std::fabs(change) > bigAbs) {
          bigAbs = std::fabs(change);
          result.bigChange = change;
          result.layer = k + 1;
          result.row = i + 1;
          result.column = j + 1;
        }
      }
    }
  }
  return result;
}

RunChange sorAllocate(SorPackage& sor, const Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::SOR);
  const int out = model.listUnit;
  writeRecord(
      units, out,
      "(1X/1X,'SOR5 -- SLICE-SUCCESSIVE OVERRELAXATION SOLUTION PACKAGE'/20X,'VERSION 5, 9/1/93 INPUT READ FROM UNIT',I3)",
      in);
  readFixedOrFree(units, in, model.freeFormat, "(I10)", sor.MXITER);
  writeRecord(units, out, "(1X,I5,' ITERATIONS ALLOWED FOR SOR CLOSURE')", sor.MXITER);
  // MXITER sizes the head-change history that every iteration writes.
  if (sor.MXITER < 0) {
    units.beginStopMessage();
    writeRecord(units, out,
                "(1X,'SOR5: THE MAXIMUM NUMBER OF ITERATIONS IS',I6,'; IT CANNOT BE NEGATIVE')",
                sor.MXITER);
    units.writeLine(out, " SOR5 INPUT: " + units.describe(in));
    stopRun(kExitError);
  }
  // A row yields at most one equation per column and layer. For 10 columns and 3 layers that is 30
  // equations in a band of width 4, or 120 matrix elements, enough for any slice.
  sor.sliceSize = model.numCols * model.numLayers;
  sor.bandWidth = model.numLayers + 1;
  sor.locSliceMatrix = X.reserve(static_cast<std::int64_t>(sor.bandWidth) * sor.sliceSize);
  sor.locSliceRHS = X.reserve(sor.sliceSize);
  sor.locSliceEqIndex = X.reserve(sor.sliceSize);
  sor.locHeadChangeLog = X.reserve(sor.MXITER);
  sor.locHeadChangeCellLog = X.reserve(3 * static_cast<std::int64_t>(sor.MXITER));
  return RunChange::settingIterationLimit(sor.MXITER);
}

// The factor's range test comes after the echo, so the listing shows the rejected value; its
// negated form also stops on a value that is not a number.
void sorReadPrepare(SorPackage& sor, Model& model, Units& units) {
  const int in = unitOf(model, Slot::SOR);
  const int out = model.listUnit;
  readFixedOrFree(units, in, model.freeFormat, "(2F10.0,I10)", sor.accelParam, sor.headClose,
                  sor.printInterval);
  // Must come before the range test at the end, which would otherwise stop the run on a factor of
  // 0.
  if (sor.accelParam == 0.0f)
    sor.accelParam = 1.0f;
  if (sor.printInterval < 1)
    sor.printInterval = 999;
  writeRecord(units, out, "(1X///10X,'SOLUTION BY SLICE-SUCCESSIVE OVERRELAXATION'/10X,43('-',))");
  writeRecord(units, out, "(1X,'MAXIMUM ITERATIONS ALLOWED FOR CLOSURE =',I9)", sor.MXITER);
  writeRecord(units, out, "(1X,16X,'ACCELERATION PARAMETER =',G15.5)", sor.accelParam);
  writeRecord(units, out, "(1X,5X,'HEAD CHANGE CRITERION FOR CLOSURE =',E15.5)", sor.headClose);
  writeRecord(units, out, "(1X,5X,'SOR HEAD CHANGE PRINTOUT INTERVAL =',I9)", sor.printInterval);
  // Over-relaxation converges only for a factor between 0 and 2; any other factor makes
  // every pass grow the error, and the heads run off to no number.
  if (!(sor.accelParam > 0.0f && sor.accelParam < 2.0f))
    stopWithMessage(units, {formatRecord("(1X,'SOR ACCELERATION PARAMETER',G15.5,' MUST LIE "
                                         "BETWEEN 0 AND 2: OVERRELAXATION DIVERGES OUTSIDE')",
                                         sor.accelParam),
                            " IN " + units.describe(in)});
}

// Runs one pass per call and records it in the history arrays that sorAllocate sized.
void sorSolve(SorPackage& sor, Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  const std::int64_t layerCells = static_cast<std::int64_t>(model.numRows) * model.numCols;
  SorArrays a;
  a.eq = cellEquations(model, X);
  a.sliceMatrix =
      X.realView(sor.locSliceMatrix, static_cast<std::int64_t>(sor.bandWidth) * sor.sliceSize);
  a.sliceRHS = X.realView(sor.locSliceRHS, sor.sliceSize);
  a.sliceEqIndex = X.intView(sor.locSliceEqIndex, sor.sliceSize);
  RealView changeLog = X.realView(sor.locHeadChangeLog, sor.MXITER);
  IntView cellLog = X.intView(sor.locHeadChangeCellLog, 3 * static_cast<std::int64_t>(sor.MXITER));

  const std::int32_t iter = model.iterIndex;
  assert(iter >= 1 && iter <= model.MXITER && "the driver calls the solver MXITER times at most");
  model.converged = 0;
  const SorPassResult r = sorPass(sor.accelParam, a);
  if (r.singularCell >= 0) {
    // The cell's equation reads 0 = RHS: its slice matrix would have a zero pivot.
    const std::int32_t c = r.singularCell;
    // With 3 rows and 4 columns a layer has 12 cells, so cell 17 is reported as layer 2, row 5 / 4
    // + 1 = 2, column 1 + 1 = 2.
    const auto lc = static_cast<std::int32_t>(layerCells);
    writeRecord(
        units, out,
        "(1X/1X,'DIVIDE BY 0 IN SOR AT LAYER',I3,',  ROW',I4,',  COLUMN',I4/1X,'THE CELL IS ACTIVE BUT HAS NO CONDUCTANCE TO ANY NEIGHBOUR AND NO'/1X,'STORAGE OR HEAD-DEPENDENT TERM.  CHECK ITS IBOUND AND AQUIFER PROPERTIES.')",
        c / lc + 1, (c % lc) / model.numCols + 1, c % model.numCols + 1);
    stopRun(kExitError);
  }
  // The logs count from 0 and iterations from 1, so iteration 1 fills change entry 0 and cell
  // entries 0 to 2.
  const auto slot = static_cast<std::size_t>(iter - 1);
  changeLog[slot] = r.bigChange;
  cellLog[3 * slot] = r.layer;
  cellLog[3 * slot + 1] = r.row;
  cellLog[3 * slot + 2] = r.column;
  if (std::fabs(r.bigChange) <= sor.headClose)
    model.converged = 1;
  printIterationLine(units, iter, r.bigChange, r.layer, r.row, r.column);
  // Until closure or the limit, only the console line is written; the driver is expected to call
  // again for the next pass.
  if (model.converged == 0 && iter < model.MXITER)
    return;
  printSolverStepReport(units, out, changeLog, cellLog, iter, model.converged, model.stepIndex,
                        model.periodIndex, model.numSteps, sor.printInterval);
}

} // namespace keldran
