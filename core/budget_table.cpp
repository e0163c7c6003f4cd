// The volumetric budget table: the one entry point through which every package reports the
// flows of its terms at the end of a time step.
#include "core/budget_table.hpp"

#include "util/stop.hpp"

#include <string>

namespace keldran {

namespace {

void fillEntry(Model& model, std::string_view label, float rateIn, float rateOut,
               float volumeIn, float volumeOut) {
  // The packages' terms are fixed by the program (at most a few per package), so running
  // past the table is a programming mistake, never an input error.
  if (model.termCount < 1 || model.termCount > kBudgetEntries)
    unreachable("more budget terms than the budget table holds");
  BudgetEntry& e = model.budgetTable[static_cast<std::size_t>(model.termCount - 1)];
  e.rateIn = rateIn;
  e.rateOut = rateOut;
  e.cumulativeIn += volumeIn;
  e.cumulativeOut += volumeOut;
  e.label = std::string(label.substr(0, 16));
  e.label.resize(16, ' ');
  ++model.termCount;
}

} // namespace

void addBudgetEntry(Model& model, std::string_view label, float rateIn, float rateOut) {
  fillEntry(model, label, rateIn, rateOut, rateIn * model.DELT, rateOut * model.DELT);
}

void addBudgetVolumes(Model& model, std::string_view label, float volumeIn, float volumeOut) {
  fillEntry(model, label, volumeIn / model.DELT, volumeOut / model.DELT, volumeIn, volumeOut);
}

} // namespace keldran
