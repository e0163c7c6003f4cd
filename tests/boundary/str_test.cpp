// Streams on hand-built one-row grids: the routing of flow down segments, tributaries and
// diversions with every limiting case worked out by hand, Manning stages checked against
// Manning's formula, the cell equations, the budget entry, the cell-by-cell records, the
// echo and the reach table, and the input checks.
#include "boundary/str.hpp"
#include "tests/support/model_rig.hpp"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

namespace keldran {
namespace {

using testing::f10;
using testing::ModelRig;

// One reach record, (5I5,F15.0,4F10.0).
std::string reach(int layer, int row, int col, int segment, int number, double inflow, double stage,
                  double cond, double bottom, double top) {
  char line[128];
  std::snprintf(line, sizeof line, "%5d%5d%5d%5d%5d%15g%10g%10g%10g%10g\n", layer, row, col,
                segment, number, inflow, stage, cond, bottom, top);
  return line;
}

// The define record, (5I10,F10.0,2I10).
std::string define(int reaches, int segments, int tributaries, int diversions, int stages,
                   double constant, int leakageUnit, int outflowUnit) {
  char line[128];
  std::snprintf(line, sizeof line, "%10d%10d%10d%10d%10d%10g%10d%10d\n", reaches, segments,
                tributaries, diversions, stages, constant, leakageUnit, outflowUnit);
  return line;
}

// Per reach: flow in, leakage into the aquifer, flow out after diversions.
struct ReachFlows {
  float in, leak, out;
};

// A stream package on one layer and one row of unit cells, read from `text` with the cells'
// IBOUND and heads set first.
struct StreamRun {
  ModelRig rig;
  StrPackage str;

  StreamRun(std::int32_t columns, const std::string& text, const std::vector<std::int32_t>& ibound,
            const std::vector<double>& heads, bool cbc = false)
      : rig(1, 1, columns) {
    rig.input(Slot::STR, text);
    if (cbc)
      rig.openCbc();
    rig.reserveBasic();
    rig.allocatePackage(Slot::STR, [&] { return strAllocate(str, rig.model, rig.X, rig.units); });
    rig.allocate();
    for (std::size_t c = 0; c < ibound.size(); ++c) {
      rig.ibound()[c] = ibound[c];
      rig.setHead(c, heads[c]);
    }
    strStressPeriod(str, rig.model, rig.X, rig.units);
  }

