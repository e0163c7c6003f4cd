// The volumetric budget table: the one entry point through which every package reports the
// flows of its terms at the end of a time step.
#include "core/budget_table.hpp"

#include "util/stop.hpp"

#include <string>

namespace keldran {

namespace {

BudgetEntry& nextEntry(Model& model, std::string_view label) {
  // The packages' terms are fixed by the program (at most a few per package), so running
  // past the table is a programming mistake, never an input error.
  if (model.termCount < 1 || model.termCount > kBudgetEntries)
    unreachable("more budget terms than the budget table holds");
  BudgetEntry& e = model.budgetTable[static_cast<std::size_t>(model.termCount - 1)];
  e.label = std::string(label.substr(0, 16));
  e.label.resize(16, ' ');
  ++model.termCount;
  return e;
}

} // namespace

void addBudgetEntry(Model& model, std::string_view label, float rateIn, float rateOut) {
  BudgetEntry& e = nextEntry(model, label);
  e.rateIn = rateIn;
  e.rateOut = rateOut;
  e.cumulativeIn += rateIn * model.DELT;
  e.cumulativeOut += rateOut * model.DELT;
}

void addBudgetVolumes(Model& model, std::string_view label, float volumeIn, float volumeOut) {
  BudgetEntry& e = nextEntry(model, label);
  e.rateIn = volumeIn / model.DELT;
  e.rateOut = volumeOut / model.DELT;
  e.cumulativeIn += volumeIn;
  e.cumulativeOut += volumeOut;
}

} // namespace keldran
