// Time-variant specified heads: the ramp over the period span, the cells it fixes, its
// input checks, and a one-row model whose heads stay on the straight line at every step.
#include "basic/bas.hpp"
#include "boundary/chd.hpp"
#include "core/period_span.hpp"
#include "tests/boundary/deck_model.hpp"
#include "tests/support/model_rig.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace keldran {
namespace {

using testing::f10;
using testing::ModelRig;

// A 1 x 1 x 3 rig with the CHD input, allocated, in period 1 before its first step.
struct ChdRig {
  ModelRig r{1, 1, 3};
  ChdPackage chd;
  explicit ChdRig(const std::string& text) {
    r.input(Slot::CHD, text);
    r.reserveBasic();
    r.allocatePackage(Slot::CHD, [&] { return chdAllocate(chd, r.model, r.X, r.units); });
    r.allocate();
  }
  // Starts period `period` with `steps` steps, the first `firstDELT` long, and reads it.
  void startPeriod(std::int32_t period, std::int32_t steps, float firstDELT, float TSMULT) {
    r.model.periodIndex = period;
    r.model.numSteps = steps;
    r.model.DELT = firstDELT;
    r.model.TSMULT = TSMULT;
    r.model.periodTime = 0.0f;
    applyRunChange(r.model, Slot::CHD, chdStressPeriod(chd, r.model, r.X, r.units));
  }
  void advance(std::int32_t step) {
    r.model.stepIndex = step;
    basAdvance(r.model, r.X);
    chdAdvance(chd, r.model, r.X);
  }
};

std::string cellLine(int layer, int row, int col, const char* start, const char* end) {
  return f10({std::to_string(layer), std::to_string(row), std::to_string(col), start, end});
}

TEST(PeriodSpan, SumsTheStepsOfThePeriod) {
  const struct {
    float DELT;
    std::int32_t steps;
    float TSMULT;
    float span;
  } cases[] = {
      {2.0f, 4, 1.0f, 8.0f}, // equal steps
      {1.0f, 3, 2.0f, 7.0f}, // 1 + 2 + 4
      {4.0f, 2, 0.5f, 6.0f}, // 4 + 2: a shrinking series
      {5.0f, 1, 3.0f, 5.0f}, // one step is the period whatever the multiplier
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    EXPECT_FLOAT_EQ(periodSpanOf(c.DELT, c.steps, c.TSMULT), c.span);
  }
}

// The head of every step is start + (end - start) x (time since the period began) / span.
TEST(SpecifiedHeads, HeadsRampOverThePeriodSpan) {
  const struct {
    const char* name;
    std::int32_t steps;
    float DELT;
    float TSMULT;
    std::vector<double> heads; // of the listed cell at the end of each step
  } cases[] = {
      // Start 10, end 26 over 4 equal steps of 2: rises by 4 a step.
      {"equal steps", 4, 2.0f, 1.0f, {14, 18, 22, 26}},
      // Steps 1, 2, 4 of a span of 7: f = 1/7, 3/7, 1.
      {"growing steps", 3, 1.0f, 2.0f, {10 + 16.0 / 7, 10 + 48.0 / 7, 26}},
      // One step: straight to the ending head.
      {"one step", 1, 3.0f, 1.5f, {26}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChdRig t(f10({"2"}) + "\n" + f10({"1"}) + "\n" + cellLine(1, 1, 2, "10", "26") + "\n");
    t.startPeriod(1, c.steps, c.DELT, c.TSMULT);
    for (std::int32_t s = 1; s <= c.steps; ++s) {
      t.advance(s);
      const std::size_t cell = t.r.cell(0, 0, 1);
      EXPECT_NEAR(t.r.headNew().get(cell), c.heads[static_cast<std::size_t>(s - 1)], 1e-5)
          << "step " << s;
      EXPECT_EQ(static_cast<double>(t.r.headOld()[cell]), t.r.headNew().get(cell));
      EXPECT_EQ(t.r.headNew().get(t.r.cell(0, 0, 0)), 0.0) << "an unlisted cell is left alone";
    }
  }
}

// Listed active cells become constant-head cells, a listed no-flow cell stays no-flow but
// still gets its head, and every cell keeps its status through later periods.
TEST(SpecifiedHeads, ListedCellsBecomeFixedButNoFlowCellsStayOut) {
  ChdRig t(f10({"3"}) + "\n" + f10({"3"}) + "\n" + cellLine(1, 1, 1, "5", "5") + "\n" +
           cellLine(1, 1, 2, "6", "6") + "\n" + cellLine(1, 1, 3, "7", "7") + "\n" + f10({"0"}) +
           "\n");
  IntView ibound = t.r.ibound();
  ibound[0] = 2;
  ibound[1] = 0;
  ibound[2] = -1;
  t.startPeriod(1, 1, 1.0f, 1.0f);
  EXPECT_EQ(ibound[0], -2);
  EXPECT_EQ(ibound[1], 0);
  EXPECT_EQ(ibound[2], -1);
  t.advance(1);
  EXPECT_EQ(t.r.headNew().get(1), 6.0) << "the no-flow cell's head is set all the same";

  // A count of 0: nothing is interpolated any more, the cells stay fixed at their heads.
  t.startPeriod(2, 2, 1.0f, 1.0f);
  t.advance(1);
  t.r.setHead(0, 1.5);
  t.advance(2);
  EXPECT_EQ(t.r.headNew().get(0), 1.5);
  EXPECT_EQ(ibound[0], -2);
}

// A reused list ramps again from its starting to its ending head over the new period.
TEST(SpecifiedHeads, ReusedListRampsOverTheNewPeriodsLength) {
  ChdRig t(f10({"1"}) + "\n" + f10({"1"}) + "\n" + cellLine(1, 1, 1, "0", "8") + "\n" +
           f10({"-1"}) + "\n");
  t.startPeriod(1, 2, 1.0f, 1.0f);
  t.advance(1);
  t.advance(2);
  EXPECT_EQ(t.r.headNew().get(0), 8.0);
  t.startPeriod(2, 4, 1.0f, 1.0f); // span 4 instead of 2
  for (std::int32_t s = 1; s <= 4; ++s) {
    t.advance(s);
    EXPECT_NEAR(t.r.headNew().get(0), 2.0 * s, 1e-6) << "step " << s;
  }
  testing::expectLinesInOrder(t.r.listing(),
                              {"0REUSING CONSTANT-HEAD CELLS FROM LAST STRESS PERIOD"});
}

TEST(SpecifiedHeads, ListingEchoesDefineRecordAndCells) {
  ChdRig t(f10({"2"}) + "\n" + f10({"1"}) + "\n" + cellLine(1, 1, 2, "10", "24") + "\n");
  t.startPeriod(1, 1, 1.0f, 1.0f);
  // G13.4 of 10 is F9.2 and 4 blanks; G14.4 of 24 is F10.2 and 4 blanks.
  testing::expectLinesInOrder(
      t.r.listing(), {"0CHD1 -- CHD PACKAGE, VERSION 1, 09/23/87 INPUT READ FROM UNIT 11",
                      " A TOTAL OF    2 CONSTANT-HEAD CELLS MAY BE SPECIFIED EACH STRESS PERIOD.",
                      "     10 ELEMENTS IN X ARRAY ARE USED FOR CONSTANT-HEAD CELLS", "0", "",
                      "     1 SPECIFIED-HEAD CELLS", // 1X and I5
                      "0               LAYER     ROW     COL   STRT HEAD   ENDING HEAD",
                      testing::cat(" ", testing::blanks(15), std::string(48, '-')),
                      testing::cat(" ", testing::blanks(15), "   1        1       2",
                                   "    10.00    ", "     24.00    ")});
}

TEST(SpecifiedHeads, BadInputStopsNamingTheEntry) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {f10({"2"}) + "\n" + f10({"3"}) + "\n",
       " CHD1 STRESS PERIOD 1: 3 CONSTANT-HEAD CELLS ARE MORE THAN THE MAXIMUM OF 2"},
      {f10({"2"}) + "\n" + f10({"2"}) + "\n" + cellLine(1, 1, 1, "1", "1") + "\n" +
           cellLine(1, 2, 1, "1", "1") + "\n",
       " CHD1 CELL 2 NAMES A CELL OUTSIDE THE GRID: LAYER 1, ROW 2, COLUMN 1"},
      {f10({"2"}) + "\n" + f10({"1"}) + "\n" + cellLine(1, 1, 4, "1", "1") + "\n",
       " CHD1 CELL 1 NAMES A CELL OUTSIDE THE GRID: LAYER 1, ROW 1, COLUMN 4"},
      {f10({"2"}) + "\n" + f10({"1"}) + "\n" + cellLine(0, 1, 1, "1", "1") + "\n",
       " CHD1 CELL 1 NAMES A CELL OUTSIDE THE GRID: LAYER 0, ROW 1, COLUMN 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ChdRig t(c.text);
    EXPECT_EQ(testing::stopStatus([&] { t.startPeriod(1, 1, 1.0f, 1.0f); }), 1);
    testing::expectLinesInOrder(t.r.listing(), {c.message});
  }
  ModelRig r(1, 1, 3);
  r.input(Slot::CHD, f10({"-1"}) + "\n");
  r.reserveBasic();
  ChdPackage chd;
  EXPECT_EQ(testing::stopStatus([&] {
              r.allocatePackage(Slot::CHD, [&] { return chdAllocate(chd, r.model, r.X, r.units); });
            }),
            1);
  testing::expectLinesInOrder(
      r.listing(), {" CHD1 DEFINE RECORD: THE MAXIMUM NUMBER OF CELLS (-1) MUST NOT BE NEGATIVE"});
}

// A steady row of 11 cells between a specified head in column 1 that ramps over each
// period and a fixed head of 0 in column 11: every step's heads lie on the straight line
// between the two, and the budget closes.
TEST(SpecifiedHeads, SteadyRowFollowsTheRampingHeadAtEveryStep) {
  testing::TempDir dir;
  testing::DeckModel m;
  m.cols = 11;
  m.ibound.assign(11, 1);
  m.ibound.back() = -1;
  m.periods = {"       4.0         4       1.0", "       7.0         3       2.0"};
  m.packages.push_back({"CHD", 12,
                        f10({"1"}) + "\n" + f10({"1"}) + "\n" + cellLine(1, 1, 1, "10", "30") +
                            "\n" + f10({"-1"}) + "\n"});
  m.run(dir);
  ASSERT_EQ(m.steps(), 7u);
  // Period 1 ramps 10 -> 30 at t = 1, 2, 3, 4 of 4; period 2 again at t = 1, 3, 7 of 7.
  const double ramp[] = {15, 20, 25, 30, 10 + 20.0 / 7, 10 + 60.0 / 7, 30};
  for (std::size_t s = 0; s < 7; ++s) {
    double worst = 0;
    for (std::int32_t j = 1; j <= 11; ++j)
      worst = std::max(worst, std::fabs(m.head(s, 1, 1, j) - ramp[s] * (11 - j) / 10.0));
    EXPECT_LE(worst, 1e-5 * 30) << "step " << s + 1;
  }
  for (const auto& [cumulative, rates] : testing::percentDiscrepancies(m.listing)) {
    EXPECT_LE(std::fabs(cumulative), 0.01);
    EXPECT_LE(std::fabs(rates), 0.01);
  }
}

} // namespace
} // namespace keldran
