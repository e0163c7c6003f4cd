// A hand-built model for the boundary package tests: a grid, the basic arrays a boundary
// package touches, a listing file, the package's input file and a cell-by-cell file.
#pragma once

#include "core/model.hpp"
#include "core/workarray.hpp"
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
template <class... Parts> std::string cat(const Parts&... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}

// Fields right-justified in 10 columns, as fixed-format input has them.
inline std::string f10(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) {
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

  void input(Slot slot, const std::string& text, bool freeFormat = false, int unit = kInputUnit) {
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

inline std::int32_t intAt(const std::vector<std::uint8_t>& record, std::size_t offset) {
  std::int32_t v;
  std::memcpy(&v, record.data() + offset, 4);
  return v;
}
inline float floatAt(const std::vector<std::uint8_t>& record, std::size_t offset) {
  float v;
  std::memcpy(&v, record.data() + offset, 4);
  return v;
}
inline std::string textAt(const std::vector<std::uint8_t>& record, std::size_t offset,
                          std::size_t n) {
  return {reinterpret_cast<const char*>(record.data() + offset), n};
}

// The data of every framed binary record of a file's bytes, in order.
inline std::vector<std::vector<std::uint8_t>>
binaryRecords(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> records;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t h = (bytes[at] & 3u) + 1;
    std::uint64_t marker = 0;
    for (std::size_t b = 0; b < h && at + b < bytes.size(); ++b)
      marker |= static_cast<std::uint64_t>(bytes[at + b]) << (8 * b);
    const auto length = static_cast<std::size_t>(marker >> 2);
    const std::size_t total = length + h;
    const std::size_t t = total < 64 ? 1 : total < 16384 ? 2 : total < 4194304 ? 3 : 4;
    if (at + h + length > bytes.size())
      break;
    records.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + h),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + h + length));
    at += h + length + t;
  }
  return records;
}

// One term line of a printed budget, (1X,3X,A16,' =',A17,6X,A16,' =',A17): the label and
// the rate (the second number); false for any other line.
struct BudgetLine {
  std::string label;
  double rate = 0;
};
inline bool parseBudgetLine(const std::string& line, BudgetLine& out) {
  if (line.size() != 80 || line.compare(0, 4, "    ") != 0 || line.compare(20, 2, " =") != 0 ||
      line.compare(61, 2, " =") != 0 || line.compare(4, 16, line, 45, 16) != 0)
    return false;
  out.label = line.substr(4, 16);
  out.rate = std::stod(line.substr(63, 17));
  return true;
}

// The two percent discrepancies of every printed budget, from
// (1X/1X,'PERCENT DISCREPANCY =',F15.2,5X,'PERCENT DISCREPANCY =',F15.2///).
inline std::vector<std::pair<double, double>> percentDiscrepancies(const std::string& listing) {
  std::vector<std::pair<double, double>> found;
  for (const std::string& line : splitLines(listing))
    if (line.size() >= 78 && line.compare(0, 22, " PERCENT DISCREPANCY =") == 0)
      found.emplace_back(std::stod(line.substr(22, 15)), std::stod(line.substr(63, 15)));
  return found;
}

// The lines of a listing that start with `prefix`.
inline std::vector<std::string> linesStartingWith(const std::string& text,
                                                  const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : splitLines(text))
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line);
  return found;
}

} // namespace keldran::testing
