// Multigrid solver: each outer iteration forms the residual of the cell equations in 64 bits
// and solves for the head correction with conjugate gradients preconditioned by hypre's
// structured (PFMG) or algebraic (BoomerAMG) multigrid, over every MPI rank of the run.
#pragma once

#include "core/cell_equations.hpp"
#include "core/model.hpp"
#include "core/package.hpp"
#include "core/workarray.hpp"
#include "solver/hmg_engine.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace keldran {

class Units;

struct HmgPackage {
  // Input values kept for the run.
  std::int32_t MXITER = 0;       // most outer iterations (solver calls) per time step
  std::int32_t innerIterMax = 0; // most conjugate-gradient iterations per call
  HmgMethod method = HmgMethod::Pfmg;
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
  std::shared_ptr<HmgEngine> engine;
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

// One outer iteration without listing or console output: the residual and its largest
// value, the solve (a single multigrid cycle when the residual already meets its closure,
// to measure the head change left), the head update at variable-head cells and the closure
// test. Sets `converged`. Conductances, hcof and RHS are left as they are.
HmgCallOutcome hmgOuterIteration(HmgPackage& hmg, const CellEquations& eq, std::int32_t& converged);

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
