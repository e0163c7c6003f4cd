// Specified flows and heads: the piecewise-linear series, the step averages of flows over
// steps that straddle the given times, heads and auxiliary values at their times, the input
// checks, and the budget entry.
#include "boundary/fhb.hpp"
#include "tests/support/model_rig.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace keldran {
namespace {

using testing::ModelRig;

TEST(SpecifiedFlowSeries, LookupInterpolatesExtrapolatesAndTakesTheLaterValue) {
  const struct {
    const char* name;
    std::vector<float> times, values;
    float t;
    float expected;
  } cases[] = {
      {"inside an interval", {0, 2, 5}, {0, 10, 4}, 1, 5},
      {"at a given time", {0, 2, 5}, {0, 10, 4}, 2, 10},
      {"after the last time", {0, 2, 5}, {0, 10, 4}, 7, 0}, // the line through 10 and 4
      {"one time only", {0}, {3}, 9, 3},
      {"at a repeated time", {0, 2, 2, 5}, {0, 10, 20, 20}, 2, 20},
      {"at a repeated first time", {0, 0, 5}, {3, 10, 20}, 0, 10},
      {"beyond a repeated last time", {0, 5, 5}, {1, 2, 9}, 8, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(fhbLookup(c.times, c.values, c.t), c.expected);
  }
}

// One row of three cells: a flow cell in column 1 and a head cell in column 3, each with one
// auxiliary variable, all groups read from the package's own unit.
std::string fhbDeck(const std::string& times, const std::string& flows, const std::string& heads,
                    int steadyOption = 0, int timeCount = 3) {
  return std::to_string(timeCount) + " 1 1 " + std::to_string(steadyOption) +
         " 0 1 1\n"
         "conc 0.5\n"
         "temp 1.0\n"
         "11 1.0 0\n" +
         times + "\n11 1.0 0\n1 1 1 0 " + flows + "\n11 1.0 0\n" + flows + "\n11 1.0 0\n1 1 3 0 " +
         heads + "\n11 2.0 0\n" + heads + "\n";
}

struct FhbRig {
  ModelRig r{1, 1, 3};
  FhbPackage fhb;
  explicit FhbRig(const std::string& text, std::int32_t steadyState = 0) {
    r.input(Slot::FHB, text, true);
    r.reserveBasic();
    r.flow.steadyState = steadyState;
    r.allocatePackage(Slot::FHB, [&] { return fhbAllocate(fhb, r.flow, r.model, r.X, r.units); });
    r.allocate();
  }
  void readPrepare() { fhbReadPrepare(fhb, r.flow, r.model, r.X, r.units); }
  // Advances to the step from ts to te and formulates it.
  void step(float ts, float te) {
    r.model.DELT = te - ts;
    r.model.totalTime = te;
    fhbAdvance(fhb, r.flow, r.model, r.X);
    std::ranges::fill(r.rhs(), 0.0f);
    fhbFormulate(fhb, r.model, r.X);
  }
  RealView current() { return r.X.realView(fhb.locFlowCurrent, 3); }
};

// Flows 0, 10, 4 at times 0, 2, 5: rising by 5 a unit, then falling by 2 (and on beyond 5).
// Each step's flow is the area under the line over the step divided by its length.
TEST(SpecifiedFlows, StepFlowIsTheTimeAverageOverTheStep) {
  const struct {
    const char* name;
    std::string times, flows;
    float ts, te;
    float flow;
  } cases[] = {
      {"inside the first interval", "0 2 5", "0 10 4", 0, 1, 2.5f}, // (0 + 5) / 2
      {"over one given time", "0 2 5", "0 10 4", 1, 3, 8.25f},      // (7.5 + 9) / 2
      {"over the last time", "0 2 5", "0 10 4", 3, 7, 4.0f},        // (12 + 4) / 4
      {"over every time", "0 2 5", "0 10 4", 0, 7, 5.0f},           // (10 + 21 + 4) / 7
      {"after the last time", "0 2 5", "0 10 4", 7, 8, -1.0f},      // (0 - 2) / 2
      // A sudden change from 10 to 20 at time 2.
      {"over a sudden change", "0 2 2", "0 10 20", 1, 3, 13.75f}, // (7.5 + 20) / 2
      {"starting at a sudden change", "0 2 2", "0 10 20", 2, 3, 20.0f},
      {"ending at a sudden change", "0 2 2", "0 10 20", 0, 2, 5.0f},
      {"a change at time 0", "0 0 4", "3 10 18", 0, 1, 11.0f}, // (10 + 12) / 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FhbRig t(fhbDeck(c.times, c.flows, "1 2 3"));
    t.readPrepare();
    t.step(c.ts, c.te);
    EXPECT_NEAR(t.current()[0], c.flow, 1e-5f * 20);
    EXPECT_NEAR(t.r.rhs()[0], -c.flow, 1e-5f * 20) << "the flow enters the cell's equation";
    EXPECT_FALSE(std::isnan(t.r.headNew().get(2)));
  }
}

// Heads are those of the step's end; the auxiliary values are taken at te - (1 - w) DELT:
// the flow cells' with w = 0.5 at the middle of the step, the head cells' with w = 1 at its
// end (their values doubled by the group's multiplier).
TEST(SpecifiedFlows, HeadsAndAuxiliaryValuesAtTheirTimes) {
  FhbRig t(fhbDeck("0 2 5", "0 10 4", "10 20 50"));
  t.readPrepare();
  EXPECT_EQ(t.r.ibound()[2], -1) << "a head cell becomes a constant-head cell";
  EXPECT_EQ(t.r.ibound()[0], 1);
  t.step(1, 3);
  EXPECT_NEAR(t.r.headNew().get(2), 30.0, 1e-5);
  EXPECT_EQ(t.r.headOld()[2], 30.0f);
  EXPECT_NEAR(t.current()[2], 10.0f, 1e-5f) << "flow auxiliary value at t = 2";
  const RealView headAux = t.r.X.realView(t.fhb.locHeadAuxCurrent, 1);
  EXPECT_NEAR(headAux[0], 60.0f, 1e-4f) << "head auxiliary value at t = 3, times 2";

  // The budget: the step's flow into the cell, kept as the flow applied.
  t.r.model.termCount = 1;
  fhbBudget(t.fhb, t.r.model, t.r.X, t.r.units);
  EXPECT_EQ(t.r.model.termCount, 2);
  EXPECT_EQ(t.r.model.budgetTable[0].label, " SPECIFIED FLOWS");
  EXPECT_NEAR(t.r.model.budgetTable[0].rateIn, 8.25f, 1e-5f);
  EXPECT_EQ(t.r.model.budgetTable[0].rateOut, 0.0f);
  EXPECT_NEAR(t.current()[1], 8.25f, 1e-5f);
}

// A negative cell-by-cell unit prints one line per active flow cell when ICBCFL asks for
// it; G15.7 of 8.25 is F11.6 and 4 blanks.
TEST(SpecifiedFlows, PrintedFlowLine) {
  std::string deck = fhbDeck("0 2 5", "0 10 4", "10 20 50");
  deck.replace(0, deck.find('\n'), "3 1 1 0 -1 1 1"); // the define record
  FhbRig t(deck);
  t.readPrepare();
  t.step(1, 3);
  t.r.model.ICBCFL = 1;
  fhbBudget(t.fhb, t.r.model, t.r.X, t.r.units);
  testing::expectLinesInOrder(
      t.r.listing(),
      {" CELL-BY-CELL FLOWS WILL BE PRINTED WHEN ICBCFL NOT 0",
       "0 SPECIFIED FLOWS   PERIOD  1   STEP  1 SEQ NO   1   LAYER  1   ROW    1   COL   1   "
       "RATE   8.250000    "});
  EXPECT_EQ(t.r.listing().find("COL   3"), std::string::npos) << "the head cell has no line";
}

TEST(SpecifiedFlows, SteadyStateUsesTimeZeroUnlessAskedToInterpolate) {
  for (const int option : {0, 1}) {
    SCOPED_TRACE(option);
    FhbRig t(fhbDeck("0 2 5", "6 10 4", "10 20 50", option), 1);
    t.readPrepare();
    t.step(0, 2);
    EXPECT_NEAR(t.current()[0], option == 0 ? 6.0f : 8.0f, 1e-5f);
    EXPECT_NEAR(t.r.headNew().get(2), option == 0 ? 10.0 : 20.0, 1e-5);
  }
}

TEST(SpecifiedFlows, NoFlowHeadCellStaysNoFlow) {
  ModelRig r(1, 1, 3);
  r.input(Slot::FHB, "1 0 1 0 0 0 0\n11 1.0 0\n0\n11 1.0 0\n1 1 2 0 7\n", true);
  r.reserveBasic();
  FhbPackage fhb;
  r.allocatePackage(Slot::FHB, [&] { return fhbAllocate(fhb, r.flow, r.model, r.X, r.units); });
  r.allocate();
  r.ibound()[1] = 0;
  fhbReadPrepare(fhb, r.flow, r.model, r.X, r.units);
  EXPECT_EQ(r.ibound()[1], 0);
  fhbAdvance(fhb, r.flow, r.model, r.X);
  EXPECT_EQ(r.headNew().get(1), 7.0) << "its head is still written";
  testing::expectLinesInOrder(
      r.listing(), {"  SPECIFIED FLOW AND HEAD VALUES WILL REMAIN CONSTANT FOR ENTIRE SIMULATION.",
                    " SPECIFIED-HEAD VALUE IGNORED AT ROW    1, COLUMN    2, AND LAYER    1."});
}

TEST(SpecifiedFlows, WithoutCellsThePackageCancelsItself) {
  ModelRig r(1, 1, 3);
  r.input(Slot::FHB, "2 0 0 0 0 0 0\n", true);
  r.reserveBasic();
  FhbPackage fhb;
  r.allocatePackage(Slot::FHB, [&] { return fhbAllocate(fhb, r.flow, r.model, r.X, r.units); });
  EXPECT_FALSE(active(r.model, Slot::FHB));
  testing::expectLinesInOrder(r.listing(), {" SPECIFIED FLOW AND HEAD BOUNDARY OPTION CANCELLED.",
                                            " NO BOUNDARY CELLS WERE SPECIFIED."});
}

TEST(SpecifiedFlows, BadInputStops) {
  const struct {
    std::string text;
    bool inReadPrepare;
    std::vector<std::string> message;
  } cases[] = {
      {"0 1 0 0 0 0 0\n",
       false,
       {" SIMULATION ABORTING.  NOT ENOUGH TIMES SPECIFIED FOR FHB1 PACKAGE."}},
      {"2 1 0 0 0 6 0\n",
       false,
       {"  ABORTING. A MAXIMUM OF 5 AUXILIARY VARIABLES CAN BE DEFINED BY FHB."}},
      {"2 1 0 0 0 1 0\nconc 1.5\n",
       false,
       {"  Aborting. Weights for Auxiliary variables cannot",
        "  be less than 0.0 or greater than 1.0."}},
      {"2 -1 1 0 0 0 0\n",
       false,
       {" FHB1 DEFINE RECORD: THE NUMBER OF FLOW CELLS (-1) MUST NOT BE NEGATIVE"}},
      // A data group read from a unit the name file did not open.
      {"2 1 0 0 0 0 0\n12 1.0 0\n0 2\n",
       true,
       {" FHB1 CONTROL RECORD NAMES UNIT 12, WHICH IS NOT OPEN"}},
      {"2 1 0 0 0 0 0\n11 1.0 0\n1 2\n",
       true,
       {" STARTING TIME FOR SPECIFIED FLOWS AND HEADS MUST BE ZERO. ABORTING."}},
      {"4 1 0 0 0 0 0\n11 1.0 0\n0 3 2 1\n",
       true,
       {" TIMES FOR SPECIFIED FLOWS MUST INCREASE.  ABORTING."}},
      {"2 1 0 0 0 0 0\n11 1.0 0\n0 2\n11 1.0 0\n1 1 4 0 1 1\n",
       true,
       {" FHB1 FLOW CELL 1 NAMES A CELL OUTSIDE THE GRID: LAYER 1, ROW 1, COLUMN 4"}},
      {"2 0 1 0 0 0 0\n11 1.0 0\n0 2\n11 1.0 0\n2 1 1 0 1 1\n",
       true,
       {" FHB1 HEAD CELL 1 NAMES A CELL OUTSIDE THE GRID: LAYER 2, ROW 1, COLUMN 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.front());
    ModelRig r(1, 1, 3);
    r.input(Slot::FHB, c.text, true);
    r.reserveBasic();
    FhbPackage fhb;
    const int status = testing::stopStatus([&] {
      r.allocatePackage(Slot::FHB, [&] { return fhbAllocate(fhb, r.flow, r.model, r.X, r.units); });
      r.allocate();
      fhbReadPrepare(fhb, r.flow, r.model, r.X, r.units);
    });
    EXPECT_EQ(status, 1);
    const std::string listing = r.listing();
    testing::expectLinesInOrder(listing, c.message);
    EXPECT_EQ(listing.find("ELEMENTS IN X ARRAY ARE USED BY FHB1") != std::string::npos,
              c.inReadPrepare);
  }
}

// (1X,I4,3I5,5G12.4/(20X,5G12.4)) with six flows: five on the first line, one on the next.
TEST(SpecifiedFlows, PrintedTablesOfTimesAndCells) {
  ModelRig r(1, 1, 3);
  r.input(Slot::FHB, "6 1 0 0 0 0 0\n11 1.0 1\n0 1 2 3 4 5\n11 1.0 1\n1 1 2 0 1 2 3 4 5 6\n", true);
  r.reserveBasic();
  FhbPackage fhb;
  r.allocatePackage(Slot::FHB, [&] { return fhbAllocate(fhb, r.flow, r.model, r.X, r.units); });
  r.allocate();
  fhbReadPrepare(fhb, r.flow, r.model, r.X, r.units);
  // G12.4 of 1 to 5 is F8.3 and 4 blanks; the dash lines hold min(12 x 6, 60) and
  // min(12 x 6 + 19, 79) dashes.
  auto g = [](const char* digit) { return testing::cat("   ", digit, ".000    "); };
  testing::expectLinesInOrder(
      r.listing(),
      {"     6 TIMES FOR SPECIFYING FLOWS AND HEADS:",
       testing::cat(testing::blanks(16),
                    "       1           2           3           4           5"),
       testing::cat(testing::blanks(16), "       6"),
       testing::cat(testing::blanks(17), std::string(60, '-')),
       testing::cat(testing::blanks(17), g("0"), g("1"), g("2"), g("3"), g("4")),
       testing::cat(testing::blanks(17), g("5")), " LAYER  ROW  COL IAUX              FLOW RATES",
       testing::cat(" ", std::string(79, '-')),
       testing::cat("    1    1    2    0", g("1"), g("2"), g("3"), g("4"), g("5")),
       testing::cat(testing::blanks(20), g("6"))});
}

} // namespace
} // namespace keldran
