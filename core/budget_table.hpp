// The volumetric budget table: the one entry point through which every package reports the
// flows of its terms at the end of a time step.
#pragma once

#include "core/model.hpp"

#include <string_view>

namespace keldran {

// Starts the budget of a time step: the first package's term goes into entry 1.
inline void startBudget(Model& model) {
  model.termCount = 1;
}

// Fills the entry at termCount with this step's rates (outflow as a positive magnitude),
// adds rate x DELT to the cumulative volumes, sets the 16-character label and advances
// termCount. Every package budget procedure calls it once per term.
void addBudgetEntry(Model& model, std::string_view label, float rateIn, float rateOut);

// As addBudgetEntry, from the volumes that moved in this step: the rates are the volumes over
// DELT and the cumulative volumes grow by the volumes themselves.
void addBudgetVolumes(Model& model, std::string_view label, float volumeIn, float volumeOut);

} // namespace keldran
