// Slice-successive overrelaxation solver: each row of the grid is solved directly as a
// banded system for head changes, which are then over-relaxed.
#pragma once

#include "core/cell_equations.hpp"
#include "core/model.hpp"
#include "core/package.hpp"
#include "core/workarray.hpp"

#include <cstdint>
#include <span>

namespace keldran {

class Units;

struct SorPackage {
  std::int32_t MXITER = 0; // most iterations per time step
  float accelParam = 0.0f; // over-relaxation factor; 0 read becomes 1.0
  float headClose = 0.0f;
  std::int32_t printInterval = 0; // head-change table every this many time steps
  std::int32_t sliceSize = 0;     // numCols * numLayers: the cells of one row
  std::int32_t bandWidth = 0;     // numLayers + 1

  std::int32_t locSliceMatrix = 0;
  std::int32_t locSliceRHS = 0;
  std::int32_t locSliceEqIndex = 0;
  std::int32_t locHeadChangeLog = 0;
  std::int32_t locHeadChangeCellLog = 0;
};

// The arrays one pass works on.
struct SorArrays {
  CellEquations eq;
  std::span<float> sliceMatrix; // bandWidth entries per equation, the diagonal first
  std::span<float> sliceRHS;
  std::span<std::int32_t> sliceEqIndex; // (layer, column), layer fastest
};

// Outcome of one pass: the signed largest change and its cell (1-based layer, row,
// column; 0 when nothing changed), or, when `singularCell` >= 0, the 0-based active cell
// whose conductances and hcof are all 0 (the pass stops there).
struct SorPassResult {
  float bigChange = 0.0f;
  std::int32_t layer = 0, row = 0, column = 0;
  std::int32_t singularCell = -1;
};

// One pass over the rows of the grid, updating headNew in place.
SorPassResult sorPass(float accelParam, const SorArrays& a);

// Solves one band system in place: `band` holds `width` entries per equation (the diagonal
// and the upper band), `b` the right side, replaced by the solution. Elimination without
// pivoting in 32 bits; the diagonal entries are left holding their reciprocals.
void sorBandSolve(std::span<float> band, std::span<float> b, std::int32_t count,
                  std::int32_t width);

// Define-and-allocate phase: banner, MXITER (returned for the run) and the reservation in X.
RunChange sorAllocate(SorPackage& sor, const Model& model, WorkArray& X, Units& units);

// ReadPrepare phase: the acceleration parameter, closure criterion and print interval.
void sorReadPrepare(SorPackage& sor, Model& model, Units& units);

// Solve phase: one pass, the console line and, at the end of the step's iterations, the
// report. An active cell without conductances and hcof stops the run naming the cell.
void sorSolve(SorPackage& sor, Model& model, WorkArray& X, Units& units);

} // namespace keldran
