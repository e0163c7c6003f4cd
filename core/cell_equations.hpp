// The cell equations as every solver sees them: the grid size, the boundary array, the
// conductances, HCOF, RHS and the 64-bit heads, as spans over X (or over plain vectors in
// the tests and benchmarks).
#pragma once

#include "core/model.hpp"
#include "core/workarray.hpp"

#include <cstdint>
#include <span>

namespace keldran {

// For an active cell n the equation is the sum over its neighbours of conductance times
// (neighbour head - head), plus hcof[n] times head, equal to rhs[n]. condRow[n] joins n to
// the next column, condCol[n] to the next row, condVert[n] to the next layer (condVert has
// numCols * numRows * (numLayers - 1) elements). The spans are writable because a solver
// may scale the equations, zero conductances at inactive cells and make isolated cells
// inactive.
struct CellEquations {
  std::int32_t numLayers = 0;
  std::int32_t numRows = 0;
  std::int32_t numCols = 0;
  std::span<std::int32_t> ibound;
  std::span<float> condRow, condCol, condVert, hcof, rhs;
  std::span<double> headNew;

  std::int64_t layerCells() const { return static_cast<std::int64_t>(numRows) * numCols; }
  std::int64_t cells() const { return layerCells() * numLayers; }
};

// The cell equations of the model in X. headNew starts at the first cell of X, so its
// doubles are aligned and the solvers may read them as a plain array.
CellEquations cellEquations(const Model& model, WorkArray& X);

// A value of the equations that is not a finite number: the cell (-1: none), which array
// holds it and the value. Every closure test compares sizes, and a NaN compares false with
// every size, so such values are looked for explicitly.
struct NonFiniteValue {
  std::int64_t cell = -1;
  const char* array = "";
  double value = 0;
};

// The first active cell whose conductances, HCOF or RHS hold a value that is not finite.
NonFiniteValue firstNonFiniteTerm(const CellEquations& e);

// The first active cell whose head is not finite.
NonFiniteValue firstNonFiniteHead(const CellEquations& e);

} // namespace keldran
