// Multigrid solver: each outer iteration forms the residual of the cell equations in 64 bits
// and solves for the head correction with conjugate gradients preconditioned by hypre's
// structured (PFMG) or algebraic (BoomerAMG) multigrid, over every MPI rank of the run.
#pragma once

#include "core/cell_equations.hpp"
#include "core/model.hpp"
#include "core/package.hpp"
#include "core/workarray.hpp"
#include "solver/hmg_engine.hpp"
#include "solver/pcg.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace keldran {

class Units;

// The preconditioners a time step can be solved with.
enum class HmgStepMethod : std::int32_t { Multigrid = 0, Mic = 1 };

// What the adaptive method measured of one preconditioner: the solve of the last time step
// it solved (seconds of the solver's calls, of its first call alone, their number and their
// inner iterations), the number of that step, and how many steps to wait before it is tried
// again when the other one is faster. The two are compared by what a step of as many calls
// as the last one would cost each (hmgStepCostOf): how many calls a step takes is set by how
// nonlinear its equations are, not by the preconditioner, and in a linear step the first
// call does the work while the second only confirms it.
struct HmgStepCost {
  double seconds = -1.0; // < 0: never measured
  double first = 0.0;
  std::int32_t iterations = 0;
  std::int32_t calls = 0;
  std::int64_t step = 0;
  std::int64_t retryAfter = 16;
};

// What a step of `calls` calls would cost with the preconditioner measured in `c`: its first
// call as measured, each further call as its further calls cost on average, or, where only a
// first call was measured (a trial stopped after it), in the proportion the further calls of
// `other` bore to its first.
double hmgStepCostOf(const HmgStepCost& c, const HmgStepCost& other, std::int32_t calls);

struct HmgPackage {
  // Input values kept for the run.
  std::int32_t MXITER = 0;       // most outer iterations (solver calls) per time step
  std::int32_t innerIterMax = 0; // most conjugate-gradient iterations per call
  HmgMethod method = HmgMethod::Adaptive;
  float headClose = 0.0f;         // closure on the largest head change of a call
  float residClose = 0.0f;        // closure on the largest residual at the start of a call
  std::int32_t printInterval = 0; // history table every this many time steps
  std::int32_t printMode = 0;     // 0 full printing, 1 summary lines only, > 1 nothing

  // Where the history of the time step begins in X: per call, the largest head change and
  // residual (32-bit reals), the layer, row and column of each (three integers) and the
  // number of inner iterations.
  std::int32_t locHeadChangeLog = 0;
  std::int32_t locHeadChangeCellLog = 0;
  std::int32_t locResidLog = 0;
  std::int32_t locResidCellLog = 0;
  std::int32_t locInnerLog = 0;

  // State between calls.
  std::int32_t innerIterTotal = 0;     // inner iterations so far in the time step
  float bigHeadChange = 0.0f;          // signed, of the last call
  float bigResid = 0.0f;               // signed, at the start of the last call
  std::int32_t bigHeadChangeCell = -1; // 0-based cells of the two; -1 none
  std::int32_t bigResidCell = -1;
  std::int32_t innerIters = 0; // inner iterations of the last call

  // The residual and the correction in 64 bits, one per cell. They are handed to hypre,
  // which keeps its own copies anyway, so they live with the engine and not in X.
  std::vector<double> residual, delta;
  // Made when a step is first solved with multigrid: a run that never needs it starts
  // neither MPI nor hypre.
  std::shared_ptr<HmgEngine> engine;

  // Nonlinear time steps: when the equations change from one call to the next within a
  // step (or did in the last step), each call solves its correction only by a fixed
  // fraction, since the next call's equations differ anyway.
  std::uint64_t fingerprint = 0; // of the last call's equations (hmgFingerprint)
  std::uint64_t iboundPrint = 0; // of its boundary array alone
  bool haveFingerprint = false;
  bool changedInStep = false; // between two calls of the current step
  bool nonlinear = false;     // this step or the last one changed between calls

  // The multigrid hierarchy is kept when the matrix changes, as long as it preconditions
  // nearly as well as a fresh one: inner iterations per tenfold fall of the residual with a
  // fresh hierarchy and with the kept one (0: not measured since the last build).
  double freshRate = 0.0;
  double keptRate = 0.0;
  std::uint64_t setupFingerprint = 0; // of the equations the hierarchy was built for

