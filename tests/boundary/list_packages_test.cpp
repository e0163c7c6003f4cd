// Cell equations and budgets of wells, rivers, drains and general-head boundaries on
// hand-built one-row grids: hcof and RHS per cell, every entry's flow, the printed flows,
// the cell-by-cell file in its full and compact forms, entryFlow and the budget entry.
#include "boundary/drn.hpp"
#include "boundary/evt.hpp"
#include "boundary/ghb.hpp"
#include "boundary/rch.hpp"
#include "boundary/riv.hpp"
#include "boundary/wel.hpp"
#include "tests/support/model_rig.hpp"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace keldran {
namespace {

using testing::f10;
using testing::ModelRig;

// One package on a grid of one layer, one row and four columns.
struct ListCase {
  const char* name;
  std::vector<std::int32_t> ibound;
  std::vector<double> heads;
  std::string entries; // the fixed-format entry lines, after the count
  std::int32_t count;
  std::vector<float> hcof; // expected after formulate (all cells start at 0)
  std::vector<float> rhs;
  std::vector<float> flow;   // expected flow of every entry (0 on inactive cells)
  std::vector<bool> printed; // entries that the flow print shows
  double rateIn;
  double rateOut;
  const char* label;
  const char* printPrefix; // how a printed flow line starts
};

// The phases of one package, so that one driver below serves all four.
struct ListOps {
  std::function<void(ModelRig&)> allocate;
  std::function<void(ModelRig&)> stressPeriod;
  std::function<void(ModelRig&)> formulate;
  std::function<void(ModelRig&)> budget;
  std::function<const BoundaryList&()> list;
};

template <class P>
ListOps opsFor(P& p, Slot slot, void (*alloc)(P&, Model&, WorkArray&, Units&),
               void (*sp)(P&, const Model&, WorkArray&, Units&),
               void (*form)(const P&, const Model&, WorkArray&),
               void (*bud)(const P&, Model&, WorkArray&, Units&)) {
  return {[&p, slot, alloc](ModelRig& r) {
            r.allocatePackage(slot, [&] { alloc(p, r.model, r.X, r.units); });
          },
          [&p, sp](ModelRig& r) { sp(p, r.model, r.X, r.units); },
          [&p, form](ModelRig& r) { form(p, r.model, r.X); },
          [&p, bud](ModelRig& r) { bud(p, r.model, r.X, r.units); },
          [&p]() -> const BoundaryList& { return p.list; }};
}

const ListCase kCases[] = {
    {"wells",
     {1, -1, 0, 1},
     {0, 0, 0, 0},
     // A well on a fixed-head cell, one on a no-flow cell, two on the last cell.
     f10({"1", "1", "1", "-100"}) + "\n" + f10({"1", "1", "2", "-50"}) + "\n" +
         f10({"1", "1", "3", "-25"}) + "\n" + f10({"1", "1", "4", "30"}) + "\n" +
         f10({"1", "1", "4", "-10"}) + "\n",
     5,
     {0, 0, 0, 0},
     {100, 0, 0, -20},
     {-100, 0, 0, 30, -10},
     {true, false, false, true, true},
     30,
     110,
     "           WELLS",
     " WELL"},
    {"rivers",
     {1, 1, 1, -1},
     {12, 10, 5, 0},
     // Head above the bed; head exactly at the bed; stage and head below the bed; a
     // fixed-head cell.
     f10({"1", "1", "1", "11", "2", "10"}) + "\n" + f10({"1", "1", "2", "11", "3", "10"}) + "\n" +
         f10({"1", "1", "3", "8", "4", "9"}) + "\n" + f10({"1", "1", "4", "8", "4", "9"}) + "\n",
     4,
     {-2, 0, 0, 0},
     {-22, -3, 4, 0},
     {-2, 3, -4, 0},
     {true, true, true, false},
     3,
     6,
     "   RIVER LEAKAGE",
     " REACH"},
    {"drains",
     {1, 1, 1, 0},
     {12, 10, 5, 20},
     // Head above the drain; exactly at it; below it; an inactive cell.
     f10({"1", "1", "1", "10", "2"}) + "\n" + f10({"1", "1", "2", "10", "3"}) + "\n" +
         f10({"1", "1", "3", "8", "4"}) + "\n" + f10({"1", "1", "4", "-5", "1"}) + "\n",
     4,
     {-2, 0, 0, 0},
     {-20, 0, 0, 0},
     {-4, 0, 0, 0},
     {true, true, true, false},
     0,
     4,
     "          DRAINS",
     " DRAIN"},
    {"general heads",
     {1, 1, 1, 1},
     {12, 5, 7, 3},
     // Outflow; inflow; head equal to the boundary head; two boundaries on one cell.
     f10({"1", "1", "1", "10", "2"}) + "\n" + f10({"1", "1", "2", "10", "1"}) + "\n" +
         f10({"1", "1", "3", "7", "5"}) + "\n" + f10({"1", "1", "4", "4", "1"}) + "\n" +
         f10({"1", "1", "4", "2", "1"}) + "\n",
     5,
     {-2, -1, -5, -2},
     {-20, -10, -35, -6},
     {-4, 5, 0, 1, -1},
     {true, true, true, true, true},
     6,
     5,
     " HEAD DEP BOUNDS",
     " BOUNDARY"},
};

enum class Mode { Print, Full, Compact };

// Runs one case in one cell-by-cell mode and returns the rig for inspection.
struct ListRun {
  ModelRig rig{1, 1, 4};
  WelPackage wel;
  RivPackage riv;
  DrnPackage drn;
  GhbPackage ghb;
  ListOps ops;

