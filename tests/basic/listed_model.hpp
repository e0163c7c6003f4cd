// A model of the output tests: a grid with a listing file in a scratch folder and the work
// array X, which each test reserves and allocates as its phase needs.
#pragma once

#include "core/model.hpp"
#include "core/workarray.hpp"
#include "tests/support/testing.hpp"
#include "util/units.hpp"

#include <cstdint>
#include <string>

namespace keldran::testing {

struct ListedModel {
  TempDir dir;
  Units units;
  Model model;
  WorkArray X;

  ListedModel(int listUnit, std::int32_t layers, std::int32_t rows, std::int32_t cols,
              std::int32_t istrt, std::int32_t crossSection) {
    units.open(listUnit, dir.file("list.txt"));
    units.setMessageUnit(listUnit);
    model.listUnit = listUnit;
    model.numLayers = layers;
    model.numRows = rows;
    model.numCols = cols;
    model.numCells = layers * rows * cols;
    model.ISTRT = istrt;
    model.crossSection = crossSection;
  }
  // The listing file as written so far.
  std::string text() {
    units.flush(model.listUnit);
    return readFile(dir.file("list.txt"));
  }
};

} // namespace keldran::testing
