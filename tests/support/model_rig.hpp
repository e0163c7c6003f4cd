// A model for the package and solver tests: a grid whose basic arrays are reserved by the
// basic package's own allocate step, a listing file, package input files and a cell-by-cell
// file, in a scratch folder; the tests then run one phase at a time on hand-set arrays.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/package.hpp"
#include "core/workarray.hpp"
#include "driver/registry.hpp"
#include "tests/support/testing.hpp"
#include "util/units.hpp"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace keldran::testing {

// The units of a rig's files.
inline constexpr int kListUnit = 6;
inline constexpr int kInputUnit = 11;
inline constexpr int kCbcUnit = 40;

// Usage: ModelRig r(layers, rows, columns); r.input(Slot::WEL, text); r.reserveBasic();
// xxxAllocate(...); r.allocate(); then the package's phases on r.model, r.flow and r.X.
// grid() does the first and the third step at once, for tests without a package input.
struct ModelRig {
  static constexpr int kListUnit = testing::kListUnit;
  static constexpr int kInputUnit = testing::kInputUnit;
  static constexpr int kCbcUnit = testing::kCbcUnit;
  // The basic package's record of options is read from this unit, then it is closed.
  static constexpr int kBasUnit = 95;

  TempDir dir;
  Units units;
  Model model;
  FlowLayers flow;
  WorkArray X;

  // A listing file only; the grid comes with grid() or the constructor below.
  ModelRig();
  // The grid (the basic arrays are not reserved yet: see reserveBasic), step 1 of period 1
  // with DELT, the period time and the total time 1.
  ModelRig(std::int32_t layers, std::int32_t rows, std::int32_t columns);

  // Sets the grid and reserves the basic arrays (BUFF shares RHS unless `iapart` is set, as
  // in a deck without the option).
  void grid(std::int32_t layers, std::int32_t rows, std::int32_t columns, std::int32_t iapart = 0);

  // Reserves the basic arrays in X with the basic package's allocate step (which also
  // writes its heading and reservation lines to the listing). IAPART gives BUFF a block of
  // its own (the default here, so that a budget's cell-by-cell scratch never overwrites the
  // RHS a test checks); ISTRT keeps the starting heads.
  void reserveBasic(std::int32_t iapart = 1, std::int32_t istrt = 0);

  // Writes a package input file and gives it `unit` in the unit table; `freeFormat` is the
  // basic package's FREE option.
  void input(Slot slot, const std::string& text, bool freeFormat = false, int unit = kInputUnit);

  // Calls a package's allocate procedure (`allocate()`, which may return void) as a run does:
  // what it changes in the run is applied and, unless it cancelled itself, the lines of its
  // reservation follow it in the listing. A cancelled package is no longer active.
  template <class F> void allocatePackage(Slot slot, F&& allocate) {
    const std::int64_t start = X.xNext;
    RunChange change;
    if constexpr (std::is_void_v<decltype(allocate())>)
      allocate();
    else
      change = allocate();
    applyRunChange(model, slot, change);
    if (!change.cancelled)
      reportPackageReservation(*packageRow(slot), units, model, X, start);
  }

  // Opens the cell-by-cell file on kCbcUnit.
  void openCbc();

  // Allocates X and puts every basic array in a plain state: every cell active at head 0,
  // no conductance, hcof, RHS and BUFF 0, unit cell widths.
  void allocate();

  std::size_t cell(std::int32_t k, std::int32_t i, std::int32_t j) const {
    return static_cast<std::size_t>((k * model.numRows + i) * model.numCols + j);
  }
  IntView ibound() { return X.intView(model.locIBOUND, model.numCells); }
  DoubleView headNew() { return X.doubleView(model.locHeadNew, model.numCells); }
  RealView headOld() { return X.realView(model.locHeadOld, model.numCells); }
  RealView condRow() { return X.realView(model.locCondRow, model.numCells); }
  RealView condCol() { return X.realView(model.locCondCol, model.numCells); }
  RealView condVert() {
    return X.realView(model.locCondVert, layerCells() * (model.numLayers - 1));
  }
  RealView hcof() { return X.realView(model.locHcof, model.numCells); }
  RealView rhs() { return X.realView(model.locRHS, model.numCells); }
  RealView buff() { return X.realView(model.locBUFF, model.numCells); }
  RealView DELR() { return X.realView(model.locDELR, model.numCols); }
  RealView DELC() { return X.realView(model.locDELC, model.numRows); }
  void setHead(std::size_t cell, double h) { headNew().set(cell, h); }
  std::int64_t layerCells() const {
    return static_cast<std::int64_t>(model.numRows) * model.numCols;
  }

  // The listing file as written so far.
  std::string listing();

  // Every framed record of the cell-by-cell file, in order (the file is closed first).
  std::vector<std::vector<std::uint8_t>> cbcRecords();

private:
  static std::string formatField(std::int32_t value); // right-justified in 10 columns
};

} // namespace keldran::testing
