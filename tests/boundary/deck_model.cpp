// A small whole model for the boundary tests, written as a deck and run through the program.
#include "tests/boundary/deck_model.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace keldran::testing {

// A line break follows every numCols-th value, so six values with numCols 3 make two lines of
// three. numCols must not be 0 when there are values, because it is the divisor of the remainder.
std::string freeArray(const std::vector<double>& values, std::int32_t numCols) {
  std::ostringstream s;
  // Nine significant digits are enough to tell any two floats apart.
  s.precision(9);
  s << "INTERNAL 1 (FREE) -1\n";
  for (std::size_t n = 0; n < values.size(); ++n)
    s << values[n] << ((n + 1) % static_cast<std::size_t>(numCols) == 0 ? "\n" : " ");
  return s.str();
}

namespace {

// A one-dimensional array: CONSTANT when empty, else INTERNAL.
std::string widths(const std::vector<double>& values) {
  if (values.empty())
    return "CONSTANT 10\n";
  return freeArray(values, static_cast<std::int32_t>(values.size()));
}

} // namespace

// Writes every input file before the program starts, then reads back the listing and the saved
// heads. The save vectors are appended to, not cleared, while head() counts from their start, so
// use a fresh DeckModel for each run.
void DeckModel::run(TempDir& dir, bool expectSuccess) {
  const std::size_t layerCells = static_cast<std::size_t>(rows * cols);
  std::string nam =
      "LIST 6 m.lst\nBAS 1 m.bas\nBCF 11 m.bcf\nSIP 19 m.sip\nOC 22 m.oc\nDATA(BINARY) 30 m.hds\n";
  for (const Package& p : packages) {
    // Type and unit together name the file, so CHD on unit 12 becomes m.CHD12 and two packages of
    // one type on different units don't overwrite each other.
    const std::string file = "m." + p.type + std::to_string(p.unit);
    nam += p.type + " " + std::to_string(p.unit) + " " + file + "\n";
    writeFile(dir.file(file), p.text);
  }
  writeFile(dir.file("m.nam"), nam);

  std::string bas = "Boundary test model\nwritten by the test\n" +
                    f10({std::to_string(layers), std::to_string(rows), std::to_string(cols),
                         std::to_string(periods.size()), "4"}) +
                    "\n\n" + f10({"0", "0"}) + "\n";
  for (std::int32_t k = 0; k < layers; ++k) {
    if (ibound.empty()) {
      bas += "CONSTANT 1\n";
      continue;
    }
    // ibound runs layer by layer: with 11 cells a layer, k = 1 takes entries 11 to 21.
    std::vector<double> slice(ibound.begin() + static_cast<std::ptrdiff_t>(k * layerCells),
                              ibound.begin() + static_cast<std::ptrdiff_t>((k + 1) * layerCells));
    bas += freeArray(slice, cols);
  }
  bas += "   -999.99\n";
  for (std::int32_t k = 0; k < layers; ++k) {
    if (start.empty()) {
      bas += "CONSTANT 0\n";
      continue;
    }
    std::vector<double> slice(start.begin() + static_cast<std::ptrdiff_t>(k * layerCells),
                              start.begin() + static_cast<std::ptrdiff_t>((k + 1) * layerCells));
    bas += freeArray(slice, cols);
  }
  for (const std::string& p : periods)
    bas += p + "\n";
  writeFile(dir.file("m.bas"), bas);

  std::string bcf = f10({transient ? "0" : "1", "0"}) + "\n";
  for (std::int32_t k = 0; k < layers; ++k) {
    char code[4];
    // The codes are joined without a separator, so the width of 2 keeps them in columns: codes 0
    // and 1 give " 0 1".
    std::snprintf(code, sizeof code, "%2d",
                  layerCodes.empty() ? 0 : layerCodes[static_cast<std::size_t>(k)]);
    bcf += code;
  }
  bcf += "\nCONSTANT 1.0\n" + widths(delr) + widths(delc);
  for (std::int32_t k = 0; k < layers; ++k) {
    // Once any text is given it replaces the defaults of all layers, so layerArrays needs one
    // entry per layer.
    if (!layerArrays.empty()) {
      bcf += layerArrays[static_cast<std::size_t>(k)];
      continue;
    }
    if (transient)
      bcf += "CONSTANT 0.001\n";
    bcf += "CONSTANT 100\n";
    // Leakance links a layer to the one below, so the bottom layer gets none.
    if (k + 1 < layers)
      bcf += "CONSTANT 0.01\n";
  }
  writeFile(dir.file("m.bcf"), bcf);
  // Pads hclose on the left to ten columns: "1.0E-7" gets four blanks. It must not exceed ten
  // characters, since the unsigned pad count would wrap around.
  writeFile(dir.file("m.sip"),
            cat("       900         5\n       1.0", std::string(10 - hclose.size(), ' '), hclose,
                "         1       0.0         0\n"));
  std::string ocText = oc;
  if (ocText.empty()) {
    ocText = "HEAD SAVE UNIT 30\n";
    for (std::size_t p = 0; p < periods.size(); ++p) {
      // The step count is the second ten-column field of the period line; stoi skips its leading
      // blanks.
      const int steps = std::stoi(periods[p].substr(10, 10));
      for (int s = 1; s <= steps; ++s)
        ocText += "PERIOD " + std::to_string(p + 1) + " STEP " + std::to_string(s) +
                  "\n SAVE HEAD\n PRINT BUDGET\n";
    }
  }
  writeFile(dir.file("m.oc"), ocText);

  status = runKeldran(dir.path().string(), "m.nam", "", &console);
  listing = readFile(dir.file("m.lst"));
  // The check doesn't end the run, and the listing is read first so that a failure can show its
  // last 4000 characters.
  if (expectSuccess) {
    EXPECT_EQ(status, 0) << console
                         << listing.substr(listing.size() > 4000 ? listing.size() - 4000 : 0);
  }
  for (const SavedArray& a : savedArrays(dir.file("m.hds"))) {
    saves.push_back(a.values);
    saveTimes.push_back(static_cast<double>(a.totalTime));
    saveLayers.push_back(a.layer);
  }
}

double DeckModel::head(std::size_t step, std::int32_t layer, std::int32_t row,
                       std::int32_t col) const {
  // With two layers, step 1 and layer 2 pick save 1 x 2 + 1 = 3. A step that was not saved throws
  // std::out_of_range.
  const std::vector<float>& h =
      saves.at(step * static_cast<std::size_t>(layers) + static_cast<std::size_t>(layer - 1));
  return static_cast<double>(h.at(static_cast<std::size_t>((row - 1) * cols + (col - 1))));
}

double printedRate(const std::string& listing, const std::string& label, bool in,
                   std::size_t index) {
  std::size_t seen = 0;
  for (const std::string& line : splitLines(listing)) {
    BudgetLine b;
    if (!parseBudgetLine(line, b) || b.label != label)
      continue;
    // The label stands twice per budget: the inflow line, then the outflow line.
    const std::size_t budget = seen / 2;
    // Only lines with the wanted label are counted: the fourth match has seen = 3, the outflow of
    // budget 1.
    const bool isIn = seen % 2 == 0;
    ++seen;
    if (budget == index && isIn == in)
      return b.rate;
  }
  return std::nan("");
}

} // namespace keldran::testing
