// The cell equations as every solver sees them.
#include "core/cell_equations.hpp"

#include <cassert>
#include <cmath>

namespace keldran {

// Gathers the arrays of the cell equations into one set of spans and scans them for NaN and
// infinity. The spans look straight into X, so what a solver writes through them changes the
// model's own arrays. Both scans go through the cells in storage order and stop at the first bad
// value; if there is none, they return a default NonFiniteValue, whose cell is -1.
CellEquations cellEquations(const Model& model, WorkArray& X) {
  const std::int64_t n = model.numCells;
  // Widened before multiplying, so the product is formed in 64 bits.
  const std::int64_t layerCells = static_cast<std::int64_t>(model.numRows) * model.numCols;
  CellEquations e;
  e.numLayers = model.numLayers;
  e.numRows = model.numRows;
  e.numCols = model.numCols;
  e.ibound = X.intView(model.locIBOUND, n);
  e.condRow = X.realView(model.locCondRow, n);
  e.condCol = X.realView(model.locCondCol, n);
  // Only the layers above the bottom one have a conductance to the next layer.
  e.condVert = X.realView(model.locCondVert, layerCells * (model.numLayers - 1));
  e.hcof = X.realView(model.locHcof, n);
  e.rhs = X.realView(model.locRHS, n);
  double* head = X.doubleView(model.locHeadNew, n).alignedData();
  assert(head != nullptr && "headNew starts at the first cell of X, so it is aligned");
  e.headNew = std::span<double>(head, static_cast<std::size_t>(n));
  return e;
}

NonFiniteValue firstNonFiniteTerm(const CellEquations& e) {
  const std::int64_t cells = e.cells();
  const std::int64_t withBelow = e.layerCells() * (e.numLayers - 1);
  for (std::int64_t n = 0; n < cells; ++n) {
    const auto i = static_cast<std::size_t>(n);
    // Constant-head cells, with negative ibound, are still checked.
    if (e.ibound[i] == 0)
      continue;
    // A conductance towards the edge of the grid joins nothing and is never read.
    const bool right = n % e.numCols < e.numCols - 1;
    // This is the row within the layer: with 3 rows of 4 columns, cell 23 gives 23 % 12 / 4 = 2,
    // the last row, so below is false.
    const bool below = n % e.layerCells() / e.numCols < e.numRows - 1;
    const bool under = n < withBelow;
    // The values are read while the table is built, before present is tested, so the conditional
    // on condVert is what prevents indexing past its end in the bottom layer.
    const struct {
      const char* name;
      bool present;
      float value;
    } terms[] = {
        {"HCOF", true, e.hcof[i]},
        {"RHS", true, e.rhs[i]},
        {"CONDUCTANCE ALONG ROWS", right, right ? e.condRow[i] : 0.0f},
        {"CONDUCTANCE ALONG COLUMNS", below, below ? e.condCol[i] : 0.0f},
        {"VERTICAL CONDUCTANCE", under, under ? e.condVert[i] : 0.0f},
    };
    for (const auto& t : terms)
      if (t.present && !std::isfinite(t.value))
        return {n, t.name, static_cast<double>(t.value)};
  }
  return {};
}

// Fixed heads are checked as well, since they enter the equations of neighbouring cells.
NonFiniteValue firstNonFiniteHead(const CellEquations& e) {
  const std::int64_t cells = e.cells();
  for (std::int64_t n = 0; n < cells; ++n) {
    const auto i = static_cast<std::size_t>(n);
    if (e.ibound[i] != 0 && !std::isfinite(e.headNew[i]))
      return {n, "HEAD", e.headNew[i]};
  }
  return {};
}

} // namespace keldran
