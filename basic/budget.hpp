// The printed volumetric budget and the time summary of the end-of-step report.
#pragma once

#include "core/model.hpp"

#include <string_view>

namespace keldran {

class Units;

// The sums over the budget entries of one step, summed in entry order in 32 bits as the
// listing prints them, and their differences and percent discrepancies (of the mean of in
// and out; 0 when nothing moved).
struct BudgetTotals {
  float volumeIn = 0.0f, volumeOut = 0.0f, rateIn = 0.0f, rateOut = 0.0f;
  float volumeDifference = 0.0f, rateDifference = 0.0f;
  float volumePercent = 0.0f, ratePercent = 0.0f;
};
BudgetTotals budgetTotals(const Model& model);

// Prints the budget of entries 1..termCount-1; prints nothing (and returns false) when there
// is none.
bool printBudget(Units& units, const Model& model);

// Prints the step length and the elapsed times in the model's time unit and in seconds,
// minutes, hours, days and years.
void timeSummary(Units& units, const Model& model);

} // namespace keldran