  // The adaptive method: the preconditioner of the current step, why it was chosen, and
  // the costs measured on earlier steps; the current step's own time and iterations.
  HmgStepMethod stepMethod = HmgStepMethod::Multigrid;
  std::string stepReason;
  HmgStepCost costs[2];
  std::int64_t stepCount = 0;
  double stepSeconds = 0.0;
  double stepFirstSeconds = 0.0; // of the step's first call
  std::int32_t stepIterations = 0;
  std::int32_t stepCalls = 0;
  std::int32_t lastStepCalls = 1; // the calls of the step before
  bool micUsable = true;          // false once its factorization met a matrix it cannot factor
  bool trialStopped = false;      // this step's trial was given up as slower (its cost is kept)
  // How strongly storage holds the equations of the last call: the sum of |hcof| over the
  // sum of the conductances of the variable-head cells (0: none, as in a steady state).
  double storageRatio = 0.0;

  // The adaptive method starts each time step from the heads moved along the changes of the
  // two steps before, combined to meet the new equations best (the energy norm of the error
  // can only fall). The change of the current step is summed here as its calls correct the
  // heads, in 32 bits; `haveStepChange` once a whole step has been summed.
  std::vector<float> stepChange, olderChange; // the latter: of the step before the last
  bool summingStep = false;                   // the current step's change is being summed
  bool haveStepChange = false;                // stepChange holds the whole change of the last step
  bool haveOlderChange = false;               // and olderChange that of the step before

  // Modified incomplete Cholesky: the conjugate-gradient solver's kernels and their work
  // vectors (the residual in 32 bits, three vectors and the pivots), made when a step first
  // uses it and dropped when a step goes back to multigrid.
  PcgPackage mic;
  std::vector<float> micResid, micWork, micPrecond, micSearch, micPivots;
  // The pivots in micPivots were factored from the equations with this fingerprint; while
  // the equations stay the same, calls start from them without factoring again.
  std::uint64_t micPivotsFingerprint = 0;
  std::uint64_t micPivotsIbound = 0; // the boundary array's fingerprint then
  std::int64_t micPivotsStep = 0;    // and the time step
  bool micPivotsValid = false;
};

// How one outer iteration ended.
struct HmgCallOutcome {
  std::int32_t singularCell = -1; // a variable-head cell whose equation has no terms at all
  bool failed = false;            // the multigrid solve failed; `failure` says why
  std::string failure;
};

// Bounds of the relative fall of the residual's 2-norm that ends a full solve (the fall
// that brings it to half the residual closure): at least two orders of magnitude, so that
// every full solve makes headway on a nonlinear model, and no more than double precision
// can show.
inline constexpr double kHmgLargestReduction = 1e-2;
inline constexpr double kHmgSmallestReduction = 1e-13;

// The largest relative fall of the residual a call asks of a nonlinear step's correction.
inline constexpr double kHmgNonlinearReduction = 1e-1;

// The adaptive method's choice of its first time step, made from the equations before any
// step is measured: incomplete Cholesky when storage is at least this fraction of the
// conductances (on one process; on several, multigrid is spread over them and incomplete
// Cholesky is not, so it takes far more storage before it is the faster).
inline constexpr double kHmgStorageForMic = 1e-4;
inline constexpr double kHmgStorageForMicOnRanks = 1e-1;

// One outer iteration without listing or console output: the residual and its largest
// value, the solve (a single multigrid cycle, or one preconditioned step, when the residual
// already meets its closure, to measure the head change left), the head update at
// variable-head cells and the closure test. Sets `converged`. `iterIndex` 1 starts a time
// step, where the adaptive method chooses the step's preconditioner. hcof and RHS are left
// as they are; the incomplete Cholesky preconditioner zeroes conductances that touch an
// inactive cell or point out of the grid, which no equation uses.
HmgCallOutcome hmgOuterIteration(HmgPackage& hmg, const CellEquations& eq, std::int32_t iterIndex,
                                 std::int32_t& converged);

// The report lines of the adaptive method: the step's preconditioner, why, and the costs it
// was chosen by.
std::vector<std::string> hmgChoiceLines(const HmgPackage& hmg);

// Record 1 (the limits MXITER and ITER1 and the method) with its listing lines, and record 2
// (the closures and the printing), read from unit `in`; a bad value stops with a message
// naming the input line. For the phases below and the fuzz target of the solver's input.
void hmgReadLimits(HmgPackage& hmg, Units& units, int in, int out);
void hmgReadClosures(HmgPackage& hmg, Units& units, int in, int out);

// Allocate phase: heading, record 1 (limits and method), MXITER (returned for the run), the
// history in X. Stops with a message on a bad value, and when the program has no hypre.
RunChange hmgAllocate(HmgPackage& hmg, const Model& model, WorkArray& X, Units& units);

// ReadPrepare phase: record 2 (closures and printing), the parameter block, the engine.
void hmgReadPrepare(HmgPackage& hmg, Model& model, Units& units);

// Solve phase: one outer iteration with its console line and, when the time step's
// iterations end, the report.
void hmgSolve(HmgPackage& hmg, Model& model, WorkArray& X, Units& units);

} // namespace keldran
