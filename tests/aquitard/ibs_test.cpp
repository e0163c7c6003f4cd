// Interbed storage against its closed forms: elastic storage above the critical head, the
// split at the step that crosses it, virgin storage below it, and the compaction,
// subsidence, critical heads and budget that follow.
#include "aquitard/ibs.hpp"
#include "core/budget_table.hpp"
#include "tests/aquitard/aquitard_deck.hpp"
#include "tests/support/model_rig.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace keldran::testing {
namespace {

// Relative agreement of two numbers, for the failure messages.
double relativeError(double got, double expected) {
  return std::fabs(got - expected) / std::max(std::fabs(expected), 1e-30);
}

// One cell in each of two identical layers, the same well in each, so no water crosses
// between them and each column's head follows from its own storage. Per cell: area 100,
// storage coefficient 1e-4 (capacity 0.01), interbed factors 1e-4 elastic (0.01) and 1e-3
// virgin (0.1), critical head 7.5 under a start head of 10. Pumping 0.02 a day for five
// days, then injecting 0.02 a day for three. Heads near 10 and steps of 0.18 or more keep
// the 32-bit heads and critical heads well inside the 1e-5 the figures are held to.
struct InterbedColumn {
  static constexpr double kArea = 100.0;
  static constexpr double kAquiferCapacity = 0.01;
  static constexpr double kElastic = 0.01;
  static constexpr double kVirgin = 0.1;
  static constexpr double kCritHead = 7.5;
  static constexpr double kStartCompaction = 0.1; // layer 1 only; layer 2 starts at 0
  static constexpr double kRate = 0.02;

  RowDeck deck;