  ListRun(const ListCase& c, Mode mode) {
    const std::string name = c.name;
    Slot slot = Slot::WEL;
    if (name == "wells")
      ops = opsFor(wel, Slot::WEL, welAllocate, welStressPeriod, welFormulate, welBudget);
    if (name == "rivers")
      slot = Slot::RIV,
      ops = opsFor(riv, Slot::RIV, rivAllocate, rivStressPeriod, rivFormulate, rivBudget);
    if (name == "drains")
      slot = Slot::DRN,
      ops = opsFor(drn, Slot::DRN, drnAllocate, drnStressPeriod, drnFormulate, drnBudget);
    if (name == "general heads")
      slot = Slot::GHB,
      ops = opsFor(ghb, Slot::GHB, ghbAllocate, ghbStressPeriod, ghbFormulate, ghbBudget);
    const std::string cbcUnit = mode == Mode::Print ? "-1" : std::to_string(testing::kCbcUnit);
    rig.input(slot,
              f10({"10", cbcUnit}) + " CBC\n" + f10({std::to_string(c.count)}) + "\n" + c.entries);
    if (mode != Mode::Print)
      rig.openCbc();
    rig.reserveBasic();
    ops.allocate(rig);
    rig.allocate();
    for (std::size_t cell = 0; cell < c.ibound.size(); ++cell) {
      rig.ibound()[cell] = c.ibound[cell];
      rig.setHead(static_cast<std::int32_t>(cell), c.heads[cell]);
    }
    ops.stressPeriod(rig);
    ops.formulate(rig);
    rig.model.ICBCFL = mode == Mode::Compact ? 2 : 1;
    rig.model.DELT = 2.0f;
    ops.budget(rig);
  }
};

TEST(ListPackages, CellEquationsOfEveryEntry) {
  for (const ListCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ListRun run(c, Mode::Print);
    for (std::size_t cell = 0; cell < 4; ++cell) {
      SCOPED_TRACE(cell);
      // BUFF shares nothing with RHS here, so formulate's values survive the budget.
      EXPECT_FLOAT_EQ(run.rig.hcof()[cell], c.hcof[cell]);
      EXPECT_FLOAT_EQ(run.rig.rhs()[cell], c.rhs[cell]);
    }
  }
}

TEST(ListPackages, BudgetEntryAndEntryFlows) {
  for (const ListCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ListRun run(c, Mode::Print);
    const BudgetEntry& b = run.rig.model.budgetTable[0];
    EXPECT_EQ(run.rig.model.termCount, 2);
    EXPECT_EQ(b.label, c.label);
    EXPECT_FLOAT_EQ(b.rateIn, static_cast<float>(c.rateIn));
    EXPECT_FLOAT_EQ(b.rateOut, static_cast<float>(c.rateOut));
    EXPECT_FLOAT_EQ(b.cumulativeIn, static_cast<float>(2 * c.rateIn)); // DELT = 2
    EXPECT_FLOAT_EQ(b.cumulativeOut, static_cast<float>(2 * c.rateOut));
    const BoundaryList& list = run.ops.list();
    const RealView v = listView(list, run.rig.X);
    for (std::int32_t n = 0; n < c.count; ++n) {
      SCOPED_TRACE(n);
      EXPECT_FLOAT_EQ(v[static_cast<std::size_t>((n + 1) * list.valuesPerEntry - 1)],
                      c.flow[static_cast<std::size_t>(n)]);
    }
  }
}

// The rate at the end of a printed flow line.
float printedRate(const std::string& line) {
  return std::strtof(line.substr(line.size() - 15).c_str(), nullptr);
}

TEST(ListPackages, PrintedFlowsShowEveryActiveEntry) {
  for (const ListCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ListRun run(c, Mode::Print);
    const std::string listing = run.rig.listing();
    testing::expectLinesInOrder(
        listing, {testing::cat(" ", std::string(c.label), "   PERIOD  1   STEP  1")});
    const std::vector<std::string> lines = testing::linesStartingWith(listing, c.printPrefix);
    std::vector<float> expected;
    for (std::size_t n = 0; n < c.flow.size(); ++n)
      if (c.printed[n])
        expected.push_back(c.flow[n]);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t n = 0; n < lines.size(); ++n)
      EXPECT_FLOAT_EQ(printedRate(lines[n]), expected[n]) << lines[n];
  }
}

