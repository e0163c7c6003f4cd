// The work array X: one pool of 4-byte cells holding every array of every package.
#pragma once

#include "util/format.hpp"
#include "util/unwritten.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace keldran {

class Units;

using RealView = std::span<float>;
using IntView = std::span<std::int32_t>;

// 64-bit reals at any 4-byte boundary of X: values are copied in and out, never read
// through a cast pointer.
class DoubleView {
public:
  DoubleView() = default;
  DoubleView(std::uint8_t* base, std::size_t size) : base_(base), size_(size) {}
  double get(std::size_t i) const {
    double v;
    std::memcpy(&v, base_ + 8 * i, 8);
    return v;
  }
  void set(std::size_t i, double v) { std::memcpy(base_ + 8 * i, &v, 8); }
  std::size_t size() const { return size_; }
  // The values as a plain array when they happen to be 8-byte aligned (headNew always is),
  // else nullptr; the solvers use it for speed.
  double* alignedData() const {
    return reinterpret_cast<std::uintptr_t>(base_) % alignof(double) == 0
               ? reinterpret_cast<double*>(base_)
               : nullptr;
  }

private:
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
};

class WorkArray {
public:
  // Size limit handed to every allocate procedure.
  static constexpr std::int64_t xLimit = 999999999;

  // Next free cell (1-based); 1 at the start of every run.
  std::int64_t xNext = 1;

  // Reserves `cells` cells and returns the locator of the first. The first reservation
  // of a run (at cell 1) also forgets the packages' requests of an earlier run.
  std::int32_t reserve(std::int64_t cells);

  // Largest pool the allocation accepts; xLimit unless a test sets a smaller one.
  std::int64_t cellLimit = xLimit;

  // Obtains xNext - 1 cells at once (a pool beyond cellLimit is never attempted). Failure
  // writes "STOP.  NOT ENOUGH MEMORY" to the console and stops. The pool is filled with
  // the unwritten mark (a NaN), so an array read before it is written shows up.
  void allocate(Units& units);
  // Frees the pool; the next run reserves from cell 1 again.
  void release();
  std::int64_t cellCount() const { return cells_; }

  RealView realView(std::int32_t loc, std::int64_t n) {
    return {reinterpret_cast<float*>(cellAddress(loc)), static_cast<std::size_t>(n)};
  }
  IntView intView(std::int32_t loc, std::int64_t n) {
    return {reinterpret_cast<std::int32_t*>(cellAddress(loc)), static_cast<std::size_t>(n)};
  }
  DoubleView doubleView(std::int32_t loc, std::int64_t n) {
    return {cellAddress(loc), static_cast<std::size_t>(n)};
  }

private:
  std::uint8_t* cellAddress(std::int32_t loc) {
    return pool_.get() + 4 * (static_cast<std::int64_t>(loc) - 1);
  }
  std::unique_ptr<std::uint8_t[]> pool_;
  std::int64_t cells_ = 0;
};

// The one place the pool's memory comes from: nullptr when it cannot be had.
std::uint8_t* obtainPoolMemory(std::int64_t bytes);
// Makes every later obtainPoolMemory fail (true) or behave normally again (false): for the
// out-of-memory tests.
void failPoolMemoryForTest(bool fail);
// Makes every later obtainPoolMemory of more than `bytes` fail (negative: no cap): for the
// fuzz targets, which must not spend their memory on one pool.
void capPoolMemoryForTest(std::int64_t bytes);

// The report lines of one package's reservation, as the package has always printed them.
struct ReservationLines {
  Format own;   // the package's own cells
  Format used;  // the cells used so far out of the limit
  Format limit; // printed when the pool is past the limit
};

// Prints the report lines of a reservation: the package's own cells (xNext - start), the
// cells used so far (xNext - 1) out of `limit`, and the limit line when the pool is past it.
// `key` names the package in the message when the pool cannot be had.
void reportReservation(Units& units, int listUnit, std::string_view key,
                       const ReservationLines& lines, std::int64_t start, std::int64_t xNext,
                       std::int64_t limit);

} // namespace keldran
