// The storage terms that a flow package adds to the cell equations in every iteration, from
// the storage capacities it keeps in the flow layers.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/workarray.hpp"

namespace keldran {

// Adds to hcof and RHS of every variable-head cell the water released from or taken into
// storage over the time step DELT: confined storage in proportion to the head change, and in
// a layer of type 2 or 3 the confined capacity above the top and the drained one below it,
// chosen apart for the old and the new head. Transient models only; the caller checks.
void addFlowStorageTerms(const FlowLayers& flow, const Model& model, WorkArray& X);

} // namespace keldran
