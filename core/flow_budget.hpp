// The flow layers' budget terms: storage, flow to and from constant-head cells, and the flow
// across every cell face, from whichever flow package filled the flow layers.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/workarray.hpp"

#include <cstdint>

namespace keldran {

class Units;

// What a package does with its cell-by-cell flows in this step, from its own unit and the
// step's ICBCFL: 1 save full arrays, 2 save compact records (on a unit > 0), -1 print them
// (a unit < 0 and ICBCFL not 0), 0 neither.
inline std::int32_t cbcModeOf(std::int32_t cbcUnit, const Model& model) {
  if (cbcUnit > 0)
    return model.ICBCFL;
  return cbcUnit < 0 && model.ICBCFL != 0 ? -1 : 0;
}

// The five terms in their order: storage, constant head, right, front and lower faces.
void flowBudget(const FlowLayers& flow, Model& model, WorkArray& X, Units& units);

// Budget term of water released from or taken into storage; nothing in steady state.
void flowBudgetStorage(const FlowLayers& flow, Model& model, WorkArray& X, Units& units);

// Budget term of the flow between constant-head cells and the rest of the model; an entry of
// zeros when there is no constant-head cell.
void flowBudgetConstantHead(const FlowLayers& flow, Model& model, WorkArray& X, Units& units);

// Saves the flow across the right (1), front (2) or lower (3) faces of every cell when
// cell-by-cell flows are saved in this step; otherwise does nothing.
void flowBudgetFaces(const FlowLayers& flow, Model& model, WorkArray& X, Units& units,
                     std::int32_t direction);

} // namespace keldran
