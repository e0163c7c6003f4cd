// Recharge and evapotranspiration on hand-built grids: the receiving cell of each option,
// the area multiplication of new arrays only, the cell equations, the budget and the
// cell-by-cell records with their layer indicator.
#include "boundary/evt.hpp"
#include "boundary/rch.hpp"
#include "tests/support/model_rig.hpp"
#include "util/stop.hpp"

#include <gtest/gtest.h>

namespace keldran {
namespace {

using testing::f10;
using testing::ModelRig;

// Two layers of two rows and three columns; DELR 1, 2, 3 and DELC 10, 20, so the cell
// areas are 10 20 30 / 20 40 60.
struct RchRun {
  ModelRig rig{2, 2, 3};
  RchPackage rch;
  RchRun(const std::string& text, bool save = false) {
    rig.input(Slot::RCH, text);
    if (save)
      rig.openCbc();
    rig.reserveBasic();
    rig.allocatePackage(Slot::RCH, [&] { return rchAllocate(rch, rig.model, rig.X, rig.units); });
    rig.allocate();
    rig.DELR()[0] = 1, rig.DELR()[1] = 2, rig.DELR()[2] = 3;
    rig.DELC()[0] = 10, rig.DELC()[1] = 20;
  }
  void period() { rchStressPeriod(rch, rig.model, rig.X, rig.units); }
  RealView rech() { return rig.X.realView(rch.locRECH, 6); }
  IntView irch() { return rig.X.intView(rch.locIRCH, 6); }
  void setIbound(const std::vector<std::int32_t>& values) {
    for (std::size_t c = 0; c < values.size(); ++c)
      rig.ibound()[c] = values[c];
  }
};

const std::string kFluxRows = "INTERNAL 1.0 (FREE) -1\n0.1 0.2 0.3\n-0.1 0 0.5\n";

TEST(Recharge, NewArraysAreMultipliedByAreaAndReusedOnesAreNot) {
  RchRun r(f10({"1", "0"}) + "\n" + f10({"0"}) + "\n" + kFluxRows + f10({"-1"}) + "\n" +
           f10({"0"}) + "\n" + "INTERNAL 1.0 (FREE) -1\n1 1 1\n1 1 1\n");
  const std::vector<float> volumetric = {1, 4, 9, -2, 0, 30};
  r.period();
  for (std::size_t c = 0; c < 6; ++c)
    EXPECT_FLOAT_EQ(r.rech()[c], volumetric[c]) << c;
  r.period(); // kept: the same volumes, not multiplied a second time
  for (std::size_t c = 0; c < 6; ++c)
    EXPECT_FLOAT_EQ(r.rech()[c], volumetric[c]) << c;
  r.period(); // a new array is multiplied again
  const std::vector<float> areas = {10, 20, 30, 20, 40, 60};
  for (std::size_t c = 0; c < 6; ++c)
    EXPECT_FLOAT_EQ(r.rech()[c], areas[c]) << c;
  testing::expectLinesInOrder(r.rig.listing(), {" OPTION 1 -- RECHARGE TO TOP LAYER",
                                                " REUSING RECH FROM LAST STRESS PERIOD"});
}

TEST(Recharge, TopLayerOptionAndNegativeRechargeAsOutflow) {
  RchRun r(f10({"1", "0"}) + "\n" + f10({"0"}) + "\n" + kFluxRows);
  // Option 1 reserves no IRCH, but its locator is where it would have begun.
  EXPECT_EQ(r.rch.locIRCH, r.rch.locRECH + 6);
  r.period();
  r.setIbound({1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1});
  rchFormulate(r.rch, r.rig.model, r.rig.X);
  const std::vector<float> rhs = {-1, -4, -9, 2, 0, -30, 0, 0, 0, 0, 0, 0};
  for (std::size_t c = 0; c < 12; ++c)
    EXPECT_FLOAT_EQ(r.rig.rhs()[c], rhs[c]) << c;
  for (std::size_t c = 0; c < 12; ++c)
    EXPECT_EQ(r.rig.hcof()[c], 0.0f) << c;
  rchBudget(r.rch, r.rig.model, r.rig.X, r.rig.units);
  const BudgetEntry& b = r.rig.model.budgetTable[0];
  EXPECT_EQ(b.label, "        RECHARGE");
  EXPECT_FLOAT_EQ(b.rateIn, 44.0f);
  EXPECT_FLOAT_EQ(b.rateOut, 2.0f); // the withdrawal of column 1, row 2
}

TEST(Recharge, HighestActiveCellStopsAtFixedHead) {
  RchRun r(f10({"3", "0"}) + "\n" + f10({"0"}) + "\n" + "CONSTANT 0.01\n");
  r.period();
  // Layer 1: fixed head over column 1 of row 1, no-flow cells that pass recharge down.
  r.setIbound({-1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, -1});
  rchFormulate(r.rch, r.rig.model, r.rig.X);
  const std::vector<float> rhs = {0, 0, -0.3f, -0.2f, 0, 0, 0, -0.2f, 0, 0, -0.4f, 0};
  for (std::size_t c = 0; c < 12; ++c)
    EXPECT_FLOAT_EQ(r.rig.rhs()[c], rhs[c]) << c;
  rchBudget(r.rch, r.rig.model, r.rig.X, r.rig.units);
  const std::vector<std::int32_t> irch = {1, 2, 1, 1, 2, 1}; // 1 where no cell took recharge
  for (std::size_t c = 0; c < 6; ++c)
    EXPECT_EQ(r.irch()[c], irch[c]) << c;
  EXPECT_FLOAT_EQ(r.rig.model.budgetTable[0].rateIn, 1.1f);
}

TEST(Recharge, NamedLayerOptionSkipsAnInactiveNamedCell) {
  RchRun r(f10({"2", "0"}) + "\n" + f10({"0", "0"}) + "\n" + "CONSTANT 0.01\n" +
           "INTERNAL 1 (FREE) -1\n1 2 2\n2 1 1\n");
  r.period();
  r.setIbound({1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1});
  rchFormulate(r.rch, r.rig.model, r.rig.X);
  const std::vector<float> rhs = {-0.1f, 0, 0, 0, -0.4f, -0.6f, 0, 0, -0.3f, -0.2f, 0, 0};
  for (std::size_t c = 0; c < 12; ++c)
    EXPECT_FLOAT_EQ(r.rig.rhs()[c], rhs[c]) << c;
  rchBudget(r.rch, r.rig.model, r.rig.X, r.rig.units);
  EXPECT_FLOAT_EQ(r.rig.model.budgetTable[0].rateIn, 1.6f);
}

// The message a failing recharge or ET input stops with (status 1 expected).
template <class F> std::string stopListing(ModelRig& rig, F&& f) {
  int status = 0;
  try {
    f();
  } catch (const Stop& s) {
    status = s.status;
  }
  EXPECT_EQ(status, 1);
  return rig.listing();
}

TEST(Recharge, InputErrorsStop) {
  {
    RchRun r(f10({"2", "0"}) + "\n" + f10({"0", "0"}) + "\n" + "CONSTANT 0.01\n" +
             "INTERNAL 1 (FREE) -1\n1 3 2\n2 1 1\n");
    testing::expectLinesInOrder(
        stopListing(r.rig, [&] { r.period(); }),
        {" RCH5 IRCH AT ROW 1, COLUMN 2 NAMES LAYER 3, OUTSIDE THE GRID OF 2 LAYERS"});
  }
  {
    RchRun r(f10({"2", "0"}) + "\n" + f10({"0", "-1"}) + "\n" + "CONSTANT 0.01\n");
    testing::expectLinesInOrder(
        stopListing(r.rig, [&] { r.period(); }),
        {" REUSING IRCH FROM LAST STRESS PERIOD",
         " RCH5 CANNOT REUSE IRCH: NO IRCH HAS BEEN READ IN AN EARLIER STRESS PERIOD"});
  }
  {
    ModelRig rig(1, 1, 1);
    rig.input(Slot::RCH, f10({"4", "0"}) + "\n");
    rig.reserveBasic();
    RchPackage rch;
    testing::expectLinesInOrder(
        stopListing(rig, [&] { rchAllocate(rch, rig.model, rig.X, rig.units); }),
        {" ILLEGAL OPTION CODE. SIMULATION ABORTING"});
  }
}

TEST(Recharge, CellByCellRecordsMatchTheBudget) {
  const struct {
    const char* name;
    std::int32_t option;
    std::int32_t icbcfl;
    std::size_t records;
    std::int32_t method; // 0: full array
  } cases[] = {
      {"option 1 full", 1, 1, 2, 0},
      {"option 1 compact", 1, 2, 3, 4},
      {"option 3 compact", 3, 2, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RchRun r(f10({std::to_string(c.option), std::to_string(testing::kCbcUnit)}) + "\n" +
                 f10({"0"}) + "\n" + kFluxRows,
             true);
    r.period();
    r.setIbound({1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1});
    r.rig.model.ICBCFL = c.icbcfl;
    rchBudget(r.rch, r.rig.model, r.rig.X, r.rig.units);
    const BudgetEntry& b = r.rig.model.budgetTable[0];
    const auto records = r.rig.cbcRecords();
    ASSERT_EQ(records.size(), c.records);
    EXPECT_EQ(testing::textAt(records[0], 8, 16), "        RECHARGE");
    std::vector<float> values;
    const auto& last = records.back();
    for (std::size_t at = 0; at < last.size(); at += 4)
      values.push_back(testing::floatAt(last, at));
    if (c.method == 0) {
      ASSERT_EQ(values.size(), 12u);
    } else {
      EXPECT_EQ(testing::intAt(records[1], 0), c.method);
      ASSERT_EQ(values.size(), 6u);
    }
    if (c.method == 3) {
      // Option 3 sends column 2 of row 2 down to layer 2: the indicator says so.
      const std::vector<std::int32_t> indicator = {1, 1, 1, 1, 2, 1};
      for (std::size_t ij = 0; ij < 6; ++ij)
        EXPECT_EQ(testing::intAt(records[2], 4 * ij), indicator[ij]);
    }
    double in = 0, out = 0;
    for (const float v : values)
      (v > 0 ? in : out) += std::abs(static_cast<double>(v));
    EXPECT_FLOAT_EQ(static_cast<float>(in), b.rateIn);
    EXPECT_FLOAT_EQ(static_cast<float>(out), b.rateOut);
  }
}

// Two layers of one row and six columns, cells of 10 x 10. The ET surface is at 10 and the
// maximum rate 0.001 per unit area, 0.1 per cell.
struct EvtRun {
  ModelRig rig{2, 1, 6};
  EvtPackage evt;
  EvtRun(std::int32_t option, const std::string& periods, bool save = false) {
    const std::string cbc = save ? std::to_string(testing::kCbcUnit) : "0";
    rig.input(Slot::EVT, f10({std::to_string(option), cbc}) + "\n" + periods);
    if (save)
      rig.openCbc();
    rig.reserveBasic();
    rig.allocatePackage(Slot::EVT, [&] { return evtAllocate(evt, rig.model, rig.X, rig.units); });
    rig.allocate();
    std::ranges::fill(rig.DELR(), 10.0f);
    std::ranges::fill(rig.DELC(), 10.0f);
    // Above the surface, at it, one below, one below with depth 0, one depth below, and a
    // column whose top cell is inactive over an active cell far above the surface.
    const std::vector<double> heads = {12, 10, 9, 9, 8, 50, 50, 50, 50, 50, 50, 50};
    for (std::int32_t c = 0; c < 12; ++c)
      rig.setHead(c, heads[static_cast<std::size_t>(c)]);
    rig.ibound()[5] = 0;
  }
  void period() { evtStressPeriod(evt, rig.model, rig.X, rig.units); }
  RealView evtr() { return rig.X.realView(evt.locEVTR, 6); }
};

const std::string kEtArrays = "CONSTANT 10\nCONSTANT 0.001\nINTERNAL 1.0 (FREE) -1\n2 2 2 0 2 2\n";

TEST(Evapotranspiration, RateFallsLinearlyToTheExtinctionDepth) {
  EvtRun e(1, f10({"0", "0", "0"}) + "\n" + kEtArrays);
  // EVTR, EXDP, SURF in that order; option 1's IEVT locator is where it would have begun.
  EXPECT_EQ(e.evt.locEXDP, e.evt.locEVTR + 6);
  EXPECT_EQ(e.evt.locSURF, e.evt.locEXDP + 6);
  EXPECT_EQ(e.evt.locIEVT, e.evt.locSURF + 6);
  e.period();
  evtFormulate(e.evt, e.rig.model, e.rig.X);
  // r = 0.1, s = 10, d = 2: within the depth RHS gets r - r s / d = -0.4 and hcof -r / d.
  const std::vector<float> rhs = {0.1f, 0.1f, -0.4f, 0, 0, 0};
  const std::vector<float> hcof = {0, 0, -0.05f, 0, 0, 0};
  for (std::size_t c = 0; c < 12; ++c) {
    EXPECT_NEAR(e.rig.rhs()[c], c < 6 ? rhs[c] : 0.0f, 1e-6) << c;
    EXPECT_NEAR(e.rig.hcof()[c], c < 6 ? hcof[c] : 0.0f, 1e-6) << c;
  }
  evtBudget(e.evt, e.rig.model, e.rig.X, e.rig.units);
  const std::vector<float> flow = {-0.1f, -0.1f, -0.05f, 0, 0, 0};
  for (std::size_t c = 0; c < 6; ++c)
    EXPECT_NEAR(e.rig.buff()[c], flow[c], 1e-6) << c;
  const BudgetEntry& b = e.rig.model.budgetTable[0];
  EXPECT_EQ(b.label, "              ET");
  EXPECT_EQ(b.rateIn, 0.0f);
  EXPECT_NEAR(b.rateOut, 0.25f, 1e-6);
}

// With an extinction depth of 0 or less the rate is all or nothing: the full rate at or
// above the surface, none below it, and the linear branch (which divides by the depth) is
// never taken.
TEST(Evapotranspiration, NoDepthMeansFullRateOrNothing) {
  ModelRig r(1, 1, 4);
  r.input(Slot::EVT, f10({"1", "0"}) + "\n" + f10({"0", "0", "0"}) +
                         "\nCONSTANT 10\nCONSTANT 0.5\nINTERNAL 1 (FREE) -1\n0 0 -1 -1\n");
  r.reserveBasic();
  EvtPackage evt;
  r.allocatePackage(Slot::EVT, [&] { return evtAllocate(evt, r.model, r.X, r.units); });
  r.allocate();
  // At the surface, just below it, above it, below it.
  const std::vector<double> heads = {10, 9.999, 11, 9};
  for (std::int32_t c = 0; c < 4; ++c)
    r.setHead(c, heads[static_cast<std::size_t>(c)]);
  evtStressPeriod(evt, r.model, r.X, r.units);
  evtFormulate(evt, r.model, r.X);
  const std::vector<float> rhs = {0.5f, 0, 0.5f, 0}; // unit cells: R = 0.5
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_EQ(r.rhs()[c], rhs[c]) << c;
    EXPECT_EQ(r.hcof()[c], 0.0f) << c;
  }
  evtBudget(evt, r.model, r.X, r.units);
  for (std::size_t c = 0; c < 4; ++c)
    EXPECT_EQ(r.buff()[c], -rhs[c]) << c;
  EXPECT_EQ(r.model.budgetTable[0].rateIn, 0.0f);
  EXPECT_EQ(r.model.budgetTable[0].rateOut, 1.0f);
}

TEST(Evapotranspiration, NamedLayerAndReusedRateNotMultipliedAgain) {
  EvtRun e(2, f10({"0", "0", "0", "0"}) + "\n" + kEtArrays + "INTERNAL 1 (FREE) -1\n1 1 1 1 1 2\n" +
                  f10({"-1", "-1", "-1", "-1"}) + "\n");
  e.period();
  e.period();
  for (std::size_t c = 0; c < 6; ++c)
    EXPECT_NEAR(e.evtr()[c], 0.1f, 1e-7) << c;
  testing::expectLinesInOrder(e.rig.listing(), {" REUSING SURF FROM LAST STRESS PERIOD",
                                                " REUSING EVTR FROM LAST STRESS PERIOD",
                                                " REUSING EXDP FROM LAST STRESS PERIOD",
                                                " REUSING IEVT FROM LAST STRESS PERIOD"});
  evtFormulate(e.evt, e.rig.model, e.rig.X);
  // Column 6 now draws from layer 2, whose head stands above the surface.
  EXPECT_NEAR(e.rig.rhs()[11], 0.1f, 1e-7);
  EXPECT_EQ(e.rig.rhs()[5], 0.0f);
}

TEST(Evapotranspiration, InputErrorsStop) {
  {
    EvtRun e(2,
             f10({"0", "0", "0", "0"}) + "\n" + kEtArrays + "INTERNAL 1 (FREE) -1\n1 1 0 1 1 2\n");
    testing::expectLinesInOrder(
        stopListing(e.rig, [&] { e.period(); }),
        {" EVT5 IEVT AT ROW 1, COLUMN 3 NAMES LAYER 0, OUTSIDE THE GRID OF 2 LAYERS"});
  }
  {
    EvtRun e(1, f10({"0", "-1", "0"}) + "\n" + kEtArrays);
    testing::expectLinesInOrder(
        stopListing(e.rig, [&] { e.period(); }),
        {" EVT5 CANNOT REUSE EVTR: NO EVTR HAS BEEN READ IN AN EARLIER STRESS PERIOD"});
  }
  {
    ModelRig rig(1, 1, 1);
    rig.input(Slot::EVT, f10({"3", "0"}) + "\n");
    rig.reserveBasic();
    EvtPackage evt;
    testing::expectLinesInOrder(
        stopListing(rig, [&] { evtAllocate(evt, rig.model, rig.X, rig.units); }),
        {" ILLEGAL ET OPTION CODE. SIMULATION ABORTING"});
  }
}

TEST(Evapotranspiration, CellByCellRecordsMatchTheBudget) {
  for (const std::int32_t option : {1, 2}) {
    for (const std::int32_t icbcfl : {1, 2}) {
      SCOPED_TRACE(option * 10 + icbcfl);
      const std::string ievt = option == 2 ? "INTERNAL 1 (FREE) -1\n1 1 1 1 1 2\n" : "";
      EvtRun e(option,
               (option == 2 ? f10({"0", "0", "0", "0"}) : f10({"0", "0", "0"})) + "\n" + kEtArrays +
                   ievt,
               true);
      e.period();
      e.rig.model.ICBCFL = icbcfl;
      evtBudget(e.evt, e.rig.model, e.rig.X, e.rig.units);
      const auto records = e.rig.cbcRecords();
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(testing::textAt(records[0], 8, 16), "              ET");
      const auto& last = records.back();
      double out = 0;
      for (std::size_t at = 0; at < last.size(); at += 4)
        out -= static_cast<double>(testing::floatAt(last, at));
      if (icbcfl == 1) {
        EXPECT_EQ(records.size(), 2u);
      }
      if (icbcfl == 2) {
        EXPECT_EQ(testing::intAt(records[1], 0), option == 1 ? 4 : 3);
      }
      if (icbcfl == 2 && option == 2) {
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(testing::intAt(records[2], 20), 2); // column 6 draws from layer 2
      }
      // Option 2 adds column 6 (full rate from layer 2) to the 0.25 of option 1.
      EXPECT_NEAR(out, option == 1 ? 0.25 : 0.35, 1e-6);
      EXPECT_NEAR(static_cast<double>(e.rig.model.budgetTable[0].rateOut), out, 1e-6);
    }
  }
}

} // namespace
} // namespace keldran

