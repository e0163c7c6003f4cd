// A small whole model for the boundary tests: one or more layers of block-centred flow
// with SIP, written as a deck in a scratch folder, run through the program, and read back
// as the heads of every saved step and the listing.
#pragma once

#include "tests/support/testing.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace keldran::testing {

struct DeckModel {
  std::int32_t layers = 1;
  std::int32_t rows = 1;
  std::int32_t cols = 1;
  std::vector<double> delr;  // one per column; empty: 10 everywhere
  std::vector<double> delc;  // one per row; empty: 10 everywhere
  std::vector<int> ibound;   // every layer; empty: all active
  std::vector<double> start; // every layer; empty: all 0
  bool transient = false;
  // The BCF layer codes and the arrays of each layer, from "PRIMARY STORAGE COEF" on, as
  // the package reads them; empty: confined layers of transmissivity 100 (and leakance 0.01
  // between layers, storage 0.001 when transient).
  std::vector<int> layerCodes;
  std::vector<std::string> layerArrays;
  std::vector<std::string> periods = {"       1.0         1       1.0"};
  struct Package {
    std::string type;
    int unit;
    std::string text;
  };
  std::vector<Package> packages;
  std::string oc; // empty: save heads and print the budget in every step
  std::string hclose = "1.0E-7";

  // Filled by run().
  int status = -1;
  std::vector<std::vector<float>> saves; // every saved head array (one per layer), in order
  std::vector<double> saveTimes;         // their total times
  std::vector<std::int32_t> saveLayers;  // their layers
  std::string listing;
  std::string console;

  // Writes the deck into `dir` and runs it; `expectSuccess` checks status 0.
  void run(TempDir& dir, bool expectSuccess = true);

  // The head of (layer, row, column), 1-based, in save s of the layer (the layers of one
  // step are saved one after the other).
  double head(std::size_t step, std::int32_t layer, std::int32_t row, std::int32_t col) const;
  std::size_t steps() const { return saves.size() / static_cast<std::size_t>(layers); }
};

// An INTERNAL (FREE) array with these values, one row per line.
std::string freeArray(const std::vector<double>& values, std::int32_t numCols);

// The rate of a budget term in the printed budget of step `index` (0-based, in listing
// order): the inflow (`in`) or the outflow; NaN when the label is missing.
double printedRate(const std::string& listing, const std::string& label, bool in,
                   std::size_t index = 0);

} // namespace keldran::testing
