// Reservoirs: stages over the shared period span, leakage of flooded columns for each of the
// three connection options, the budget entry, the stage-volume table and the input checks.
#include "basic/bas.hpp"
#include "boundary/res.hpp"
#include "tests/support/model_rig.hpp"

#include <gtest/gtest.h>

namespace keldran {
namespace {

using testing::f10;
using testing::ModelRig;

// Two layers of one row of 4 columns, each column 2 x 3 (area 6). One reservoir over every
// column; land surfaces 10, 8, 6, 4; bed conductivity 0.5 and thickness 2, so every bed
// conductance is 2 x 0.5 x 3 / 2 = 1.5 and the bed bottoms are 8, 6, 4, 2. The stage rises
// from 7 to 9 over a period of two steps.
std::string resDeck(int option, const std::string& thickness = "CONSTANT 2",
                    const std::string& layers = "INTERNAL 1 (FREE) -1\n1 1 2 2") {
  std::string deck = f10({"1", "0", std::to_string(option), "0", "2"}) + "\n" + "CONSTANT 1\n" +
                     (option == 2 ? layers + "\n" : "") +
                     "INTERNAL 1 (FREE) -1\n10 8 6 4\nCONSTANT 0.5\n" + thickness + "\n" +
                     f10({"7", "9"}) + "\n";
  return deck;
}

struct ResRig {
  ModelRig r{2, 1, 4};
  ResPackage res;
  explicit ResRig(const std::string& text) {
    r.input(Slot::RES, text);
    r.reserveBasic();
    r.allocatePackage(Slot::RES, [&] { return resAllocate(res, r.model, r.X, r.units); });
    r.allocate();
    std::ranges::fill(r.DELR(), 2.0f);
    std::ranges::fill(r.DELC(), 3.0f);
  }
  void startPeriod() {
    r.model.periodIndex = 1;
    r.model.numSteps = 2;
    r.model.DELT = 1.0f;
    r.model.TSMULT = 1.0f;
    r.model.periodTime = 0.0f;
    r.model.totalTime = 0.0f;
    applyRunChange(r.model, Slot::RES, resStressPeriod(res, r.model, r.X, r.units));
  }
  void advance(std::int32_t step) {
    r.model.stepIndex = step;
    basAdvance(r.model, r.X);
    resAdvance(res, r.model, r.X, r.units);
  }
  float stage() { return r.X.realView(res.locReservoirStage, 1)[0]; }
};

// The define record's echo for each option. Reserved: 4 arrays of the 4 columns (5 with the
// layer array of option 2) and 3 values per reservoir.
TEST(Reservoirs, DefineRecordEcho) {
  const struct {
    int option, cbc, print, points;
    std::vector<std::string> lines;
  } cases[] = {
      {1,
       0,
       0,
       0,
       {" OPTION 1 -- RESERVOIR CONNECTED TO TOP LAYER",
        "  Table of reservoir areas and volumes will not be calculated.",
        "       19 ELEMENTS IN X ARRAY ARE USED FOR RESERVOIRS"}},
      {2,
       40,
       1,
       3,
       {" CELL-BY-CELL FLOWS WILL BE RECORDED ON UNIT 40",
        " OPTION 2 -- RESERVOIR CONNECTED TO ONE SPECIFIED NODE IN EACH VERTICAL COLUMN",
        " RESERVOIR HEADS, AREAS, AND VOLUMES WILL BE PRINTED EACH TIME STEP",
        "    3 points will be used in constructing table of reservoir areas and volumes.",
        "       23 ELEMENTS IN X ARRAY ARE USED FOR RESERVOIRS"}},
      {3,
       0,
       0,
       1,
       {" OPTION 3 -- RESERVOIR CONNECTED TO HIGHEST ACTIVE NODE IN EACH VERTICAL COLUMN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    ModelRig r(2, 1, 4);
    r.input(Slot::RES, f10({"1", std::to_string(c.cbc), std::to_string(c.option),
                            std::to_string(c.print), std::to_string(c.points)}) +
                           "\n");
    r.reserveBasic();
    ResPackage res;
    r.allocatePackage(Slot::RES, [&] { return resAllocate(res, r.model, r.X, r.units); });
    std::vector<std::string> expected = {
        "0RES1 -- RESERVOIR PACKAGE, VERSION 1, 1/15/95 INPUT READ FROM UNIT 11",
        " TOTAL NUMBER OF RESERVOIRS:   1"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    testing::expectLinesInOrder(r.listing(), expected);
  }
}

TEST(Reservoirs, StageRampsOverThePeriodSpan) {
  ResRig t(resDeck(1));
  t.startPeriod();
  EXPECT_EQ(t.r.model.periodSpan, 2.0f);
  t.advance(1);
  EXPECT_EQ(t.stage(), 8.0f);
  t.advance(2);
  EXPECT_EQ(t.stage(), 9.0f);
}

// At stage 8 only columns 3 and 4 (land 6 and 4) are flooded; column 2's land equals the
// stage. Leakage = 1.5 x (8 - max(h, bed bottom)): through the head while it is above the
// bed bottom (hcof -1.5, RHS -1.5 x 8), fixed below it (RHS -1.5 x (8 - bottom)).
TEST(Reservoirs, FloodedColumnsLeakIntoTheirConnectedCells) {
  const struct {
    const char* name;
    int option;
    std::vector<double> heads; // layer 1 then layer 2
    std::vector<int> iboundAfterReading;
    std::vector<float> hcof, rhs;
    float rateIn;
  } cases[] = {
      // Column 3: h 5 above bottom 4, Q = 4.5; column 4: h 1 below bottom 2, Q = 1.5 x 6 = 9.
      {"layer 1",
       1,
       {0, 0, 5, 1, 0, 0, 0, 0},
       {1, 1, 1, 1, 1, 1, 1, 1},
       {0, 0, -1.5f, 0, 0, 0, 0, 0},
       {0, 0, -12, -9, 0, 0, 0, 0},
       13.5f},
      // Columns 3 and 4 go to layer 2: h 3 below bottom 4 gives 6; h 7 above 2 gives 1.5.
      {"named layer",
       2,
       {0, 0, 0, 0, 0, 0, 3, 7},
       {1, 1, 1, 1, 1, 1, 1, 1},
       {0, 0, 0, 0, 0, 0, 0, -1.5f},
       {0, 0, 0, 0, 0, 0, -6, -12},
       7.5f},
      // Column 3's top cell has gone dry, so layer 2 takes it (h 3: Q = 6); column 4's top
      // cell is fixed, which shuts the column off.
      {"highest active",
       3,
       {0, 0, 0, 0, 0, 0, 3, 7},
       {1, 1, 0, -1, 1, 1, 1, 1},
       {0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, -6, 0},
       6.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResRig t(resDeck(c.option));
    t.startPeriod();
    for (std::size_t n = 0; n < 8; ++n) {
      t.r.ibound()[n] = c.iboundAfterReading[n];
      t.r.setHead(n, c.heads[n]);
    }
    t.advance(1);
    resFormulate(t.res, t.r.model, t.r.X);
    for (std::size_t n = 0; n < 8; ++n) {
      EXPECT_FLOAT_EQ(t.r.hcof()[n], c.hcof[n]) << "cell " << n;
      EXPECT_FLOAT_EQ(t.r.rhs()[n], c.rhs[n]) << "cell " << n;
    }
    t.r.model.termCount = 1;
    resBudget(t.res, t.r.model, t.r.X, t.r.units);
    EXPECT_EQ(t.r.model.budgetTable[0].label, " RESERV. LEAKAGE");
    EXPECT_FLOAT_EQ(t.r.model.budgetTable[0].rateIn, c.rateIn);
    EXPECT_EQ(t.r.model.budgetTable[0].rateOut, 0.0f);
    EXPECT_FLOAT_EQ(t.r.model.budgetTable[0].cumulativeIn, c.rateIn) << "DELT 1";
  }
}

// Heads above the stage send water back into the reservoir: an outflow of the budget.
TEST(Reservoirs, HeadAboveStageLeaksOut) {
  ResRig t(resDeck(1));
  t.startPeriod();
  t.r.setHead(3, 10.0);
  t.advance(1);
  t.r.model.termCount = 1;
  resBudget(t.res, t.r.model, t.r.X, t.r.units);
  // Column 3 at head 0 is below its bottom 4: 1.5 x 4 = 6 in; column 4: 1.5 x (8 - 10) out.
  EXPECT_FLOAT_EQ(t.r.model.budgetTable[0].rateIn, 6.0f);
  EXPECT_FLOAT_EQ(t.r.model.budgetTable[0].rateOut, 3.0f);
}

// Lowest land 4, highest 10, two points: stages 7 and 10. At 7 columns 3 and 4 are flooded
// (area 12, volume (1 + 3) x 6 = 24); at 10 columns 2 to 4 (area 18, (2 + 4 + 6) x 6 = 72).
// G10.5 of 4 is F6.4 and 4 blanks; G14.5 of 24 is F10.3 and 4 blanks.
TEST(Reservoirs, StageVolumeTableSumsAreasAndVolumes) {
  ResRig t(resDeck(1));
  t.startPeriod();
  testing::expectLinesInOrder(
      t.r.listing(),
      {" NUMBER OF CELLS IN RESERVOIR  1:     4", " STAGE-VOLUME TABLE FOR RESERVOIR 1",
       "      STAGE       VOLUME         AREA", testing::cat("   ", std::string(36, '-')),
       testing::cat(" 4.0000    ", testing::blanks(11), "0.0", testing::blanks(11), "0.0"),
       " 7.0000        24.000        12.000    ", " 10.000        72.000        18.000    ", "  "});
}

TEST(Reservoirs, ColumnOverInactiveTopCellLeavesTheReservoir) {
  ResRig t(resDeck(3));
  t.r.ibound()[1] = 0;
  t.startPeriod();
  const IntView id = t.r.X.intView(t.res.locReservoirId, 4);
  EXPECT_EQ(id[0], 1);
  EXPECT_EQ(id[1], 0);
  testing::expectLinesInOrder(t.r.listing(), {" NUMBER OF CELLS IN RESERVOIR  1:     3"});
}

TEST(Reservoirs, BadInputStops) {
  const struct {
    std::string text;
    std::vector<std::string> message;
  } cases[] = {
      {f10({"0", "0", "1", "0", "0"}) + "\n", {" ABORTING, NUMBER OF RESERVOIRS LESS THAN 1..."}},
      {f10({"1", "0", "4", "0", "0"}) + "\n", {" ILLEGAL OPTION CODE. SIMULATION ABORTING"}},
      {resDeck(1, "INTERNAL 1 (FREE) -1\n2 2 0 2"),
       {" RES1 RESERVOIR BED THICKNESS MUST BE POSITIVE AT ROW 1, COLUMN 3: 0.00000"}},
      {resDeck(1, "INTERNAL 1 (FREE) -1\n2 -1 2 2"),
       {" RES1 RESERVOIR BED THICKNESS MUST BE POSITIVE AT ROW 1, COLUMN 2: -1.00000"}},
      {resDeck(2, "CONSTANT 2", "INTERNAL 1 (FREE) -1\n1 1 3 1"),
       {" RES1 RESERVOIR LAYER INDEX OUTSIDE THE GRID AT ROW 1, COLUMN 3: LAYER 3 OF 2"}},
      {resDeck(2, "CONSTANT 2", "INTERNAL 1 (FREE) -1\n1 0 1 1"),
       {" RES1 RESERVOIR LAYER INDEX OUTSIDE THE GRID AT ROW 1, COLUMN 2: LAYER 0 OF 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.front());
    ModelRig r(2, 1, 4);
    r.input(Slot::RES, c.text);
    r.reserveBasic();
    ResPackage res;
    const int status = testing::stopStatus([&] {
      r.allocatePackage(Slot::RES, [&] { return resAllocate(res, r.model, r.X, r.units); });
      r.allocate();
      r.model.periodIndex = 1;
      r.model.numSteps = 1;
      r.model.DELT = 1.0f;
      r.model.TSMULT = 1.0f;
      applyRunChange(r.model, Slot::RES, resStressPeriod(res, r.model, r.X, r.units));
    });
    EXPECT_EQ(status, 1);
    testing::expectLinesInOrder(r.listing(), c.message);
  }
  // A reservoir whose every column lies over an inactive top cell.
  ModelRig r(2, 1, 4);
  r.input(Slot::RES, resDeck(1));
  r.reserveBasic();
  ResPackage res;
  r.allocatePackage(Slot::RES, [&] { return resAllocate(res, r.model, r.X, r.units); });
  r.allocate();
  std::ranges::fill(r.ibound().subspan(0, 4), 0);
  r.model.periodIndex = 1;
  EXPECT_EQ(testing::stopStatus([&] { (void)resStressPeriod(res, r.model, r.X, r.units); }), 1);
  testing::expectLinesInOrder(r.listing(),
                              {" NO ACTIVE CELLS FOUND FOR RESERVOIR  1.  ABORTING..."});
}

} // namespace
} // namespace keldran
