// The work array X: one allocation per run, and the report lines of every package's reservation.
#include "core/workarray.hpp"

#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace keldran {
namespace {

// Manages the storage behind X in two stages: packages first claim cells by moving a counter, and
// only then is one block obtained for all of them. Each package calls reserve and then
// reportReservation, which prints its lines and logs its request; allocate follows once the last
// claim is made, and release readies the object for another run. Locators stay valid as plain
// 1-based numbers between the stages, but views need the block to exist. The two test settings and
// the request log belong to the process, not to one WorkArray.
bool failPoolMemory = false;
std::int64_t poolMemoryCap = -1; // bytes; negative: none

// The cells each package of the run has reserved, as its report lines counted them: when
// the pool cannot be had, the message names the package that asked for the most.
struct PackageRequest {
  std::string key;
  std::int64_t cells = 0;
};
// A static inside the function is built on first use, so the list exists whenever it is asked for.
// Callers get a reference and change the one shared list.
std::vector<PackageRequest>& packageRequests() {
  static std::vector<PackageRequest> requests;
  return requests;
}

std::string largestRequestText() {
  const PackageRequest* largest = nullptr;
  // The strict comparison keeps the earliest of equal requests: with 500, 800 and 800 cells the
  // second package is named.
  for (const PackageRequest& r : packageRequests())
    if (largest == nullptr || r.cells > largest->cells)
      largest = &r;
  // With nothing logged the result is empty, and the console line that allocate builds ends after
  // its cell size.
  if (largest == nullptr)
    return "";
  return "; " + largest->key + " ASKS FOR THE MOST, " + std::to_string(largest->cells) + " CELLS";
}

} // namespace

std::uint8_t* obtainPoolMemory(std::int64_t bytes) {
  // A negative size is turned away before the cast below, which would make it a huge unsigned
  // number. The cap itself is still allowed: with a cap of 400 bytes, 400 passes and 404 is
  // refused.
  if (failPoolMemory || bytes < 0 || (poolMemoryCap >= 0 && bytes > poolMemoryCap))
    return nullptr;
  // The nothrow form returns nullptr instead of throwing, so allocate can print its own message. A
  // request for 0 bytes still yields a non-null pointer, which keeps nullptr as the sign of
  // failure. The caller owns the block.
  return new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)];
}

void failPoolMemoryForTest(bool fail) {
  failPoolMemory = fail;
}

void capPoolMemoryForTest(std::int64_t bytes) {
  poolMemoryCap = bytes;
}

std::int32_t WorkArray::reserve(std::int64_t cells) {
  // Tested before the counter moves, because a counter at 1 is the only sign that a new run has
  // begun.
  if (xNext == 1)
    packageRequests().clear();
  const std::int64_t loc = xNext;
  // From a counter of 1, reserving 10 cells returns 1 and leaves 11; reserving 5 more returns 11
  // and leaves 16.
  xNext += cells;
  // Only the locator is narrowed. The counter keeps the full 64-bit total, so allocate can still
  // tell that the pool is past its limit.
  return static_cast<std::int32_t>(loc);
}

void WorkArray::allocate(Units& units) {
  const std::int64_t cells = xNext - 1;
  // Locators are 32-bit and the limit is what every package was told, so a pool beyond it
  // (or a negative one from a grid with no cells) is never attempted.
  std::uint8_t* memory = (cells < 0 || cells > cellLimit) ? nullptr : obtainPoolMemory(4 * cells);
  if (memory == nullptr) {
    units.beginStopMessage();
    units.writeLine(kConsoleUnit, "STOP.  NOT ENOUGH MEMORY");
    units.writeLine(kConsoleUnit, " THE WORK ARRAY NEEDS " + std::to_string(cells) +
                                      " CELLS OF 4 BYTES" + largestRequestText());
    if (cells > cellLimit)
      units.writeLine(kConsoleUnit,
                      " THAT IS MORE THAN ITS LIMIT OF " + std::to_string(cellLimit) + " CELLS");
    stopRun();
  }
  pool_.reset(memory);
  cells_ = cells;
  for (std::int64_t c = 0; c < cells; ++c)
    std::memcpy(memory + 4 * c, &kUnwrittenCell, 4);
}

void WorkArray::release() {
  // Views made from the block must not be used after this. The cell limit is left as it was set.
  pool_.reset();
  cells_ = 0;
  xNext = 1;
}

void reportReservation(Units& units, int listUnit, std::string_view key,
                       const ReservationLines& lines, std::int64_t start, std::int64_t xNext,
                       std::int64_t limit) {
  packageRequests().push_back({std::string(key), xNext - start});
  writeRecord(units, listUnit, lines.own, xNext - start);
  writeRecord(units, listUnit, lines.used, xNext - 1, limit);
  if (limit < xNext - 1)
    writeRecord(units, listUnit, lines.limit);
}

} // namespace keldran