namespace keldran {
namespace {

// In free format the option and the flags are free-form records.
TEST(Recharge, FreeFormatRecords) {
  testing::ModelRig r(2, 1, 2);
  r.input(Slot::RCH, "2 0\n0, 0\nCONSTANT 0.5\nCONSTANT 2\n-1 -1\n", true);
  r.reserveBasic();
  RchPackage rch;
  r.allocatePackage(Slot::RCH, [&] { return rchAllocate(rch, r.model, r.X, r.units); });
  r.allocate();
  rchStressPeriod(rch, r.model, r.X, r.units);
  rchStressPeriod(rch, r.model, r.X, r.units);
  EXPECT_EQ(rch.rechargeOption, 2);
  rchFormulate(rch, r.model, r.X);
  const std::vector<float> rhs = {0, 0, -0.5f, -0.5f}; // both columns recharge layer 2
  for (std::size_t c = 0; c < 4; ++c)
    EXPECT_EQ(r.rhs()[c], rhs[c]) << c;
  testing::expectLinesInOrder(
      r.listing(),
      {" OPTION 2 -- RECHARGE TO ONE SPECIFIED NODE IN EACH VERTICAL COLUMN",
       " REUSING RECH FROM LAST STRESS PERIOD", " REUSING IRCH FROM LAST STRESS PERIOD"});
}

} // namespace
} // namespace keldran
