// Whole model decks for the flow-package and solver tests: a small grid with fixed heads on
// two sides, written with either flow package and any solver, run by the program itself;
// the heads of the last saved step and the rates of the last printed budget come back.
#pragma once

#include "tests/support/testing.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace keldran::testing {

// One array record of values in free form, 9 digits so that every 32-bit value reads back
// as the same number; each row of `perRow` values on a line of its own (a free-form array
// reads each row from a new line).
template <class T> std::string freeValues(const std::vector<T>& values, std::size_t perRow = 0) {
  std::ostringstream s;
  s << (std::is_integral_v<T> ? "INTERNAL 1 (FREE) -1\n" : "INTERNAL 1.0 (FREE) -1\n");
  s.precision(9);
  for (std::size_t n = 0; n < values.size(); ++n)
    s << values[n] << (perRow != 0 && (n + 1) % perRow == 0 ? '\n' : ' ');
  if (perRow == 0 || values.size() % perRow != 0)
    s << '\n';
  return s.str();
}

// The files of one run: the basic package's (grid, cell status, starting heads, periods),
// the flow package's, the solver's and optional stress packages', with output control that
// saves the heads and prints the budget at the last step.
struct RunDeck {
  std::int32_t nl = 1, nr = 1, nc = 1;
  std::vector<int> ibound;        // nl * nr * nc
  std::vector<double> startHeads; // nl * nr * nc
  std::string periods = "       1.0         1       1.0\n";
  std::int32_t numPeriods = 1;
  std::int32_t lastSteps = 1; // steps of the last period
  int iapart = 0;
  std::string flowKey = "BCF"; // or "GFD"
  std::string flow;
  std::string solverKey = "PCG";
  std::string solver =
      "        50        50         1\n    1.0E-6    1.0E-2       1.0         1       999         2       1.0\n";
  std::string wel;      // a well package input, when not empty
  std::string ocExtra;  // further output-control lines for the last step
  std::string ocHeader; // output-control option lines before the period blocks
  std::string names;    // further name-file lines

  // Runs the deck in `dir`; returns the exit status and leaves the listing in model.lst.
  int run(TempDir& dir, std::string* console = nullptr) const {
    std::string nam = "LIST 6 model.lst\nBAS 1 model.bas\n" + flowKey + " 11 model.flow\n" +
                      solverKey + " 19 model.solver\nOC 22 model.oc\nDATA(BINARY) 30 heads.bin\n";
    if (!wel.empty())
      nam += "WEL 12 model.wel\n";
    nam += names;
    writeFile(dir.file("model.nam"), nam);
    char dims[64];
    std::snprintf(dims, sizeof dims, "%10d%10d%10d%10d%10d\n", nl, nr, nc, numPeriods, 4);
    char parts[32];
    std::snprintf(parts, sizeof parts, "%10d%10d\n", iapart, 0);
    std::string bas = std::string("Test model\nwritten by the flow tests\n") + dims + "\n" + parts;
    const std::size_t layer = static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc);
    for (std::int32_t k = 0; k < nl; ++k)
      bas += freeValues(
          std::vector<int>(ibound.begin() + static_cast<std::ptrdiff_t>(k * layer),
                           ibound.begin() + static_cast<std::ptrdiff_t>((k + 1) * layer)),
          static_cast<std::size_t>(nc));
    bas += "   -999.99\n";
    for (std::int32_t k = 0; k < nl; ++k)
      bas += freeValues(
          std::vector<double>(startHeads.begin() + static_cast<std::ptrdiff_t>(k * layer),
                              startHeads.begin() + static_cast<std::ptrdiff_t>((k + 1) * layer)),
          static_cast<std::size_t>(nc));
    bas += periods;
    writeFile(dir.file("model.bas"), bas);
    writeFile(dir.file("model.flow"), flow);
    writeFile(dir.file("model.solver"), solver);
    if (!wel.empty())
      writeFile(dir.file("model.wel"), wel);
    writeFile(dir.file("model.oc"),
              "HEAD SAVE UNIT 30\n" + ocHeader + "PERIOD " + std::to_string(numPeriods) + " STEP " +
                  std::to_string(lastSteps) + "\n SAVE HEAD\n PRINT BUDGET\n" + ocExtra);
    std::string out;
    const int status = runKeldran(dir.path().string(), "model.nam", "", &out);
    if (console != nullptr)
      *console = out;
    return status;
  }
};

// Every layer's heads of the last step saved in a binary head file, layer after layer.
inline std::vector<float> savedHeads(const std::string& path, std::int32_t layers) {
  const auto records = binaryRecords(readBytes(path));
  std::vector<float> heads;
  const std::size_t dataRecords = records.size() / 2;
  if (dataRecords < static_cast<std::size_t>(layers))
    return heads;
  for (std::size_t r = dataRecords - static_cast<std::size_t>(layers); r < dataRecords; ++r) {
    const auto& data = records[2 * r + 1];
    const std::size_t at = heads.size();
    heads.resize(at + data.size() / 4);
    std::memcpy(heads.data() + at, data.data(), data.size());
  }
  return heads;
}

// The term lines of every budget printed in a listing, in order.
inline std::vector<BudgetLine> budgetLines(const std::string& listing) {
  std::vector<BudgetLine> lines;
  for (const std::string& text : splitLines(listing)) {
    BudgetLine b;
    if (parseBudgetLine(text, b))
      lines.push_back(b);
  }
  return lines;
}

// The largest difference between two head sets, and its cell.
inline double worstDifference(const std::vector<float>& a, const std::vector<float>& b,
                              std::size_t* cell = nullptr) {
  double worst = a.size() == b.size() ? 0.0 : HUGE_VAL;
  for (std::size_t n = 0; n < a.size() && n < b.size(); ++n) {
    const double d = std::fabs(static_cast<double>(a[n]) - static_cast<double>(b[n]));
    if (d > worst) {
      worst = d;
      if (cell != nullptr)
        *cell = n;
    }
  }
  return worst;
}

} // namespace keldran::testing