  std::span<const float> values(std::int32_t n) {
    return rig.X.realView(str.locStreamReaches, 11 * str.MXSTRM)
        .subspan(11 * static_cast<std::size_t>(n), 11);
  }
  std::int32_t segment(std::int32_t n) { return reachIndex()[5 * static_cast<std::size_t>(n) + 3]; }
  IntView reachIndex() { return rig.X.intView(str.locReachIndex, 5 * str.MXSTRM); }
  ReachFlows flows(std::int32_t n) {
    const auto v = values(n);
    return {v[9], v[10], v[8]};
  }
  void formulate() { strFormulate(str, rig.model, rig.X); }
  void budget(std::int32_t icbcfl = 0) {
    rig.model.ICBCFL = icbcfl;
    rig.model.DELT = 2.0f;
    strBudget(str, rig.model, rig.X, rig.units);
  }
};

struct RoutingCase {
  const char* name;
  std::int32_t columns;
  std::string text;
  std::vector<std::int32_t> ibound;
  std::vector<double> heads;
  std::vector<ReachFlows> expected;
  float rateIn, rateOut;
};

const RoutingCase kRouting[] = {
    // Stage 5, streambed 4.5 to 4, conductance 3, heads far below: every wet reach loses
    // 3 x (5 - 4) = 3 until the flow of 10 runs out in the fourth reach, which loses only
    // the 1 it receives; the fifth is dry and takes nothing.
    {"losing stem over a deep water table",
     5,
     define(5, 1, 0, 0, 0, 1, 0, 0) + f10({"5", "0", "0"}) + "\n" +
         reach(1, 1, 1, 1, 1, 10, 5, 3, 4, 4.5) + reach(1, 1, 2, 1, 2, 0, 5, 3, 4, 4.5) +
         reach(1, 1, 3, 1, 3, 0, 5, 3, 4, 4.5) + reach(1, 1, 4, 1, 4, 0, 5, 3, 4, 4.5) +
         reach(1, 1, 5, 1, 5, 0, 5, 3, 4, 4.5),
     {1, 1, 1, 1, 1},
     {0, 0, 0, 0, 0},
     {{10, 3, 7}, {7, 3, 4}, {4, 3, 1}, {1, 1, 0}, {0, 0, 0}},
     10,
     0},
    // Segment 1 starts dry (negative inflow, no tributary). Over head 5.8, between its bed
    // bottom 5 and top 6, the dry reach exchanges nothing; over head 10 it gains
    // 2 x (10 - 6) = 8 with the stage replaced by the top. Segment 2 takes segment 1 as its
    // tributary, so it starts with those 8 and loses 2 x (7 - 6.5) = 1 at stage 7.
    {"dry headwater that only gains, feeding a tributary junction",
     3,
     define(3, 2, 1, 0, 0, 1, 0, 0) + f10({"3", "0", "0"}) + "\n" +
         reach(1, 1, 1, 1, 1, -1, 7, 2, 5, 6) + reach(1, 1, 2, 1, 2, 0, 7, 2, 5, 6) +
         reach(1, 1, 3, 2, 1, -1, 7, 2, 5, 6) + "    0\n    1\n",
     {1, 1, 1},
     {5.8, 10, 6.5},
     {{0, 0, 0}, {0, -8, 8}, {8, 1, 7}},
     1,
     8},
    // Segment 1 takes segment 2 as its tributary, but segment 2 comes later in the list:
    // its outflow is recorded only when segment 3 starts, so the first pass (from the 0 that
    // the outflows start with) gives segment 1 nothing.
    {"tributary listed after the segment it feeds",
     3,
     define(3, 3, 1, 0, 0, 1, 0, 0) + f10({"3", "0", "0"}) + "\n" +
         reach(1, 1, 1, 1, 1, -1, 5, 3, 4, 4.5) + reach(1, 1, 2, 2, 1, 4, 5, 3, 4, 4.5) +
         reach(1, 1, 3, 3, 1, 1, 5, 3, 4, 4.5) + "    2\n    0\n    0\n",
     {1, 0, 0},
     {0, 0, 0},
     {{0, 0, 0}, {4, 0, 4}, {1, 0, 1}},
     0,
     0},
    // No cell takes part (IBOUND 0), so only routing acts. Segment 1 carries 10; segments 2
    // and 3 divert 3 and 4 from it, which leaves 3 in segment 1.
    {"two diversions from one segment, both met",
     3,
     define(3, 3, 0, 1, 0, 1, 0, 0) + f10({"3", "0", "0"}) + "\n" +
         reach(1, 1, 1, 1, 1, 10, 5, 1, 4, 4.5) + reach(1, 1, 2, 2, 1, 3, 5, 1, 4, 4.5) +
         reach(1, 1, 3, 3, 1, 4, 5, 1, 4, 4.5) + f10({"0"}) + "\n" + f10({"1"}) + "\n" +
         f10({"1"}) + "\n",
     {0, 0, 0},
     {0, 0, 0},
     {{10, 0, 3}, {3, 0, 3}, {4, 0, 4}},
     0,
     0},
    // As above with 6 and 6 asked of 10: the first 6 comes off (4 left in segment 1), the
    // second cannot be met, and the short segment then gives nothing to either diversion.
    {"two diversions from one segment, the second not met",
     3,
     define(3, 3, 0, 1, 0, 1, 0, 0) + f10({"3", "0", "0"}) + "\n" +
         reach(1, 1, 1, 1, 1, 10, 5, 1, 4, 4.5) + reach(1, 1, 2, 2, 1, 6, 5, 1, 4, 4.5) +
         reach(1, 1, 3, 3, 1, 6, 5, 1, 4, 4.5) + f10({"0"}) + "\n" + f10({"1"}) + "\n" +
         f10({"1"}) + "\n",
     {0, 0, 0},
     {0, 0, 0},
     {{10, 0, 4}, {0, 0, 0}, {0, 0, 0}},
     0,
     0},
};

TEST(StreamRouting, HandWorkedNetworks) {
  for (const RoutingCase& c : kRouting) {
    SCOPED_TRACE(c.name);
    StreamRun run(c.columns, c.text, c.ibound, c.heads);
    run.budget();
    float sumOfLeakages = 0;
    for (std::size_t n = 0; n < c.expected.size(); ++n) {
      SCOPED_TRACE(n + 1);
      const ReachFlows got = run.flows(static_cast<std::int32_t>(n));
      EXPECT_FLOAT_EQ(got.in, c.expected[n].in);
      EXPECT_FLOAT_EQ(got.leak, c.expected[n].leak);
      EXPECT_FLOAT_EQ(got.out, c.expected[n].out);
      sumOfLeakages += got.leak;
    }
    const BudgetEntry& b = run.rig.model.budgetTable[0];
    EXPECT_EQ(b.label, "  STREAM LEAKAGE");
    EXPECT_FLOAT_EQ(b.rateIn, c.rateIn);
    EXPECT_FLOAT_EQ(b.rateOut, c.rateOut);
    EXPECT_FLOAT_EQ(b.rateIn - b.rateOut, sumOfLeakages);
    EXPECT_FLOAT_EQ(b.cumulativeIn, 2 * c.rateIn); // DELT = 2
  }
}

// Within a segment, whatever a reach does not lose flows on to the next reach; the first
// reach of a segment starts from its own inflow.
TEST(StreamRouting, FlowOutIsFlowInLessLeakageInEveryReach) {
  for (const RoutingCase& c : kRouting) {
    SCOPED_TRACE(c.name);
    StreamRun run(c.columns, c.text, c.ibound, c.heads);
    run.formulate();
    run.budget();
    for (std::int32_t n = 0; n < static_cast<std::int32_t>(c.expected.size()); ++n) {
      const ReachFlows f = run.flows(n);
      const bool lastOfSegment = n + 1 == static_cast<std::int32_t>(c.expected.size()) ||
                                 run.segment(n + 1) != run.segment(n);
      // The last reach of a segment gives up its diversions, so only ">=" holds there.
      if (lastOfSegment)
        EXPECT_GE(f.in - f.leak, f.out) << "reach " << n + 1;
      else
        EXPECT_FLOAT_EQ(f.in - f.leak, f.out) << "reach " << n + 1;
    }
  }
}

// The tributary of the case above, in the next pass: segment 1 now starts with segment 2's
// outflow of 4 and, over a water table below its bed, loses 3 x (5 - 4) of it.
TEST(StreamRouting, ATributaryListedLaterGivesItsOutflowOfThePassBefore) {
  const RoutingCase& c = kRouting[2];
  StreamRun run(c.columns, c.text, c.ibound, c.heads);
  run.formulate();
  run.budget();
  const ReachFlows f = run.flows(0);
  EXPECT_FLOAT_EQ(f.in, 4);
  EXPECT_FLOAT_EQ(f.leak, 3);
  EXPECT_FLOAT_EQ(f.out, 1);
}

// A head-dependent reach adds cond to the diagonal and cond x stage to the right-hand side;
// a limited one adds its fixed leakage; a dry reach over a cell below its top adds nothing.
TEST(StreamRouting, CellEquations) {
  const RoutingCase& c = kRouting[1];
  StreamRun run(c.columns, c.text, c.ibound, c.heads);
  run.formulate();
  EXPECT_FLOAT_EQ(run.rig.hcof()[0], 0);
  EXPECT_FLOAT_EQ(run.rig.rhs()[0], 0);
  EXPECT_FLOAT_EQ(run.rig.hcof()[1], -2);
  EXPECT_FLOAT_EQ(run.rig.rhs()[1], -12); // dry: stage replaced by the top, 6
  EXPECT_FLOAT_EQ(run.rig.hcof()[2], -2);
  EXPECT_FLOAT_EQ(run.rig.rhs()[2], -14);

  const RoutingCase& losing = kRouting[0];
  StreamRun limited(losing.columns, losing.text, losing.ibound, losing.heads);
  limited.formulate();
  const float expectedRhs[] = {-3, -3, -3, -1, 0};
  for (std::size_t n = 0; n < 5; ++n) {
    EXPECT_FLOAT_EQ(limited.rig.hcof()[n], 0) << n;
    EXPECT_FLOAT_EQ(limited.rig.rhs()[n], expectedRhs[n]) << n;
  }
}

// Manning's formula for a wide rectangular channel, Q = (C/n) w d^(5/3) sqrt(S), gives back
// the flow the depth was computed from: in the first pass the mean of the inflow 2 and the
// outflow 0 that a new period starts with, in the next pass the mean of 2 and 2.
TEST(StreamRouting, ManningStageFollowsTheMeanFlow) {
  const std::string text = define(1, 1, 0, 0, 1, 1.0, 0, 0) + f10({"1", "0", "0"}) + "\n" +
                           reach(1, 1, 1, 1, 1, 2, 0, 1, 9, 10) +
                           "        10    0.0004      0.03\n";
  StreamRun run(1, text, {0}, {0});
  auto manningFlow = [&](float stage) {
    const double depth = static_cast<double>(stage) - 10.0;
    return 1.0 / 0.03 * 10.0 * std::pow(depth, 5.0 / 3.0) * std::sqrt(0.0004);
  };
  run.formulate();
  EXPECT_NEAR(manningFlow(run.values(0)[1]), 1.0, 1e-5);
  run.formulate();
  EXPECT_NEAR(manningFlow(run.values(0)[1]), 2.0, 1e-5);
  EXPECT_NEAR(run.values(0)[1], 10.0 + std::pow(0.3, 0.6), 1e-6); // (2 x 0.03 / (10 x 0.02))^0.6
}

// Both records are full arrays, also when compact records are asked for (ICBCFL 2).
TEST(StreamBudget, LeakageAndOutflowAreFullArrayRecords) {
  const RoutingCase& c = kRouting[0];
  std::string text = c.text;
  text.replace(0, 81, define(5, 1, 0, 0, 0, 1, testing::kCbcUnit, testing::kCbcUnit));
  StreamRun run(c.columns, text, c.ibound, c.heads, true);
  run.budget(2);
  const auto records = run.rig.cbcRecords();
  ASSERT_EQ(records.size(), 4u);
  const struct {
    const char* label;
    std::vector<float> values;
  } expected[] = {{"  STREAM LEAKAGE", {3, 3, 3, 1, 0}}, {"STREAM FLOW OUT ", {7, 4, 1, 0, 0}}};
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(expected[t].label);
    const auto& header = records[2 * t];
    EXPECT_EQ(testing::textAt(header, 8, 16), expected[t].label);
    EXPECT_EQ(testing::intAt(header, 32), 1); // layers positive: a full array
    const auto& data = records[2 * t + 1];
    ASSERT_EQ(data.size(), 20u);
    for (std::size_t j = 0; j < 5; ++j)
      EXPECT_FLOAT_EQ(testing::floatAt(data, 4 * j), expected[t].values[j]) << j;
  }
  testing::expectLinesInOrder(
      run.rig.listing(),
      {" CELL BUDGETS WILL BE SAVED ON UNITS 40AND 40",
       " UBUDSV SAVING \"  STREAM LEAKAGE\" ON UNIT 40 AT TIME STEP  1, STRESS PERIOD  1",
       " UBUDSV SAVING \"STREAM FLOW OUT \" ON UNIT 40 AT TIME STEP  1, STRESS PERIOD  1"});
}

// (1X,5X,5I10,8X,G9.3,5X,G9.3,8X,G9.3): G9.3 writes 10 as F5.1 and 3 as F5.2, each with
// four blanks behind; with stages, (...,7X,G9.3,4X,F9.2) adds the stage.
TEST(StreamBudget, ReachTableInBothLayouts) {
  const RoutingCase& c = kRouting[0];
  std::string text = c.text;
  text.replace(0, 81, define(5, 1, 0, 0, 0, 1, -1, 0));
  StreamRun run(c.columns, text, c.ibound, c.heads);
  run.budget(1);
  using testing::blanks;
  using testing::cat;
  const std::string i10 = blanks(9);
  auto cells = [&](const char* column, const char* number) {
    return cat(blanks(6), i10, "1", i10, "1", i10, column, i10, "1", i10, number);
  };
  testing::expectLinesInOrder(
      run.rig.listing(),
      {cat("0", blanks(12), "LAYER", blanks(6), "ROW", blanks(5), "COLUMN", blanks(5), "STREAM",
           blanks(4), "REACH", blanks(6), "FLOW INTO", blanks(4), "FLOW INTO", blanks(6),
           "FLOW OUT OF"),
       cat(blanks(43), "NUMBER", blanks(3), "NUMBER", blanks(4), "STREAM REACH", blanks(4),
           "AQUIFER", blanks(6), "STREAM REACH"),
       cat(cells("1", "1"), blanks(8), " 10.0    ", blanks(5), " 3.00    ", blanks(8), " 7.00    "),
       cat(cells("4", "4"), blanks(8), " 1.00    ", blanks(5), " 1.00    ", blanks(8),
           " 0.00    ")});

  const std::string staged = define(1, 1, 0, 0, 1, 1.0, -1, 0) + f10({"1", "0", "0"}) + "\n" +
                             reach(1, 1, 1, 1, 1, 2, 0, 1, 9, 10) +
                             "        10    0.0004      0.03\n";
  StreamRun withStages(1, staged, {0}, {0});
  withStages.formulate();
  withStages.budget(1);
  // Stage 10 + 0.3^0.6 = 10.4856 after the second pass: F9.2 gives "    10.49".
  testing::expectLinesInOrder(
      withStages.rig.listing(),
      {cat("0", blanks(12), "LAYER", blanks(6), "ROW", blanks(5), "COLUMN", blanks(5), "STREAM",
           blanks(4), "REACH", blanks(6), "FLOW INTO", blanks(4), "FLOW INTO", blanks(6),
           "FLOW OUT OF", blanks(5), "HEAD IN"),
       cat(cells("1", "1"), blanks(8), " 2.00    ", blanks(5), " 0.00    ", blanks(7), " 2.00    ",
           blanks(4), "    10.49")});
}

// The define and period records echoed by their formats; with a negative count the reaches
// of the period before stay in effect, with their results.
TEST(StreamInput, EchoAndReuse) {
  const std::string text = define(4, 2, 1, 1, 0, 1, 0, 0) + f10({"3", "0", "0"}) + "\n" +
                           reach(1, 1, 1, 1, 1, 10, 5, 3, 4, 4.5) +
                           reach(1, 1, 2, 1, 2, 0, 5, 3, 4, 4.5) +
                           reach(1, 1, 3, 2, 1, 2, 5, 3, 4, 4.5) + "    0\n    0\n" + f10({"0"}) +
                           "\n" + f10({"1"}) + "\n" + f10({"-1", "0", "0"}) + "\n";
  StreamRun run(3, text, {0, 0, 0}, {0, 0, 0});
  run.budget();
  run.rig.model.periodIndex = 2;
  strStressPeriod(run.str, run.rig.model, run.rig.X, run.rig.units);
  EXPECT_EQ(run.str.NSTREM, 3);
  // 16 x 4 + 1 x 2 + 3 x 2 elements.
  testing::expectLinesInOrder(
      run.rig.listing(),
      {"0STRM -- STREAM PACKAGE, VERSION 2, 12/18/90 INPUT READ FROM UNIT 11",
       " MAXIMUM OF    4 STREAM NODES", "", " NUMBER OF STREAM SEGMENTS IS     2", "",
       " NUMBER OF STREAM TRIBUTARIES IS     1", " DIVERSIONS FROM STREAMS HAVE BEEN SPECIFIED",
       "       72 ELEMENTS IN X ARRAY ARE USED FOR STREAMS", "     3 STREAM NODES",
       "       1      1      1        1        1         10.00       5.000      3.000            4.000        4.500    ",
       testing::cat("0", std::string(30, ' '), "MAXIMUM NUMBER OF TRIBUTARY STREAMS IS     1"),
       testing::cat(std::string(20, ' '), "    2", std::string(20, ' '), "    0"),
       "0          DIVERSION SEGMENT NUMBER          UPSTREAM SEGMENT NUMBER",
       testing::cat(std::string(20, ' '), "    2", std::string(28, ' '), "    1"),
       "0REUSING STREAM NODES FROM LAST STRESS PERIOD"});
}

// Every stop names what is wrong and where it was read; none lets a bad number reach an
// array or a square root.
TEST(StreamInput, BadReachesStopTheRun) {
  const std::string twoSegments = define(5, 2, 1, 1, 0, 1, 0, 0);
  const std::string staged = define(5, 1, 0, 0, 1, 1.0, 0, 0);
  const std::string good1 = reach(1, 1, 1, 1, 1, 10, 5, 3, 4, 4.5);
  const struct {
    const char* name;
    std::string text;
    std::string message;
    std::string where; // the end of the located line
  } cases[] = {
      {"more reaches than reserved", twoSegments + f10({"6", "0", "0"}) + "\n",
       "0NSTREM(   6) IS GREATER THAN MXSTRM(   5)", "(UNIT 11), LINE 2"},
      {"cell outside the grid",
       twoSegments + f10({"2", "0", "0"}) + "\n" + good1 + reach(1, 1, 4, 1, 2, 0, 5, 3, 4, 4.5),
       " STRM REACH 2 (SEGMENT 1, REACH 2) NAMES A CELL OUTSIDE THE GRID: LAYER 1, ROW 1, "
       "COLUMN 4",
       "(UNIT 11), LINE 4"},
      {"layer outside the grid",
       twoSegments + f10({"1", "0", "0"}) + "\n" + reach(2, 1, 1, 1, 1, 0, 5, 3, 4, 4.5),
       " STRM REACH 1 (SEGMENT 1, REACH 1) NAMES A CELL OUTSIDE THE GRID: LAYER 2, ROW 1, "
       "COLUMN 1",
       "(UNIT 11), LINE 3"},
      {"segment out of range",
       twoSegments + f10({"2", "0", "0"}) + "\n" + good1 + reach(1, 1, 2, 3, 1, 0, 5, 3, 4, 4.5),
       " STRM REACH 2 (SEGMENT 3, REACH 1) NAMES A SEGMENT OUTSIDE 1 TO 2", "(UNIT 11), LINE 4"},
      {"reach skipped",
       twoSegments + f10({"2", "0", "0"}) + "\n" + good1 + reach(1, 1, 2, 1, 3, 0, 5, 3, 4, 4.5),
       " STRM REACH 2 (SEGMENT 1, REACH 3) FOLLOWS SEGMENT 1, REACH 1: REACHES MUST BE LISTED "
       "BY SEGMENT IN ASCENDING ORDER, AND IN EACH SEGMENT DOWNSTREAM AS REACH 1, 2, 3, ...",
       "(UNIT 11), LINE 4"},
      {"segments descending",
       twoSegments + f10({"2", "0", "0"}) + "\n" + reach(1, 1, 1, 2, 1, 10, 5, 3, 4, 4.5) +
           reach(1, 1, 2, 1, 1, 0, 5, 3, 4, 4.5),
       " STRM REACH 2 (SEGMENT 1, REACH 1) FOLLOWS SEGMENT 2, REACH 1: REACHES MUST BE LISTED "
       "BY SEGMENT IN ASCENDING ORDER, AND IN EACH SEGMENT DOWNSTREAM AS REACH 1, 2, 3, ...",
       "(UNIT 11), LINE 4"},
      {"list starting at reach 2",
       twoSegments + f10({"1", "0", "0"}) + "\n" + reach(1, 1, 1, 1, 2, 10, 5, 3, 4, 4.5),
       " STRM REACH 1 (SEGMENT 1, REACH 2) IS THE FIRST REACH LISTED: REACHES MUST BE LISTED "
       "BY SEGMENT IN ASCENDING ORDER, AND IN EACH SEGMENT DOWNSTREAM AS REACH 1, 2, 3, ...",
       "(UNIT 11), LINE 3"},
      {"tributary out of range",
       twoSegments + f10({"1", "0", "0"}) + "\n" + good1 + "    0\n    3\n",
       " STRM SEGMENT 2 NAMES TRIBUTARY SEGMENT 3: SEGMENT NUMBERS RUN FROM 1 TO 2, OR 0 FOR "
       "NONE",
       "(UNIT 11), LINE 5"},
      {"diversion source out of range",
       twoSegments + f10({"1", "0", "0"}) + "\n" + good1 + "    0\n    0\n" + f10({"-1"}) + "\n",
       " STRM SEGMENT 1 NAMES UPSTREAM SEGMENT -1: SEGMENT NUMBERS RUN FROM 1 TO 2, OR 0 FOR "
       "NONE",
       "(UNIT 11), LINE 6"},
      {"zero width",
       staged + f10({"1", "0", "0"}) + "\n" + good1 + "         0    0.0004      0.03\n",
       " STRM REACH 1 (SEGMENT 1, REACH 1) HAS A CHANNEL WIDTH OF 0", "(UNIT 11), LINE 4"},
      {"negative slope",
       staged + f10({"1", "0", "0"}) + "\n" + good1 + "        10    -0.001      0.03\n",
       " STRM REACH 1 (SEGMENT 1, REACH 1) HAS A CHANNEL SLOPE OF -0.001", "(UNIT 11), LINE 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRig rig(1, 1, 3);
    StrPackage str;
    rig.input(Slot::STR, c.text);
    rig.reserveBasic();
    rig.allocatePackage(Slot::STR, [&] { return strAllocate(str, rig.model, rig.X, rig.units); });
    rig.allocate();
    EXPECT_EQ(testing::stopStatus([&] { strStressPeriod(str, rig.model, rig.X, rig.units); }), 1);
    const std::string listing = rig.listing();
    testing::expectLinesInOrder(listing, {c.message});
    const std::string tail = listing.substr(listing.rfind(c.message) + c.message.size());
    EXPECT_NE(tail.find(c.where), std::string::npos) << tail;
  }
}

// Negative counts of reaches and segments mean none and are printed as 0; the tributary
// count is printed as read and means none too. (It was once printed as 0.)
TEST(StreamInput, ANegativeTributaryCountIsPrintedAsRead) {
  // The period reads its reaches and the diversion-free network, but no tributary record.
  const std::string text = define(2, 1, -3, 0, 0, 1, 0, 0) + f10({"1", "0", "0"}) + "\n" +
                           reach(1, 1, 1, 1, 1, 10, 5, 3, 4, 4.5);
  StreamRun run(2, text, {1, 1}, {0, 0});
  // 16 x 2 + 0 x 1 + 3 x 1 elements: a negative tributary count reserves nothing.
  testing::expectLinesInOrder(
      run.rig.listing(), {" MAXIMUM OF    2 STREAM NODES", " NUMBER OF STREAM SEGMENTS IS     1",
                          " NUMBER OF STREAM TRIBUTARIES IS    -3",
                          "       35 ELEMENTS IN X ARRAY ARE USED FOR STREAMS"});
  EXPECT_EQ(run.rig.listing().find("MAXIMUM NUMBER OF TRIBUTARY STREAMS"), std::string::npos);
  ModelRig rig(1, 1, 1);
  StrPackage str;
  rig.input(Slot::STR, define(-4, -2, 0, 0, 0, 1, 0, 0));
  rig.reserveBasic();
  rig.allocatePackage(Slot::STR, [&] { return strAllocate(str, rig.model, rig.X, rig.units); });
  testing::expectLinesInOrder(
      rig.listing(), {" MAXIMUM OF    0 STREAM NODES", " NUMBER OF STREAM SEGMENTS IS     0"});
}

// Every computed depth divides by the Manning constant.
TEST(StreamInput, ManningConstantMustBePositiveWhenStagesAreComputed) {
  ModelRig rig(1, 1, 3);
  StrPackage str;
  rig.input(Slot::STR, define(5, 1, 0, 0, 1, 0.0, 0, 0));
  rig.reserveBasic();
  EXPECT_EQ(testing::stopStatus([&] {
              rig.allocatePackage(Slot::STR,
                                  [&] { return strAllocate(str, rig.model, rig.X, rig.units); });
            }),
            1);
  testing::expectLinesInOrder(
      rig.listing(), {" STREAM STAGES WILL BE CALCULATED USING A CONSTANT OF      0.0000",
                      " STRM MANNING CONSTANT 0: IT MUST BE ABOVE 0 WHEN STAGES ARE COMPUTED"});
}

} // namespace
} // namespace keldran
