// The flow layers' budget terms: storage, flow to and from constant-head cells, and the flow
// across every cell face, from whichever flow package filled the flow layers.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/workarray.hpp"

#include <cstdint>

namespace keldran {

class Units;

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

// The flow layers' records of the flow-transport link file, in their order: the flows across
// the right ("QXX"), front ("QYY") and lower ("QZZ") faces where the grid has such faces,
// storage ("STO") in transient runs only, and the flow out of every constant-head cell
// ("CNH", a count of 0 and no entries when there is none). Uses BUFF as scratch.
void flowLink(const FlowLayers& flow, const Model& model, WorkArray& X, Units& units);

} // namespace keldran
