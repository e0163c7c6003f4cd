// The budget table file: the volumetric budget of every time step as one row of a CSV file,
// for plotting and checking budgets without reading the listing.
#pragma once

#include "core/model.hpp"

#include <fstream>
#include <string>
#include <vector>

namespace keldran {

class Units;

// The file and the terms its header row named.
struct BudgetCsv {
  std::string path;
  std::ofstream out;
  std::vector<std::string> labels; // the terms' labels without their blanks
  bool started = false;            // the header row is written
};

// The file name of the table: the listing's name with ".budget.csv" for its extension.
std::string budgetCsvPath(const std::string& listingName);

// Opens the file, emptying it; one that cannot be opened writes a message on the listing and
// stops with status 1.
void openBudgetCsv(BudgetCsv& csv, const std::string& path, Units& units, const Model& model);

// Writes the row of the step just budgeted, with the header row before the first: period,
// step, DELT, periodTime, totalTime, converged (1 or 0), then each term's rate in, rate out,
// cumulative volume in and out under its label, then the totals, the two differences (in
// minus out) and the two percent discrepancies, every number in the digits that read back as
// the 32-bit value the listing prints. A write that fails stops as opening does.
void writeBudgetRow(BudgetCsv& csv, Units& units, const Model& model);

} // namespace keldran
