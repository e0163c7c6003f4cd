// The views every solver takes of the flow equations in X: the grid size, the boundary
// array, the conductances, HCOF, RHS and the 64-bit heads.
#pragma once

#include "core/model.hpp"
#include "core/workarray.hpp"

#include <cassert>
#include <cstdint>
#include <span>

namespace keldran {

// Fills the equation fields of a solver's arrays (`a` has numLayers, numRows, numCols,
// ibound, condRow, condCol, condVert, hcof, rhs and headNew) from the model's places in X.
template <class Arrays> void viewEquations(Arrays& a, const Model& model, WorkArray& X) {
  const std::int64_t n = model.numCells;
  const std::int64_t layerCells = static_cast<std::int64_t>(model.numRows) * model.numCols;
  a.numLayers = model.numLayers;
  a.numRows = model.numRows;
  a.numCols = model.numCols;
  a.ibound = X.intView(model.locIBOUND, n);
  a.condRow = X.realView(model.locCondRow, n);
  a.condCol = X.realView(model.locCondCol, n);
  // Only the layers above the bottom one have a conductance to the next layer.
  a.condVert = X.realView(model.locCondVert, layerCells * (model.numLayers - 1));
  a.hcof = X.realView(model.locHcof, n);
  a.rhs = X.realView(model.locRHS, n);
  double* head = X.doubleView(model.locHeadNew, n).alignedData();
  assert(head != nullptr && "headNew starts at the first cell of X, so it is aligned");
  a.headNew = std::span<double>(head, static_cast<std::size_t>(n));
}

} // namespace keldran
