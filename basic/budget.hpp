// The printed volumetric budget and the time summary of the end-of-step report.
#pragma once

#include "core/model.hpp"

#include <string_view>

namespace keldran {

class Units;

// Prints the budget of entries 1..termCount-1; prints nothing (and returns false) when there
// is none.
bool printBudget(Units& units, const Model& model);

// Prints the step length and the elapsed times in the model's time unit and in seconds,
// minutes, hours, days and years.
void timeSummary(Units& units, const Model& model);

} // namespace keldran
