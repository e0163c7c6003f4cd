// Small whole-model decks for the aquitard tests: one row of cells in a few confined layers,
// written into a scratch folder and run by the program itself.
#pragma once

#include "tests/support/testing.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace keldran::testing {

// An INTERNAL (FREE) array of one row, values written so that a 32-bit real reads back as
// the same number.
inline std::string freeRow(const std::vector<double>& values) {
  std::ostringstream s;
  s.precision(9);
  s << "INTERNAL 1 (FREE) -1\n";
  for (std::size_t n = 0; n < values.size(); ++n)
    s << values[n] << (n + 1 == values.size() ? "\n" : " ");
  return s.str();
}

inline std::string constant(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "CONSTANT %.9g\n", value);
  return text;
}

// One period's record of the basic package: length, steps, multiplier.
inline std::string period(double length, int steps, double multiplier) {
  char text[64];
  std::snprintf(text, sizeof text, "%10.4f%10d%10.6f\n", length, steps, multiplier);
  return text;
}

// A deck of `layers` confined layers of one row of `columns` cells (time in days). The test
// fills the per-layer arrays and the package files; run() writes the name file and runs it.
struct RowDeck {
  std::int32_t layers = 1;
  std::int32_t columns = 1;
  double delr = 10.0, delc = 10.0;
  std::vector<std::vector<int>> ibound;   // per layer
  std::vector<std::vector<double>> start; // per layer
  std::vector<double> storage;            // per layer, storage coefficient
  std::vector<double> transmissivity;     // per layer
  std::vector<double> leakance;           // per layer but the last
  std::vector<std::string> periods;       // period() records
  std::vector<int> stepsPerPeriod;
  std::string hclose = "1.0E-9";
  // Extra files: name-file line ("WEL 12 m.wel") and contents by file name.
  std::vector<std::string> nameLines;
  std::map<std::string, std::string> files;

  std::string listing;
  std::string console;
  int status = -1;

  // Output control that saves heads on unit 30, prints the budget and saves cell-by-cell
  // flows in every step.
  std::string everyStepOc() const {
    std::string oc = "HEAD SAVE UNIT 30\n";
    for (std::size_t p = 0; p < stepsPerPeriod.size(); ++p)
      for (int s = 1; s <= stepsPerPeriod[p]; ++s)
        oc += "PERIOD " + std::to_string(p + 1) + " STEP " + std::to_string(s) +
              "\n SAVE HEAD\n PRINT BUDGET\n SAVE BUDGET\n";
    return oc;
  }

  void run(const TempDir& dir) {
    std::string nam = "LIST 6 m.lst\nBAS 1 m.bas\nBCF 11 m.bcf\nSIP 19 m.sip\nOC 22 m.oc\n"
                      "DATA(BINARY) 30 m.hds\n";
    for (const std::string& line : nameLines)
      nam += line + "\n";
    writeFile(dir.file("m.nam"), nam);

    std::string bas = "Aquitard test deck\none row of confined cells\n" +
                      f10({std::to_string(layers), "1", std::to_string(columns),
                           std::to_string(periods.size()), "4"}) +
                      "\n\n" + f10({"0", "0"}) + "\n";
    for (const auto& layer : ibound) {
      bas += "INTERNAL 1 (FREE) -1\n";
      for (std::size_t n = 0; n < layer.size(); ++n)
        bas += std::to_string(layer[n]) + (n + 1 == layer.size() ? "\n" : " ");
    }
    bas += "   -999.99\n";
    for (const auto& layer : start)
      bas += freeRow(layer);
    for (const std::string& p : periods)
      bas += p;
    writeFile(dir.file("m.bas"), bas);

    std::string bcf = f10({"0", "0"}) + "\n";
    for (std::int32_t k = 0; k < layers; ++k)
      bcf += " 0"; // confined layers
    bcf += cat(std::string("\n"), constant(1.0), constant(delr), constant(delc));
    for (std::int32_t k = 0; k < layers; ++k) {
      bcf += constant(storage[static_cast<std::size_t>(k)]);
      bcf += constant(transmissivity[static_cast<std::size_t>(k)]);
      if (k + 1 < layers)
        bcf += constant(leakance[static_cast<std::size_t>(k)]);
    }
    writeFile(dir.file("m.bcf"), bcf);
    writeFile(dir.file("m.sip"),
              cat("       900         5\n       1.0", std::string(10 - hclose.size(), ' '), hclose,
                  "         1       0.0         0\n"));
    if (files.find("m.oc") == files.end())
      writeFile(dir.file("m.oc"), everyStepOc());
    for (const auto& [name, text] : files)
      writeFile(dir.file(name), text);

    status = runKeldran(dir.path().string(), "m.nam", "", &console);
    listing = readFile(dir.file("m.lst"));
  }
};

// The framed records of a binary output file.
inline std::vector<std::vector<std::uint8_t>> recordsOf(const TempDir& dir,
                                                        const std::string& name) {
  return binaryRecords(readBytes(dir.file(name)));
}

// The values of the array record that follows each header record whose 16-character text is
// `label` (saved arrays and full cell-by-cell records both put it right after two integers).
inline std::vector<std::vector<float>>
arraysLabelled(const std::vector<std::vector<std::uint8_t>>& records, const std::string& label,
               std::size_t labelOffset) {
  std::vector<std::vector<float>> found;
  for (std::size_t r = 0; r + 1 < records.size(); ++r) {
    if (records[r].size() < labelOffset + 16 || textAt(records[r], labelOffset, 16) != label)
      continue;
    const auto& data = records[r + 1];
    std::vector<float> values(data.size() / 4);
    std::memcpy(values.data(), data.data(), data.size());
    found.push_back(values);
  }
  return found;
}

} // namespace keldran::testing