TEST(ListPackages, PrintedWellLine) {
  ListRun run(kCases[0], Mode::Print);
  // (1X,'WELL',I4,'   LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6): -100 takes
  // the F form (F11.3 and four blanks), where the scale factor does not apply.
  testing::expectLinesInOrder(run.rig.listing(),
                              {
                                  "            WELLS   PERIOD  1   STEP  1",
                                  " WELL   1   LAYER  1   ROW   1   COL   1   RATE   -100.000    ",
                                  " WELL   4   LAYER  1   ROW   1   COL   4   RATE    30.0000    ",
                              });
}

// The flows the listing prints, summed per cell, are what the full-array record holds; the
// compact records hold every entry's flow, inactive ones as 0.
TEST(ListPackages, CellByCellFileMatchesPrintedFlows) {
  for (const ListCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<float> printedPerCell(4, 0.0f);
    std::vector<float> printedPerEntry;
    {
      ListRun printRun(c, Mode::Print);
      const std::vector<std::string> lines =
          testing::linesStartingWith(printRun.rig.listing(), c.printPrefix);
      std::size_t line = 0;
      for (std::size_t n = 0; n < c.flow.size(); ++n) {
        float q = 0.0f;
        if (c.printed[n])
          q = printedRate(lines.at(line++));
        printedPerEntry.push_back(q);
      }
      // Every entry of these cases sits on column 1..4 in list order, two on column 4 at most.
      const RealView v = listView(printRun.ops.list(), printRun.rig.X);
      for (std::size_t n = 0; n < c.flow.size(); ++n)
        printedPerCell[static_cast<std::size_t>(
                           v[n * static_cast<std::size_t>(printRun.ops.list().valuesPerEntry) +
                             2]) -
                       1] += printedPerEntry[n];
    }

    ListRun full(c, Mode::Full);
    const auto fullRecords = full.rig.cbcRecords();
    ASSERT_EQ(fullRecords.size(), 2u);
    EXPECT_EQ(fullRecords[0].size(), 36u);
    EXPECT_EQ(testing::textAt(fullRecords[0], 8, 16), c.label);
    EXPECT_EQ(testing::intAt(fullRecords[0], 24), 4); // columns
    EXPECT_EQ(testing::intAt(fullRecords[0], 28), 1); // rows
    EXPECT_EQ(testing::intAt(fullRecords[0], 32), 1); // layers, positive for a full array
    ASSERT_EQ(fullRecords[1].size(), 16u);
    for (std::size_t cell = 0; cell < 4; ++cell)
      EXPECT_FLOAT_EQ(testing::floatAt(fullRecords[1], 4 * cell), printedPerCell[cell]) << cell;

    ListRun compact(c, Mode::Compact);
    const auto records = compact.rig.cbcRecords();
    ASSERT_EQ(records.size(), 3 + c.flow.size());
    EXPECT_EQ(testing::intAt(records[0], 32), -1); // compact
    EXPECT_EQ(testing::intAt(records[1], 0), 2);   // list method
    EXPECT_FLOAT_EQ(testing::floatAt(records[1], 4), 2.0f);
    EXPECT_EQ(testing::intAt(records[2], 0), c.count);
    const RealView v = listView(compact.ops.list(), compact.rig.X);
    for (std::size_t n = 0; n < c.flow.size(); ++n) {
      SCOPED_TRACE(n);
      ASSERT_EQ(records[3 + n].size(), 8u);
      const auto column = static_cast<std::int32_t>(
          v[n * static_cast<std::size_t>(compact.ops.list().valuesPerEntry) + 2]);
      EXPECT_EQ(testing::intAt(records[3 + n], 0), column);
      EXPECT_FLOAT_EQ(testing::floatAt(records[3 + n], 4), printedPerEntry[n]);
    }
  }
}

