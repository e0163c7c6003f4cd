// The multigrid engine under the HMG solver: conjugate gradients preconditioned by hypre's
// structured (PFMG) or algebraic (BoomerAMG) multigrid, and the MPI ranks that share the
// solve. Built only with hypre and MPI; without them hmgBuilt() is false and the rest is
// never reached.
#pragma once

#include "core/cell_equations.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace keldran {

enum class HmgMethod : std::int32_t {
  Pfmg = 1, // structured multigrid: fast on boxes, inactive cells ride along as identity rows
  Amg = 2,  // algebraic multigrid on the variable-head cells alone: for irregular domains
  // Per time step the faster of structured multigrid and modified incomplete Cholesky (the
  // conjugate-gradient solver's preconditioner), by what each cost on the steps it solved.
  Adaptive = 3,
};

// True when the program was built with hypre and MPI.
bool hmgBuilt();

// The state the engine keeps from one solve to the next on rank 0 (hypre's grid, matrix and
// vectors, and the buffers the equations are handed over in). Opaque; made by hmgEngine.
struct HmgEngine;

// A new engine for one run and one method (the adaptive method solves with the structured
// one); nullptr when the program was built without hypre.
// Starts MPI on the first call when the program was not launched on several ranks.
std::shared_ptr<HmgEngine> hmgEngine(HmgMethod method);

// Before the first solve of a run, on rank 0: every rank builds its hypre grid, matrix and
// vectors and the buffers of its block, so that a solve costs only the solve.
void hmgPrepare(HmgEngine& engine, std::int32_t numLayers, std::int32_t numRows,
                std::int32_t numCols);

// What one solve of the correction did.
struct HmgSolveResult {
  std::int32_t iterations = 0; // conjugate-gradient iterations
  bool setUp = false;          // the multigrid hierarchy was built anew for this solve
  double achieved = 1.0;       // the fall of the residual's 2-norm reached (full solves)
  double largest = -1.0;       // the largest residual left, where the solve measured it
  bool failed = false;         // hypre or a rank could not do the solve; `failure` says why
  std::string failure;
};

// How a solve treats its matrix. `fingerprint` stands for the boundary array, conductances
// and hcof (hmgFingerprint); a new one means new matrix values. With `keepHierarchy` new
// values replace the old in the matrix, but the multigrid hierarchy built for an earlier
// matrix is kept as the preconditioner: a cheaper solve as long as it still preconditions
// well, which the caller judges from the iteration counts.
struct HmgMatrixUse {
  std::uint64_t fingerprint = 0;
  bool keepHierarchy = false;
  // The adaptive method's solves (structured multigrid only): conjugate gradients of the
  // engine's own around one multigrid cycle, with two work vectors where hypre's solver
  // holds three, ending as soon as the largest residual is at most `largestResidual` (when
  // above 0) or its 2-norm has fallen by the reduction.
  bool ownIteration = false;
  double largestResidual = 0.0;
};

// A 64-bit fingerprint of the boundary array, conductances and hcof: equal fingerprints are
// taken for equal equations. A wrong "equal" (odds of 2^-64) would leave an older matrix in
// the preconditioned solve; the outer iteration, which measures the true residual, would
// still close, only later.
std::uint64_t hmgFingerprint(const CellEquations& eq);

// Solves the correction equations on every rank: for each variable-head cell n,
// sum over neighbours m of C(n,m) * (delta(m) - delta(n)) + hcof(n) * delta(n) = residual(n),
// with delta 0 at constant-head and inactive cells (conductances toward inactive cells do
// not count). Iterates until the 2-norm of the residual has fallen by `reduction` or
// `maxIterations` are done; with `maxIterations` 0 it applies one multigrid cycle alone (an
// estimate of the correction left once the equations are nearly met). `residual` and `delta` hold
// one value per cell of the grid; delta is 0 on return at every cell that is not variable-head.
// Called on rank 0 only; the other ranks take part through hmgServeRanks.
HmgSolveResult hmgSolveCorrection(HmgEngine& engine, const CellEquations& eq,
                                  std::span<const double> residual, std::span<double> delta,
                                  std::int32_t maxIterations, double reduction,
                                  const HmgMatrixUse& use);

// The number of MPI ranks the solve is spread over (1 without a launcher).
std::int32_t hmgRankCount();

// At program start: when the program was launched on several ranks (mpirun), starts MPI and
// returns this process's rank; otherwise 0 without starting anything.
int hmgStartRanks();

// The life of every rank but 0: takes part in each solve rank 0 starts until rank 0 ends the
// program, and returns the exit status rank 0 ended with. Writes nothing.
int hmgServeRanks();

// Rank 0 at program end: tells every other rank to end with `status`, then shuts MPI down
// if this program started it. Does nothing when MPI was never started.
void hmgEndRanks(int status);

} // namespace keldran
