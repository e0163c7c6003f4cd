// The volumetric budget table: the one place where every package reports its flows.
#pragma once

#include "driver/model.hpp"

#include <string_view>

namespace keldran {

class Units;

// Fills the entry at termCount with this step's rates (outflow as a positive magnitude),
// adds rate x DELT to the cumulative volumes, sets the 16-character label and advances
// termCount. Every package budget procedure calls it once per term.
void addBudgetEntry(Model& model, std::string_view label, float rateIn, float rateOut);

// Prints the budget of entries 1..termCount-1; prints nothing (and returns false) when there
// is none.
bool printBudget(Units& units, const Model& model);

// Prints the step length and the elapsed times in the model's time unit and in seconds,
// minutes, hours, days and years.
void timeSummary(Units& units, const Model& model);

} // namespace keldran
