// The work array: reservations, their report lines, and the one allocation of a run.
#include "basic/bas.hpp"
#include "core/model.hpp"
#include "core/workarray.hpp"
#include "tests/driver/deck.hpp"
#include "util/format.hpp"
#include "util/units.hpp"

#include <cmath>

namespace keldran::testing {
namespace {

// Checks how the work array hands out cells and what the listing says about them. A reservation
// moves the counter xNext, which starts at 1, and returns the first cell of the new array as its
// locator; one later allocate call turns the reserved total into the pool that typed views
// address. reserveBasic drives this through the basic package and keeps model, array, listing and
// outcome together for its tests, while the WorkArray tests call the array directly. The last
// tests give reportReservation fixed counters and compare the listing text exactly.
constexpr int kListUnit = 6;
constexpr int kBasUnit = 1;

// Runs the basic package's allocate step for a grid, with record 5 holding IAPART and ISTRT.
struct Reserved {
  Model model;
  WorkArray X;
  std::string listing;
  Outcome outcome;
};

// The grid is put straight into the model, so record 5 is the only input line in bas.dat. With
// allocate set, the pool is requested in the same run, after the reservations; a stop there is
// caught by runWithUnits, so the listing is still read and returned.
void reserveBasic(Reserved& r, std::int32_t layers, std::int32_t rows, std::int32_t cols,
                  const std::string& record5, bool allocate = false) {
  Deck deck;
  deck.write("bas.dat", record5 + "\n");
  r.model.numLayers = layers;
  r.model.numRows = rows;
  r.model.numCols = cols;
  // The product is formed in 32 bits. The largest grid used here, 1 x 10000 x 12500 = 125000000
  // cells, still fits.
  r.model.numCells = layers * rows * cols;
  r.model.listUnit = kListUnit;
  r.model.basUnit = kBasUnit;
  r.outcome = runWithUnits([&](Units& units) {
    units.open(kListUnit, deck.path("out.lst"));
    units.open(kBasUnit, deck.path("bas.dat"));
    basAllocate(r.model, r.X, units);
    if (allocate)
      r.X.allocate(units);
  });
  // Read only after runWithUnits has closed the units, so the listing is complete, and before the
  // local deck goes out of scope.
  r.listing = deck.read("out.lst");
}

TEST(BasicReservation, FollowsTheFixedOrderWithAndWithoutTheOptionalArrays) {
  // 2 layers x 3 rows x 4 columns: n = 24, one layer of cells = 12.
  // 2n headNew + 6n + condVert 12 + DELR 4 + DELC 3 + IOFLG 8 = 48 + 144 + 27 = 219 cells;
  // a separate BUFF and the kept starting heads add n each.
  const struct {
    const char* record5;
    std::int64_t cells;
    // 181 is also the locator of RHS: with a first field of 0, BUFF shares the cells of RHS. With
    // 1 it gets its own cells 220..243, directly after IOFLG in 212..219.
    std::int32_t locBUFF;
    // The next free cell after IOFLG, or after BUFF when that has its own cells: 220 or 244. With
    // a second field of 1, STRT fills the 24 cells from there, for example 244..267 in the last
    // case.
    std::int32_t locSTRT;
    const char* ownLine;
  } cases[] = {
      {"         0         0", 219, 181, 220, "        219 ELEMENTS IN X ARRAY ARE USED BY BAS"},
      {"         1         0", 243, 220, 244, "        243 ELEMENTS IN X ARRAY ARE USED BY BAS"},
      {"         0         1", 243, 181, 220, "        243 ELEMENTS IN X ARRAY ARE USED BY BAS"},
      {"         1         1", 267, 220, 244, "        267 ELEMENTS IN X ARRAY ARE USED BY BAS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record5);
    Reserved r;
    reserveBasic(r, 2, 3, 4, c.record5);
    ASSERT_EQ(r.outcome.status, 0) << r.outcome.console << r.listing;
    // xNext names the next free cell, counted from 1, so the number of cells used is one less.
    EXPECT_EQ(r.X.xNext - 1, c.cells);
    EXPECT_EQ(r.model.locHeadNew, 1);
    // headNew holds 24 values of two cells each, cells 1..48, which puts the next array at 49; the
    // one-cell arrays after it advance by 24.
    EXPECT_EQ(r.model.locHeadOld, 49);
    EXPECT_EQ(r.model.locIBOUND, 73);
    EXPECT_EQ(r.model.locCondRow, 97);
    EXPECT_EQ(r.model.locCondCol, 121);
    EXPECT_EQ(r.model.locCondVert, 145);
    // condVert lies between layers and so takes (2 - 1) x 12 = 12 cells, 145..156, not 24.
    EXPECT_EQ(r.model.locHcof, 157);
    EXPECT_EQ(r.model.locRHS, 181);
    EXPECT_EQ(r.model.locDELR, 205);
    EXPECT_EQ(r.model.locDELC, 209);
    EXPECT_EQ(r.model.locIOFLG, 212);
    EXPECT_EQ(r.model.locBUFF, c.locBUFF);
    EXPECT_EQ(r.model.locSTRT, c.locSTRT); // set even when STRT takes no cells
    expectLinesInOrder(r.listing,
                       {c.ownLine, formatRecord("(1X,I10,' ELEMENTS OF X ARRAY USED OUT OF ',I10)",
                                                c.cells, std::int64_t{999999999})});
  }
}

TEST(BasicReservation, OneLayerGivesCondVertNoCellsAndHcofItsLocator) {
  Reserved r;
  reserveBasic(r, 1, 2, 3, "         0         0");
  ASSERT_EQ(r.outcome.status, 0) << r.outcome.console;
  // With one layer condVert needs 6 x 0 = 0 cells, so the counter does not move and both locators
  // are 1 + 12 + 4 x 6 = 37.
  EXPECT_EQ(r.model.locCondVert, r.model.locHcof);
  // n = 6: 8n + DELR 3 + DELC 2 + IOFLG 4 = 57.
  EXPECT_EQ(r.X.xNext - 1, 57);
}

TEST(BasicReservation, BeyondTheLimitPrintsTheLimitLineAndTheAllocationFails) {
  // 1 x 10000 x 12500: n = 125000000, 8n + DELR 12500 + DELC 10000 + IOFLG 4 = 1000022504.
  Reserved r;
  reserveBasic(r, 1, 10000, 12500, "         0         0", /*allocate=*/true);
  // The limit line alone does not end a run; the package report test below expects status 0 with
  // it. The stop belongs to the allocation, which is why this case asks for it.
  EXPECT_EQ(r.outcome.status, 1);
  expectLinesInOrder(r.listing, {" 1000022504 ELEMENTS IN X ARRAY ARE USED BY BAS",
                                 " 1000022504 ELEMENTS OF X ARRAY USED OUT OF  999999999",
                                 "    ***X ARRAY MUST BE DIMENSIONED LARGER***"});
  expectLinesInOrder(r.outcome.console, {"STOP.  NOT ENOUGH MEMORY"});
  EXPECT_EQ(r.X.cellCount(), 0);
}

TEST(WorkArrayAllocation, MemoryThatCannotBeHadStops) {
  WorkArray X;
  X.reserve(100);
  // The switch stays on until it is turned off, so it must be reset before another test allocates.
  // runWithUnits catches the stop, so the reset below is reached, and the checks wait until after
  // it.
  failPoolMemoryForTest(true);
  const Outcome r = runWithUnits([&](Units& units) { X.allocate(units); });
  failPoolMemoryForTest(false);
  EXPECT_EQ(r.status, 1);
  expectLinesInOrder(r.console, {"STOP.  NOT ENOUGH MEMORY"});
}

TEST(WorkArrayAllocation, ViewsAddressTheirOwnCells) {
  WorkArray X;
  const std::int32_t locHead = X.reserve(2 * 3);   // 64-bit, three values: cells 1..6
  const std::int32_t locReal = X.reserve(2);       // cells 7..8
  // This single cell shifts the next array to cell 10, byte 36. Without it the array would start
  // at cell 9, byte 32, and the unaligned path would go untested.
  X.reserve(1);                                    // cell 9
  const std::int32_t locDouble = X.reserve(2 * 2); // cells 10..13: bytes 36..51, not 8-aligned
  EXPECT_EQ(locReal, 7);
  EXPECT_EQ(locDouble, 10);
  // Allocation comes after the last reservation because the pool is sized from the counter: 6 + 2
  // + 1 + 4 = 13 cells.
  ASSERT_EQ(runWithUnits([&](Units& units) { X.allocate(units); }).status, 0);
  EXPECT_EQ(X.cellCount(), 13);

  // The view length counts values, not cells: 3 doubles cover the 6 reserved cells.
  DoubleView head = X.doubleView(locHead, 3);
  ASSERT_NE(head.alignedData(), nullptr); // the first array of the pool is 8-byte aligned
  RealView real = X.realView(locReal, 2);
  DoubleView unaligned = X.doubleView(locDouble, 2);
  // A null pointer tells the caller that the doubles cannot be addressed directly and must go
  // through get and set.
  EXPECT_EQ(unaligned.alignedData(), nullptr);
  for (std::size_t i = 0; i < 3; ++i)
    head.set(i, 1.5 + static_cast<double>(i));
  real[0] = 7.0f;
  real[1] = 8.0f;
  unaligned.set(0, -2.25);
  // 1.0e300 is beyond the range of a 32-bit real, so it survives only if all eight bytes are
  // stored and read back.
  unaligned.set(1, 1.0e300);
  // Read back after the neighbouring arrays were written, so overlapping views would show up here.
  // The value is 1.5 + 2.
  EXPECT_EQ(head.get(2), 3.5);
  EXPECT_EQ(real[0], 7.0f);
  EXPECT_EQ(unaligned.get(0), -2.25);
  EXPECT_EQ(unaligned.get(1), 1.0e300);
  // Cells are 4 bytes: element i of a 32-bit array with locator L is cell L + i.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(real.data()) -
                reinterpret_cast<std::uint8_t*>(X.intView(1, 1).data()),
            4 * (locReal - 1));
  X.release();
  EXPECT_EQ(X.cellCount(), 0);
  // Release also rewinds the counter, so new reservations start again at cell 1 and earlier
  // locators no longer apply.
  EXPECT_EQ(X.xNext, 1);
}

TEST(WorkArrayAllocation, TheFreshPoolHoldsNaN) {
  WorkArray X;
  // Moves the tested array to cell 2, so its doubles start at byte 4, off the 8-byte boundary.
  X.reserve(1);
  const std::int32_t loc = X.reserve(4);
  ASSERT_EQ(runWithUnits([&](Units& units) { X.allocate(units); }).status, 0);
  EXPECT_TRUE(std::isnan(X.realView(loc, 4)[0]));
  EXPECT_TRUE(std::isnan(X.doubleView(loc, 2).get(1))); // also across an odd cell boundary
  // The fill has to read as NaN both as 32-bit and as 64-bit reals, and this pins its integer
  // value too. An integer array read before it is set shows this number instead of a plausible
  // zero.
  EXPECT_EQ(X.intView(loc, 4)[3], 2146936229);
}

} // namespace
} // namespace keldran::testing
