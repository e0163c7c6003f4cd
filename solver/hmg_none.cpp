// The multigrid engine of a program built without hypre and MPI: nothing to solve with, and
// one process only.
#include "solver/hmg_engine.hpp"

namespace keldran {

bool hmgBuilt() {
  return false;
}

std::shared_ptr<HmgEngine> hmgEngine(HmgMethod /*method*/) {
  return nullptr;
}

HmgSolveResult hmgSolveCorrection(HmgEngine& /*engine*/, const CellEquations& /*eq*/,
                                  std::span<const double> /*residual*/, std::span<double> /*delta*/,
                                  std::int32_t /*maxIterations*/, double /*reduction*/,
                                  const HmgMatrixUse& /*use*/) {
  HmgSolveResult r;
  r.failed = true;
  r.failure = "THIS PROGRAM WAS BUILT WITHOUT HYPRE";
  return r;
}

void hmgPrepare(HmgEngine& /*engine*/, std::int32_t /*numLayers*/, std::int32_t /*numRows*/,
                std::int32_t /*numCols*/) {}

std::int32_t hmgRankCount() {
  return 1;
}

int hmgStartRanks() {
  return 0;
}

int hmgServeRanks() {
  return 0;
}

void hmgEndRanks(int /*status*/) {}

} // namespace keldran
