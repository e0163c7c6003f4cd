// A model without the basic package's input: the grid, the basic arrays and one listing
// file, so that BCF and SIP phases can be run one at a time on hand-set arrays.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/workarray.hpp"
#include "tests/support/testing.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace keldran::testing {

class FlowFixture {
public:
  static constexpr int kListUnit = 6;
  TempDir dir;
  Units units;
  Model model;
  FlowLayers flow;
  WorkArray X;

  FlowFixture() {
    units.open(kListUnit, dir.file("listing.txt"));
    units.setMessageUnit(kListUnit);
    model.listUnit = kListUnit;
  }

  // The grid and the basic arrays, reserved in the basic package's order.
  void grid(std::int32_t nl, std::int32_t nr, std::int32_t nc, std::int32_t iapart = 0) {
    model.numLayers = nl, model.numRows = nr, model.numCols = nc;
    model.numCells = nl * nr * nc;
    model.IAPART = iapart;
    const std::int64_t n = model.numCells;
    model.locHeadNew = X.reserve(2 * n);
    model.locHeadOld = X.reserve(n);
    model.locIBOUND = X.reserve(n);
    model.locCondRow = X.reserve(n);
    model.locCondCol = X.reserve(n);
    model.locCondVert = X.reserve(static_cast<std::int64_t>(nr) * nc * (nl - 1));
    model.locHcof = X.reserve(n);
    model.locRHS = X.reserve(n);
    model.locBUFF = model.locRHS;
    model.locDELR = X.reserve(nc);
    model.locDELC = X.reserve(nr);
    model.locIOFLG = X.reserve(4 * nl);
    if (iapart != 0)
      model.locBUFF = X.reserve(n);
    model.locSTRT = X.reserve(0);
  }

  // Writes a package input file and gives it `unit` in the unit table.
  void input(Slot slot, int unit, const std::string& text) {
    const std::string path = dir.file("input" + std::to_string(unit) + ".dat");
    writeFile(path, text);
    units.open(unit, path);
    model.unitTable[static_cast<std::size_t>(slot)] = unit;
  }

  // Allocates X and sets every basic array to a plain state: active cells, head 0, no
  // conductance, unit widths.
  void allocate() {
    X.allocate(units);
    const std::int64_t n = model.numCells;
    for (auto& v : ibound())
      v = 1;
    for (std::int64_t i = 0; i < n; ++i)
      headNew().set(static_cast<std::size_t>(i), 0.0);
    for (auto* a : {&model.locHeadOld, &model.locCondRow, &model.locCondCol, &model.locHcof,
                    &model.locRHS, &model.locBUFF})
      for (auto& v : X.realView(*a, n))
        v = 0.0f;
    for (auto& v : condVert())
      v = 0.0f;
    for (auto& v : X.realView(model.locDELR, model.numCols))
      v = 1.0f;
    for (auto& v : X.realView(model.locDELC, model.numRows))
      v = 1.0f;
  }

  std::size_t cell(std::int32_t k, std::int32_t i, std::int32_t j) const {
    return static_cast<std::size_t>((k * model.numRows + i) * model.numCols + j);
  }
  IntView ibound() { return X.intView(model.locIBOUND, model.numCells); }
  DoubleView headNew() { return X.doubleView(model.locHeadNew, model.numCells); }
  RealView headOld() { return X.realView(model.locHeadOld, model.numCells); }
  RealView condRow() { return X.realView(model.locCondRow, model.numCells); }
  RealView condCol() { return X.realView(model.locCondCol, model.numCells); }
  RealView condVert() {
    return X.realView(model.locCondVert, static_cast<std::int64_t>(model.numRows) * model.numCols *
                                             (model.numLayers - 1));
  }
  RealView hcof() { return X.realView(model.locHcof, model.numCells); }
  RealView rhs() { return X.realView(model.locRHS, model.numCells); }
  RealView DELR() { return X.realView(model.locDELR, model.numCols); }
  RealView DELC() { return X.realView(model.locDELC, model.numRows); }

  std::string listing() {
    units.flush(kListUnit);
    return readFile(dir.file("listing.txt"));
  }

  // The exit status of the stop that `work` ends in, or -1 when it returns.
  static int stopStatus(const std::function<void()>& work) {
    try {
      work();
    } catch (const Stop& stop) {
      return stop.status;
    }
    return -1;
  }
};

// The line that a listing record writes: blanks then text, spelled out by column counts.
inline std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

} // namespace keldran::testing
