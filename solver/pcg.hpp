// Conjugate-gradient solver: outer iterations of preconditioned conjugate gradients on the
// head correction, with modified incomplete Cholesky or polynomial preconditioning.
#pragma once

#include "core/cell_equations.hpp"
#include "core/model.hpp"
#include "core/package.hpp"
#include "core/workarray.hpp"

#include <cstdint>
#include <span>

namespace keldran {

class Units;

struct PcgPackage {
  // Input values kept for the run.
  std::int32_t MXITER = 0;       // most solver calls (outer iterations) per time step
  std::int32_t innerIterMax = 0; // most inner iterations per call
  std::int32_t precondType = 0;  // 1 modified incomplete Cholesky, 2 polynomial, else plain
  float headClose = 0.0f;
  float residClose = 0.0f;
  float relaxFactor = 0.0f;       // weight of the modification terms (type 1)
  std::int32_t polyBoundFlag = 0; // 2: the polynomial bound is 2.0, else it is computed
  std::int32_t printInterval = 0; // history tables every this many time steps
  std::int32_t printMode = 0;     // 0 full, 1 summary line only, > 1 nothing
  float dampFactor = 0.0f;        // factor on every head and residual update

  // Where the package's arrays begin in X.
  std::int32_t locPcgWork = 0;
  std::int32_t locPrecondResid = 0;
  std::int32_t locSearchDir = 0;
  std::int32_t locCholDiag = 0; // shares its start with the head-change log for type 2
  std::int32_t locHeadChangeLog = 0;
  std::int32_t locHeadChangeCellLog = 0;
  std::int32_t locResidLog = 0;
  std::int32_t locResidCellLog = 0;
  std::int32_t locFirstInnerLog = 0;

  // State between calls.
  std::int32_t innerIterTotal = 0; // inner iterations so far in the time step
  double rho = 0.0;
  float polyBound = 0.0f;
  float c0 = 0.0f;
  float c1 = 0.0f;
  float c2 = 0.0f;
  float firstPivot = 0.0f;
  double pivotShift = 0.0;
  float bigHeadChange = 0.0f; // signed, undamped, unscaled once the inner iteration ends
  float bigResid = 0.0f;
  // 0-based cells of the two; an inner iteration in which no cell beats 0 keeps the cell
  // found before, and -1 (printed as 0, 0, 0) means none has been found in the run.
  std::int32_t bigHeadChangeCell = -1;
  std::int32_t bigResidCell = -1;
  std::int32_t pivotFailCell = -1; // the last cell whose pivot had the wrong sign
  bool forwardReady = false;       // the forward sweep of the next inner iteration is done
  // cholDiag already holds the pivots of the call's matrix (a caller that knows the
  // equations did not change since they were factored): the first inner iteration runs the
  // forward sweep alone.
  bool pivotsReady = false;
};

// The arrays one solver call works on: the cell equations, the heads and the package's own
// work vectors and history logs. The solver cores take this so tests and benchmarks can run
// them on plain vectors as well as on views of X.
struct PcgArrays {
  CellEquations eq;
  std::span<float> pcgWork, precondResid, searchDir;
  std::span<float> cholDiag; // reciprocals of the pivots; empty for type 2
  std::span<float> headChangeLog;
  std::span<std::int32_t> headChangeCellLog; // layer, row, column (1-based), three per entry
  std::span<float> residLog;
  std::span<std::int32_t> residCellLog;
  std::span<std::int32_t> firstInnerLog;
};

// How a call of the solver core ended early; the package's solve phase turns these into the
// listing messages and the stop.
enum class PcgFailure { None, NotDominant, ZeroCurvature };

// The start of one call: clears the work vectors, forms the residual (zeroing conductances
// at inactive cells, making cells without conductances inactive), scales the matrix and
// sets the polynomial coefficients for type 2. Clears innerIterTotal on the first call of a
// time step and clears `model.converged`.
void pcgBeginCall(PcgPackage& pcg, const PcgArrays& a, std::int32_t iterIndex,
                  std::int32_t& converged);

// The start of a call on a residual that another solver formed (in `a.eq.rhs`) for the
// correction held in `a.eq.headNew`, which the call adds to: clears the pivots (unless
// `keepPivots`: they are those of this matrix, see PcgPackage::pivotsReady), and zeroes the
// conductances that touch an inactive cell or point past the last row or column, as the
// kernels need; the boundary array, hcof and the residual are left alone.
void pcgBeginCorrection(PcgPackage& pcg, const PcgArrays& a, bool keepPivots = false);

// One inner iteration m (1-based): preconditioning (with the factorization on m = 1),
// search direction, step, update, closure test and the history entry. Sets `converged` and
// `done` (the inner loop ends). A previous rho of zero restarts the direction from z.
PcgFailure pcgInnerIteration(PcgPackage& pcg, const PcgArrays& a, std::int32_t m,
                             std::int32_t& converged, bool& done);

// The end of one call: scales the conductances and heads back for type 2.
void pcgEndCall(const PcgPackage& pcg, const PcgArrays& a);

// A whole call without listing or console output, for tests and benchmarks: returns the
// failure, if any, and the number of inner iterations run in `innerIters`.
PcgFailure pcgSolveCore(PcgPackage& pcg, const PcgArrays& a, std::int32_t iterIndex,
                        std::int32_t& converged, std::int32_t& innerIters);

// Number of 32-bit cells of X the package reserves.
std::int64_t pcgCellsNeeded(const PcgPackage& pcg, std::int32_t numCells);

// Allocate phase: banner, record 1 (MXITER, returned for the run) and the reservation in X.
RunChange pcgAllocate(PcgPackage& pcg, const Model& model, WorkArray& X, Units& units);

// ReadPrepare phase: record 2, defaults, the parameter block; clears innerIterTotal and the
// pivots (cells that are never variable-head must read 0 there).
void pcgReadPrepare(PcgPackage& pcg, Model& model, WorkArray& X, Units& units);

// Solve phase: one outer iteration with its console lines and, when the time step's
// iterations end, the report. Stops the run on a non-dominant matrix or, with MXITER 1, a
// zero pAp.
void pcgSolve(PcgPackage& pcg, Model& model, WorkArray& X, Units& units);

// The report at the end of a call: the summary lines and the two history tables, by
// printMode and printInterval; clears innerIterTotal once the step's iterations end.
void pcgReport(PcgPackage& pcg, const PcgArrays& a, const Model& model, Units& units);

} // namespace keldran