  explicit InterbedColumn(bool everyStepFlags) {
    deck.layers = 2;
    deck.columns = 1;
    deck.ibound = {{1}, {1}};
    deck.start = {{10.0}, {10.0}};
    deck.storage = {1e-4, 1e-4};
    deck.transmissivity = {100.0, 100.0};
    deck.leakance = {1e-3};
    deck.periods = {period(5.0, 5, 1.0), period(3.0, 3, 1.0)};
    deck.stepsPerPeriod = {5, 3};
    deck.nameLines = {"WEL 12 m.wel",          "IBS 13 m.ibs",          "DATA(BINARY) 40 m.cbc",
                      "DATA(BINARY) 41 m.sub", "DATA(BINARY) 42 m.cmp", "DATA(BINARY) 43 m.hc"};
    deck.files["m.wel"] = f10({"2", "0"}) + "\n" + f10({"2"}) + "\n" +
                          f10({"1", "1", "1", "-0.02"}) + "\n" + f10({"2", "1", "1", "-0.02"}) +
                          "\n" + f10({"2"}) + "\n" + f10({"1", "1", "1", "0.02"}) + "\n" +
                          f10({"2", "1", "1", "0.02"}) + "\n";
    std::string ibs = f10({"40", everyStepFlags ? "1" : "0"}) + "\n 1 1\n";
    ibs += constant(kCritHead) + constant(1e-4) + constant(1e-3) + constant(kStartCompaction);
    ibs += constant(kCritHead) + constant(1e-4) + constant(1e-3) + constant(0.0);
    if (everyStepFlags) {
      ibs += f10({"0", "0", "0", "41", "42", "43"}) + "\n";
      for (int step = 0; step < 8; ++step)
        ibs += f10({"0", "0", "0", "1", "1", "1"}) + "\n";
    }
    deck.files["m.ibs"] = ibs;
  }
};

// What the mass balance of one cell gives step by step: the well's volume comes out of the
// aquifer's storage and the interbeds', elastic above the critical head and virgin below.
struct ColumnStep {
  double head;
  double released; // volume the interbeds released in the step
  double critHead; // after the step
};
std::vector<ColumnStep> expectedSteps() {
  using C = InterbedColumn;
  std::vector<ColumnStep> steps;
  double h0 = 10.0;
  double hc = C::kCritHead;
  for (int n = 0; n < 8; ++n) {
    const double volume = n < 5 ? -C::kRate : C::kRate; // added to the cell in one day
    double h = h0 + volume / (C::kAquiferCapacity + C::kElastic);
    double released = C::kElastic * (h0 - h);
    if (h < hc) {
      // Elastic down to the critical head, virgin beyond it.
      h = (C::kAquiferCapacity * h0 + C::kElastic * (h0 - hc) + C::kVirgin * hc + volume) /
          (C::kAquiferCapacity + C::kVirgin);
      released = C::kElastic * (h0 - hc) + C::kVirgin * (hc - h);
    }
    hc = std::min(hc, h);
    steps.push_back({h, released, hc});
    h0 = h;
  }
  return steps;
}

TEST(IbsClosedForms, ElasticThenVirginThenElasticRecovery) {
  TempDir dir;
  InterbedColumn column(true);
  column.deck.run(dir);
  ASSERT_EQ(column.deck.status, 0) << column.deck.console;

  const std::vector<ColumnStep> expected = expectedSteps();
  // The hand figures themselves: the third step spends 0.5 x (0.01 + 0.01) of its 0.02 on
  // the elastic drop to 7.5 and the other 0.01 on a virgin drop of 0.01 / 0.11.
  ASSERT_NEAR(expected[2].released, 0.01 * 0.5 + 0.1 * 0.01 / 0.11, 1e-12);
  ASSERT_NEAR(expected[3].head, expected[2].head - 0.02 / 0.11, 1e-12);
  ASSERT_NEAR(expected[6].released, -0.01, 1e-12);

  const auto heads = arraysLabelled(recordsOf(dir, "m.hds"), "            HEAD", 16);
  const auto flows = arraysLabelled(recordsOf(dir, "m.cbc"), "INTERBED STORAGE", 8);
  const auto compaction = arraysLabelled(recordsOf(dir, "m.cmp"), "      COMPACTION", 16);
  const auto subsidence = arraysLabelled(recordsOf(dir, "m.sub"), "      SUBSIDENCE", 16);
  const auto critHead = arraysLabelled(recordsOf(dir, "m.hc"), "   CRITICAL HEAD", 16);
  ASSERT_EQ(heads.size(), 16u); // one record per layer and step
  ASSERT_EQ(flows.size(), 8u);
  ASSERT_EQ(compaction.size(), 16u);
  ASSERT_EQ(subsidence.size(), 8u);
  ASSERT_EQ(critHead.size(), 16u);

  constexpr double kTolerance = 1e-5;
  double compacted = 0.0;
  for (std::size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE("step " + std::to_string(n + 1));
    const ColumnStep& e = expected[n];
    compacted += e.released / InterbedColumn::kArea;
    for (std::size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE("layer " + std::to_string(k + 1));
      const double start = k == 0 ? InterbedColumn::kStartCompaction : 0.0;
      EXPECT_LT(relativeError(heads[2 * n + k][0], e.head), kTolerance) << heads[2 * n + k][0];
      EXPECT_LT(relativeError(flows[n][k], e.released), kTolerance) << flows[n][k];
      EXPECT_LT(relativeError(compaction[2 * n + k][0], start + compacted), kTolerance)
          << compaction[2 * n + k][0];
      EXPECT_LT(relativeError(critHead[2 * n + k][0], e.critHead), kTolerance)
          << critHead[2 * n + k][0];
    }
    // The land surface sinks by what every interbed of its column compacted.
    EXPECT_FLOAT_EQ(subsidence[n][0], compaction[2 * n][0] + compaction[2 * n + 1][0]);
    EXPECT_LT(relativeError(subsidence[n][0], InterbedColumn::kStartCompaction + 2 * compacted),
              kTolerance);
  }

  // Each saved compaction and critical-head array names its own interbed layer (the layer
  // of a saved array's header lies after step, period, two times, a 16-character label and
  // the column and row counts).
  const auto compactionHeaders = recordsOf(dir, "m.cmp");
  const auto critHeadHeaders = recordsOf(dir, "m.hc");
  for (std::size_t r = 0; r < 16; ++r) {
    EXPECT_EQ(intAt(compactionHeaders[2 * r], 40), static_cast<std::int32_t>(r % 2 + 1));
    EXPECT_EQ(intAt(critHeadHeaders[2 * r], 40), static_cast<std::int32_t>(r % 2 + 1));
  }

  // Record 4 and the first record 5 as listed: ('0',...,I4/...) and (.../I6,5I10).
  expectLinesInOrder(
      column.deck.listing,
      {"0    SUBSIDENCE PRINT FORMAT IS NUMBER   0", "     COMPACTION PRINT FORMAT IS NUMBER   0",
       "  CRITICAL HEAD PRINT FORMAT IS NUMBER   0", "0    UNIT FOR SAVING SUBSIDENCE IS  41",
       "     UNIT FOR SAVING COMPACTION IS  42", "  UNIT FOR SAVING CRITICAL HEAD IS  43",
       "0FLAGS FOR PRINTING AND STORING SUBSIDENCE, COMPACTION, AND CRITICAL HEAD:",
       "   ISUBPR    ICOMPR    IHCPR     ISUBSV    ICOMSV    IHCSV   ",
       " ------------------------------------------------------------",
       "     0         0         0         1         1         1"});

  // The well's water comes from the aquifer's and the interbeds' storage, nothing else.
  for (const auto& [cumulative, rate] : percentDiscrepancies(column.deck.listing)) {
    EXPECT_LE(std::fabs(cumulative), 0.01);
    EXPECT_LE(std::fabs(rate), 0.01);
  }
}

// Without a record of flags the subsidence is printed, wrapped, at the end of each stress
// period and at no other step.
TEST(IbsOutput, DefaultFlagsPrintSubsidenceAtPeriodEnds) {
  TempDir dir;
  InterbedColumn column(false);
  column.deck.run(dir);
  ASSERT_EQ(column.deck.status, 0) << column.deck.console;
  // ('1'/2X,A,' IN LAYER',I3,' AT END OF TIME STEP',I3,' IN STRESS PERIOD',I3/2X,71('-'))
  const std::vector<std::string> titles =
      linesStartingWith(column.deck.listing, "        SUBSIDENCE");
  EXPECT_EQ(titles,
            (std::vector<std::string>{
                "        SUBSIDENCE IN LAYER  1 AT END OF TIME STEP  5 IN STRESS PERIOD  1",
                "        SUBSIDENCE IN LAYER  1 AT END OF TIME STEP  3 IN STRESS PERIOD  2"}));
  EXPECT_TRUE(linesStartingWith(column.deck.listing, "        COMPACTION").empty());
  // Nothing was asked to be saved.
  EXPECT_TRUE(readBytes(dir.file("m.sub")).empty());
}

// The budget entry carries the volumes of the step as they stand and their rates over DELT;
// cells that are not active keep their compaction and critical head.
TEST(IbsBudget, EntryIsReleasedVolumeOverStepLength) {
  ModelRig r(1, 1, 3);
  r.input(Slot::IBS, f10({"0", "0"}) + "\n 1\n" + freeRow({97.5, 97.5, 97.5}) + constant(1e-4) +
                         constant(1e-2) + constant(0.0));
  r.reserveBasic();
  IbsPackage ibs;
  r.allocatePackage(Slot::IBS, [&] { return ibsAllocate(ibs, r.flow, r.model, r.X, r.units); });
  r.allocate();
  for (std::size_t j = 0; j < 3; ++j)
    r.setHead(j, 100.0);
  r.DELR()[0] = 2.0; // areas 2, 1, 1
  ibsReadPrepare(ibs, r.model, r.X, r.units);

  r.model.DELT = 4.0f;
  r.ibound()[2] = 0;
  const float before[3] = {100.0f, 98.0f, 100.0f};
  const double after[3] = {96.5, 99.0, 50.0};
  for (std::size_t j = 0; j < 3; ++j) {
    r.headOld()[j] = before[j];
    r.setHead(j, after[j]);
  }
  ibsBudget(ibs, r.model, r.X, r.units);

  // Cell 1 (area 2): elastic 2e-4 x 2.5 plus virgin 2e-2 x 1 = 0.0205 released.
  // Cell 2 (area 1): the head rose elastically by 1: 1e-4 taken back.
  const BudgetEntry& e = r.model.budgetTable[0];
  EXPECT_EQ(e.label, "INTERBED STORAGE");
  EXPECT_NEAR(e.cumulativeIn, 0.0205, 0.0205 * 1e-5);
  EXPECT_NEAR(e.cumulativeOut, 1e-4, 1e-4 * 1e-5);
  EXPECT_NEAR(e.rateIn, 0.0205 / 4, 0.0205 / 4 * 1e-5);
  EXPECT_NEAR(e.rateOut, 1e-4 / 4, 1e-4 / 4 * 1e-5);
  EXPECT_EQ(r.model.termCount, 2);

  const RealView compaction = r.X.realView(ibs.locCompaction, 3);
  const RealView critHead = r.X.realView(ibs.locCritHead, 3);
  EXPECT_NEAR(compaction[0], 0.0205 / 2, 0.0205 / 2 * 1e-5);
  EXPECT_NEAR(compaction[1], -1e-4, 1e-4 * 1e-5);
  EXPECT_EQ(compaction[2], 0.0f);
  EXPECT_EQ(critHead[0], 96.5f); // follows the lowest head
  EXPECT_EQ(critHead[1], 97.5f); // never rises
  EXPECT_EQ(critHead[2], 97.5f); // an inactive cell keeps its own
}

// The starting heads clip the critical heads, in every cell whatever its status, and the
// interbed factors become capacities by the cell areas.
TEST(IbsReadPrepare, ClipsCriticalHeadsToStartingHeadsAndScalesByArea) {
  ModelRig r(1, 1, 2);
  r.input(Slot::IBS, f10({"0", "0"}) + "\n 1\n" + freeRow({105.0, 90.0}) + constant(1e-4) +
                         constant(1e-2) + constant(0.0));
  r.reserveBasic();
  IbsPackage ibs;
  r.allocatePackage(Slot::IBS, [&] { return ibsAllocate(ibs, r.flow, r.model, r.X, r.units); });
  r.allocate();
  r.setHead(0, 100.0);
  r.setHead(1, 100.0);
  r.ibound()[0] = 0;
  r.DELR()[1] = 3.0;
  r.DELC()[0] = 2.0;
  ibsReadPrepare(ibs, r.model, r.X, r.units);
  const RealView critHead = r.X.realView(ibs.locCritHead, 2);
  EXPECT_EQ(critHead[0], 100.0f);
  EXPECT_EQ(critHead[1], 90.0f);
  EXPECT_FLOAT_EQ(r.X.realView(ibs.locElasticStor, 2)[1], 6e-4f);
  EXPECT_FLOAT_EQ(r.X.realView(ibs.locInelasticStor, 2)[0], 2e-2f);
}

TEST(IbsAllocate, SteadyStateCancelsThePackage) {
  ModelRig r(1, 1, 1);
  r.input(Slot::IBS, "");
  r.reserveBasic();
  r.flow.steadyState = 1;
  IbsPackage ibs;
  r.allocatePackage(Slot::IBS, [&] { return ibsAllocate(ibs, r.flow, r.model, r.X, r.units); });
  EXPECT_FALSE(active(r.model, Slot::IBS));
  expectLinesInOrder(
      r.listing(),
      {"0IBS1 -- INTERBED STORAGE PACKAGE, VERSION 1, 06/07/96 INPUT READ FROM UNIT 11",
       " INTERBED STORAGE INAPPROPRIATE FOR STEADY-STATE PROBLEM.",
       " OPTION CANCELLED, SIMULATION CONTINUING."});
}

// A layer list without interbeds reserves nothing; the reservation line counts four arrays.
TEST(IbsAllocate, ReservesFourArraysPerInterbedLayer) {
  const struct {
    const char* flags;
    const char* layersLine;
    const char* countLine;
  } cases[] = {
      {" 0 0 0", " INTERBED STORAGE IN LAYER(S) ",
       "        0 ELEMENTS OF X ARRAY USED FOR INTERBED STORAGE"},
      // 2 x 3 cells x 2 layers x 4 arrays = 48.
      {" 1 0 2", " INTERBED STORAGE IN LAYER(S)  1 3",
       "       48 ELEMENTS OF X ARRAY USED FOR INTERBED STORAGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ModelRig r(3, 2, 3);
    r.input(Slot::IBS, f10({"40", "1"}) + "\n" + c.flags + "\n");
    r.reserveBasic();
    IbsPackage ibs;
    const std::int64_t before = r.X.xNext;
    r.allocatePackage(Slot::IBS, [&] { return ibsAllocate(ibs, r.flow, r.model, r.X, r.units); });
    EXPECT_EQ(r.X.xNext - before, 24 * ibs.interbedLayerCount);
    expectLinesInOrder(r.listing(),
                       {" CELL-BY-CELL FLOW TERMS WILL BE SAVED ON UNIT 40",
                        " OUTPUT CONTROL RECORDS FOR IBS1 PACKAGE WILL BE READ EACH TIME STEP.",
                        c.layersLine, c.countLine});
  }
}

// The records are in fixed columns also in a model whose basic package reads free form:
// record 2 packs the layer flags two columns each, and fields left blank read as 0.
// (Read in free form, " 1 001" stopped on the next line and "0101" was one flag, 101.)
TEST(IbsAllocate, RecordsAreInFixedColumnsAlsoInAFreeFormatModel) {
  const struct {
    const char* record1;
    const char* flags;
    std::vector<std::string> lines;
  } cases[] = {
      // (2I10): unit 40 in columns 1-10, the output flag blank; (40I2): 1, 0, 1, 0.
      {"        40",
       " 1 001",
       {" CELL-BY-CELL FLOW TERMS WILL BE SAVED ON UNIT 40", " INTERBED STORAGE IN LAYER(S)  1 3",
        // 2 x 3 cells x 2 layers x 4 arrays.
        "       48 ELEMENTS OF X ARRAY USED FOR INTERBED STORAGE"}},
      // 01, 01 and two blank fields: layers 1 and 2.
      {"         0         1",
       "0101",
       {" OUTPUT CONTROL RECORDS FOR IBS1 PACKAGE WILL BE READ EACH TIME STEP.",
        " INTERBED STORAGE IN LAYER(S)  1 2",
        "       48 ELEMENTS OF X ARRAY USED FOR INTERBED STORAGE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ModelRig r(4, 2, 3);
    r.input(Slot::IBS, cat(c.record1, "\n", c.flags, "\n"), /*freeFormat=*/true);
    r.reserveBasic();
    IbsPackage ibs;
    r.allocatePackage(Slot::IBS, [&] { return ibsAllocate(ibs, r.flow, r.model, r.X, r.units); });
    expectLinesInOrder(r.listing(), c.lines);
  }
}

// A file that cannot take a saved array stops the run with status 1 and its name.
TEST(IbsOutput, AFailedSaveStopsNamingTheFile) {
  ModelRig r(1, 1, 1);
  r.input(Slot::IBS, cat(f10({"0", "1"}), "\n 1\n", constant(7.5), constant(1e-4), constant(1e-3),
                         constant(0.0), f10({"0", "0", "0", "41", "0", "0"}), "\n",
                         f10({"0", "0", "0", "1", "0", "0"}), "\n"));
  r.reserveBasic();
  IbsPackage ibs;
  r.allocatePackage(Slot::IBS, [&] { return ibsAllocate(ibs, r.flow, r.model, r.X, r.units); });
  r.allocate();
  ibsReadPrepare(ibs, r.model, r.X, r.units);
  r.units.open(41, "/dev/full", FileForm::Unformatted);
  ::testing::internal::CaptureStderr();
  const int status = stopStatus([&] { ibsOutput(ibs, r.model, r.X, r.units); });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("/dev/full"), std::string::npos) << said;
}

} // namespace
} // namespace keldran::testing
