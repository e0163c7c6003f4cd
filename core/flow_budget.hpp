// The flow layers' budget terms: storage, flow to and from constant-head cells, and the flow
// across every cell face, from whichever flow package filled the flow layers.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/workarray.hpp"

#include <cstdint>

namespace keldran {

class Units;

// Which flow package's accounting the terms follow. Both compute the same flows; the
// general finite-difference package sums them in 32 bits, sums storage as volumes before it
// divides by the step length, always shows a storage entry (zeros in steady state), counts
// no flow between two constant-head cells, prints one line per constant-head cell and saves
// only full arrays.
enum class FlowBudgetStyle { BlockCentred, GeneralFiniteDifference };

// The five terms in their order: storage, constant head, right, front and lower faces.
void flowBudget(const FlowLayers& flow, Model& model, WorkArray& X, Units& units,
                FlowBudgetStyle style = FlowBudgetStyle::BlockCentred);

// Budget term of water released from or taken into storage; nothing in a block-centred
// steady-state model, an entry of zeros in a general finite-difference one.
void flowBudgetStorage(const FlowLayers& flow, Model& model, WorkArray& X, Units& units,
                       FlowBudgetStyle style = FlowBudgetStyle::BlockCentred);

// Budget term of the flow between constant-head cells and the rest of the model; an entry of
// zeros when there is no constant-head cell.
void flowBudgetConstantHead(const FlowLayers& flow, Model& model, WorkArray& X, Units& units,
                            FlowBudgetStyle style = FlowBudgetStyle::BlockCentred);

// Saves the flow across the right (1), front (2) or lower (3) faces of every cell when
// cell-by-cell flows are saved in this step; otherwise does nothing.
void flowBudgetFaces(const FlowLayers& flow, Model& model, WorkArray& X, Units& units,
                     std::int32_t direction, FlowBudgetStyle style = FlowBudgetStyle::BlockCentred);

// The flow layers' records of the flow-transport link file, in their order: the flows across
// the right ("QXX"), front ("QYY") and lower ("QZZ") faces where the grid has such faces,
// storage ("STO") in transient runs only, and the flow out of every constant-head cell
// ("CNH", a count of 0 and no entries when there is none). Uses BUFF as scratch.
void flowLink(const FlowLayers& flow, const Model& model, WorkArray& X, Units& units);

} // namespace keldran
