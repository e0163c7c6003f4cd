// The cell equations as every solver sees them.
#include "core/cell_equations.hpp"

#include <cassert>

namespace keldran {

CellEquations cellEquations(const Model& model, WorkArray& X) {
  const std::int64_t n = model.numCells;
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

} // namespace keldran