TEST(ListPackages, EmptyListStillAddsBudgetEntry) {
  for (const Mode mode : {Mode::Full, Mode::Compact}) {
    SCOPED_TRACE(mode == Mode::Full ? "full" : "compact");
    ListCase c = kCases[0];
    c.count = 0;
    c.entries = "";
    ListRun run(c, mode);
    const BudgetEntry& b = run.rig.model.budgetTable[0];
    EXPECT_EQ(b.label, "           WELLS");
    EXPECT_EQ(b.rateIn, 0.0f);
    EXPECT_EQ(b.rateOut, 0.0f);
    const auto records = run.rig.cbcRecords();
    if (mode == Mode::Full) {
      EXPECT_TRUE(records.empty()); // no full array for an empty list
    } else {
      ASSERT_EQ(records.size(), 3u); // the header, the method and a count of 0
      EXPECT_EQ(testing::intAt(records[2], 0), 0);
    }
  }
}

// Every package adds its entries at termCount in the order the driver calls the budgets.
TEST(BoundaryBudgets, LabelsInDriverOrder) {
  ModelRig r(1, 1, 2);
  const std::string oneEntry5 =
      f10({"1", "0"}) + "\n" + f10({"1"}) + "\n" + f10({"1", "1", "1", "5", "1"}) + "\n";
  r.input(Slot::WEL, f10({"1", "0"}) + "\n" + f10({"1"}) + "\n" + f10({"1", "1", "1", "-1"}) + "\n",
          false, 11);
  r.input(Slot::DRN, oneEntry5, false, 12);
  r.input(Slot::RIV,
          f10({"1", "0"}) + "\n" + f10({"1"}) + "\n" + f10({"1", "1", "2", "5", "1", "0"}) + "\n",
          false, 13);
  r.input(Slot::EVT,
          f10({"1", "0"}) + "\n" + f10({"0", "0", "0"}) + "\nCONSTANT 10\nCONSTANT 1\nCONSTANT 1\n",
          false, 14);
  r.input(Slot::GHB, oneEntry5, false, 15);
  r.input(Slot::RCH, f10({"1", "0"}) + "\n" + f10({"0"}) + "\nCONSTANT 1\n", false, 16);
  r.reserveBasic();
  WelPackage wel;
  DrnPackage drn;
  RivPackage riv;
  EvtPackage evt;
  GhbPackage ghb;
  RchPackage rch;
  r.allocatePackage(Slot::WEL, [&] { return welAllocate(wel, r.model, r.X, r.units); });
  r.allocatePackage(Slot::DRN, [&] { return drnAllocate(drn, r.model, r.X, r.units); });
  r.allocatePackage(Slot::RIV, [&] { return rivAllocate(riv, r.model, r.X, r.units); });
  r.allocatePackage(Slot::EVT, [&] { return evtAllocate(evt, r.model, r.X, r.units); });
  r.allocatePackage(Slot::GHB, [&] { return ghbAllocate(ghb, r.model, r.X, r.units); });
  r.allocatePackage(Slot::RCH, [&] { return rchAllocate(rch, r.model, r.X, r.units); });
  r.allocate();
  welStressPeriod(wel, r.model, r.X, r.units);
  drnStressPeriod(drn, r.model, r.X, r.units);
  rivStressPeriod(riv, r.model, r.X, r.units);
  evtStressPeriod(evt, r.model, r.X, r.units);
  ghbStressPeriod(ghb, r.model, r.X, r.units);
  rchStressPeriod(rch, r.model, r.X, r.units);
  r.model.termCount = 1;
  welBudget(wel, r.model, r.X, r.units);
  drnBudget(drn, r.model, r.X, r.units);
  rivBudget(riv, r.model, r.X, r.units);
  evtBudget(evt, r.model, r.X, r.units);
  ghbBudget(ghb, r.model, r.X, r.units);
  rchBudget(rch, r.model, r.X, r.units);
  EXPECT_EQ(r.model.termCount, 7);
  const char* labels[] = {"           WELLS", "          DRAINS", "   RIVER LEAKAGE",
                          "              ET", " HEAD DEP BOUNDS", "        RECHARGE"};
  for (std::size_t t = 0; t < 6; ++t)
    EXPECT_EQ(r.model.budgetTable[t].label, labels[t]);
  // Heads are 0: the well takes 1, the drain (elevation 5) nothing, the river (bottom 0,
  // head at it) gives 5, ET (surface 10, depth 1) nothing, the boundary gives 5, recharge 1
  // per cell.
  EXPECT_FLOAT_EQ(r.model.budgetTable[0].rateOut, 1.0f);
  EXPECT_FLOAT_EQ(r.model.budgetTable[1].rateOut, 0.0f);
  EXPECT_FLOAT_EQ(r.model.budgetTable[2].rateIn, 5.0f);
  EXPECT_FLOAT_EQ(r.model.budgetTable[3].rateOut, 0.0f);
  EXPECT_FLOAT_EQ(r.model.budgetTable[4].rateIn, 5.0f);
  EXPECT_FLOAT_EQ(r.model.budgetTable[5].rateIn, 2.0f);
}

} // namespace
} // namespace keldran
