// The budget table file: the volumetric budget of every time step as one row of a CSV file,
// for plotting and checking budgets without reading the listing.
#include "basic/budget_csv.hpp"

#include "basic/budget.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

#include <cassert>
#include <filesystem>

namespace keldran {
namespace {

// The columns of one term, in the order of each row.
const char* const kTermColumns[] = {" RATE IN", " RATE OUT", " CUMULATIVE IN", " CUMULATIVE OUT"};

// A field of a CSV row: quoted when it holds a comma or a quote, the quotes doubled.
std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"") == std::string_view::npos)
    return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"')
      quoted += '"';
  }
  return quoted + '"';
}

std::string headerRow(const std::vector<std::string>& labels) {
  std::string row = "period,step,DELT,periodTime,totalTime,converged";
  for (const std::string& label : labels)
    for (const char* column : kTermColumns) {
      row += ',';
      row += csvField(label + column);
    }
  return row + ",TOTAL RATE IN,TOTAL RATE OUT,TOTAL CUMULATIVE IN,TOTAL CUMULATIVE OUT"
               ",RATE IN - OUT,CUMULATIVE IN - OUT"
               ",RATE PERCENT DISCREPANCY,CUMULATIVE PERCENT DISCREPANCY\n";
}

std::vector<std::string> termLabels(const Model& model) {
  std::vector<std::string> labels;
  for (std::int32_t n = 0; n < model.termCount - 1; ++n)
    labels.emplace_back(trimBoth(model.budgetTable[static_cast<std::size_t>(n)].label));
  return labels;
}

[[noreturn]] void cannotWrite(Units& units, const Model& model, const std::string& path) {
  units.beginStopMessage();
  units.writeLine(model.listUnit, " CANNOT WRITE THE BUDGET TABLE FILE " + path);
  stopRun(kExitError);
}

} // namespace

std::string budgetCsvPath(const std::string& listingName) {
  std::filesystem::path path(listingName);
  path.replace_extension(".budget.csv");
  return path.string();
}

void openBudgetCsv(BudgetCsv& csv, const std::string& path, Units& units, const Model& model) {
  csv.path = path;
  // A file that the run reads is never cut, whatever writes it.
  if (const std::string use = units.inputUseOfPath(path); !use.empty()) {
    units.beginStopMessage();
    units.writeLine(model.listUnit, " THE BUDGET TABLE FILE \"" + path + "\" IS READ AS " + use);
    units.writeLine(model.listUnit,
                    " A FILE THAT THE RUN READS IS NEVER WRITTEN; RENAME THE LISTING "
                    "OR THAT FILE");
    stopRun(kExitError);
  }
  csv.out.open(path, std::ios::binary | std::ios::trunc);
  if (!csv.out)
    cannotWrite(units, model, path);
}

void writeBudgetRow(BudgetCsv& csv, Units& units, const Model& model) {
  if (!csv.started) {
    csv.started = true;
    csv.labels = termLabels(model);
    csv.out << headerRow(csv.labels);
  }
  // The packages report the same terms in the same order every step.
  assert(csv.labels == termLabels(model) && "the budget terms changed between steps");
  std::string row = std::to_string(model.periodIndex);
  row.append(",").append(std::to_string(model.stepIndex));
  for (const float v : {model.DELT, model.periodTime, model.totalTime})
    row.append(",").append(exactNumberText(v));
  row.append(model.converged == 1 ? ",1" : ",0");
  for (std::int32_t n = 0; n < model.termCount - 1; ++n) {
    const BudgetEntry& e = model.budgetTable[static_cast<std::size_t>(n)];
    for (const float v : {e.rateIn, e.rateOut, e.cumulativeIn, e.cumulativeOut})
      row.append(",").append(exactNumberText(v));
  }
  const BudgetTotals t = budgetTotals(model);
  for (const float v : {t.rateIn, t.rateOut, t.volumeIn, t.volumeOut, t.rateDifference,
                        t.volumeDifference, t.ratePercent, t.volumePercent})
    row.append(",").append(exactNumberText(v));
  csv.out << row << '\n';
  csv.out.flush();
  if (!csv.out)
    cannotWrite(units, model, csv.path);
}

} // namespace keldran
