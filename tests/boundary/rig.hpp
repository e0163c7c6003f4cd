// A hand-built model for the boundary package tests: a grid, the basic arrays a boundary
// package touches, a listing file, the package's input file and a cell-by-cell file.
#pragma once

#include "driver/model.hpp"
#include "driver/workarray.hpp"
#include "tests/support/testing.hpp"
#include "util/binary.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace keldran::testing {

inline constexpr int kListUnit = 6;
inline constexpr int kInputUnit = 11;
inline constexpr int kCbcUnit = 40;
inline constexpr int kReadBackUnit = 41;

// The parts one after the other (the compiler's false alarm on literal + temporary string
// concatenation makes this the safe spelling).
template <class... Parts> std::string cat(const Parts &...parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}

// Fields right-justified in 10 columns, as fixed-format input has them.
inline std::string f10(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string &f : fields) {
    line.append(f.size() < 10 ? 10 - f.size() : 0, ' ');
    line.append(f);
  }
  return line;
}

// Usage: Rig r(layers, rows, columns); r.input(Slot::WEL, text); r.reserveBasic();
// xxxAllocate(...); r.allocate(); then stress period, formulate and budget on r.model/r.X.
struct Rig {
  TempDir dir;
  Units units;
  Model model;
  WorkArray X;

  Rig(std::int32_t layers, std::int32_t rows, std::int32_t columns) {
    model.numLayers = layers;
    model.numRows = rows;
    model.numCols = columns;
    model.numCells = layers * rows * columns;
    model.listUnit = kListUnit;
    units.open(kListUnit, dir.file("list.txt"));
    units.setMessageUnit(kListUnit);
    model.periodIndex = 1;
    model.stepIndex = 1;
    model.DELT = 1.0f;
    model.periodTime = 1.0f;
    model.totalTime = 1.0f;
  }

  void input(Slot slot, const std::string &text, bool freeFormat = false, int unit = kInputUnit) {
    const std::string name =
        unit == kInputUnit ? "input.txt" : "input" + std::to_string(unit) + ".txt";
    writeFile(dir.file(name), text);
    units.open(unit, dir.file(name));
    model.unitTable[static_cast<std::size_t>(slot)] = unit;
    model.freeFormat = freeFormat ? 1 : 0;
  }

  void openCbc() { units.open(kCbcUnit, dir.file("cbc.bin"), FileForm::Unformatted); }

  // The basic arrays in the order the basic package reserves them (BUFF of its own).
  void reserveBasic() {
    const std::int64_t n = model.numCells;
    model.locHeadNew = X.reserve(2 * n);
    model.locHeadOld = X.reserve(n);
    model.locIBOUND = X.reserve(n);
    model.locHcof = X.reserve(n);
    model.locRHS = X.reserve(n);
    model.locBUFF = X.reserve(n);
    model.locDELR = X.reserve(model.numCols);
    model.locDELC = X.reserve(model.numRows);
  }

  // Allocates X and starts every cell active at head 0 with unit cell sizes.
  void allocate() {
    X.allocate(units);
    std::ranges::fill(ibound(), 1);
    std::ranges::fill(hcof(), 0.0f);
    std::ranges::fill(rhs(), 0.0f);
    std::ranges::fill(buff(), 0.0f);
    std::ranges::fill(X.realView(model.locDELR, model.numCols), 1.0f);
    std::ranges::fill(X.realView(model.locDELC, model.numRows), 1.0f);
    for (std::int32_t c = 0; c < model.numCells; ++c)
      setHead(c, 0.0);
  }

  IntView ibound() { return X.intView(model.locIBOUND, model.numCells); }
  RealView hcof() { return X.realView(model.locHcof, model.numCells); }
  RealView rhs() { return X.realView(model.locRHS, model.numCells); }
  RealView buff() { return X.realView(model.locBUFF, model.numCells); }
  RealView delr() { return X.realView(model.locDELR, model.numCols); }
  RealView delc() { return X.realView(model.locDELC, model.numRows); }
  void setHead(std::int32_t cell, double h) {
    X.doubleView(model.locHeadNew, model.numCells).set(static_cast<std::size_t>(cell), h);
  }

  std::string listing() {
    units.flush(kListUnit);
    return readFile(dir.file("list.txt"));
  }

  // Every framed record of the cell-by-cell file, in order.
  std::vector<std::vector<std::uint8_t>> cbcRecords() {
    units.close(kCbcUnit);
    std::vector<std::vector<std::uint8_t>> records;
    if (!units.openExisting(kReadBackUnit, dir.file("cbc.bin"), FileForm::Unformatted))
      return records;
    std::vector<std::uint8_t> data;
    while (readBinaryRecord(units, kReadBackUnit, data))
      records.push_back(data);
    units.close(kReadBackUnit);
    return records;
  }
};

inline std::int32_t intAt(const std::vector<std::uint8_t> &record, std::size_t offset) {
  std::int32_t v;
  std::memcpy(&v, record.data() + offset, 4);
  return v;
}
inline float floatAt(const std::vector<std::uint8_t> &record, std::size_t offset) {
  float v;
  std::memcpy(&v, record.data() + offset, 4);
  return v;
}
inline std::string textAt(const std::vector<std::uint8_t> &record, std::size_t offset,
                          std::size_t n) {
  return {reinterpret_cast<const char *>(record.data() + offset), n};
}

// The lines of a listing that start with `prefix`.
inline std::vector<std::string> linesStartingWith(const std::string &text,
                                                  const std::string &prefix) {
  std::vector<std::string> found;
  for (const std::string &line : splitLines(text))
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line);
  return found;
}

} // namespace keldran::testing
