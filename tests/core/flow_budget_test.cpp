// Block-centred flow budget terms: storage, constant-head flow and face flows.
#include "core/flow_budget.hpp"
#include "flow/bcf.hpp"
#include "flow/bcf_views.hpp"
#include "tests/flow/bcf_fixture.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace keldran::testing {
namespace {

// One row: constant heads 10 and 8 in columns 1 and 2, an active cell at 5 in column 3,
// every face conductance 2.
struct ConstantHeadRow : ModelRig {
  BcfPackage bcf;
  explicit ConstantHeadRow(const char* record1) {
    setUpBcf(*this, bcf, 1, 1, 3, std::string(record1) + " 0\n");
    model.DELT = 1.0f;
    model.stepIndex = 1;
    model.periodIndex = 1;
    ibound()[0] = -1, ibound()[1] = -1;
    headNew().set(0, 10.0), headNew().set(1, 8.0), headNew().set(2, 5.0);
    condRow()[0] = 2.0f, condRow()[1] = 2.0f;
  }
};

TEST(BcfConstantHeadBudget, FlowBetweenConstantHeadsCountsOnlyWithChToCh) {
  const struct {
    std::int32_t chToCh;
    float in, out, rate1, rate2;
  } cases[] = {
      // Only the face toward the active cell: (8 - 5) x 2 leaves cell 2 into the model.
      {0, 6.0f, 0.0f, 0.0f, 6.0f},
      // With the constant-head face too: (10 - 8) x 2 leaves cell 1 and enters cell 2.
      {1, 10.0f, 4.0f, 4.0f, 2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chToCh);
    ConstantHeadRow m("         1         0\n");
    m.model.chToCh = c.chToCh;
    flowBudgetConstantHead(m.flow, m.model, m.X, m.units);
    const BudgetEntry& e = m.model.budgetTable[0];
    EXPECT_EQ(e.label, "   CONSTANT HEAD");
    EXPECT_EQ(e.rateIn, c.in);
    EXPECT_EQ(e.rateOut, c.out);
    EXPECT_EQ(e.cumulativeIn, c.in); // DELT 1
    EXPECT_EQ(m.model.termCount, 2);
    // The cell-by-cell rates are left in BUFF.
    const RealView buff = m.X.realView(m.model.locBUFF, 3);
    EXPECT_EQ(buff[0], c.rate1);
    EXPECT_EQ(buff[1], c.rate2);
    EXPECT_EQ(buff[2], 0.0f);
  }
}

TEST(BcfConstantHeadBudget, RatesArePrintedOnlyInStepsWithCellByCellOutput) {
  ConstantHeadRow quiet("         1        -1\n");
  flowBudgetConstantHead(quiet.flow, quiet.model, quiet.X, quiet.units);
  EXPECT_EQ(quiet.listing().find("   PERIOD  1   STEP  1"), std::string::npos);

  ConstantHeadRow m("         1        -1\n");
  m.model.ICBCFL = 1;
  flowBudgetConstantHead(m.flow, m.model, m.X, m.units);
  // Printing the constant-head rates saves nothing: the face flows are not computed.
  RealView buff = m.X.realView(m.model.locBUFF, 3);
  buff[1] = -7.0f;
  flowBudgetFaces(m.flow, m.model, m.X, m.units, 1);
  EXPECT_EQ(buff[1], -7.0f);
  // G15.6 of 6 takes the F form (the scale factor does not apply): F11.5 and four blanks.
  expectLinesInOrder(m.listing(), {
                                      " ",
                                      "    CONSTANT HEAD   PERIOD  1   STEP  1",
                                      " LAYER  1   ROW   1   COL   1   RATE    0.00000    ",
                                      " LAYER  1   ROW   1   COL   2   RATE    6.00000    ",
                                  });
}

TEST(BcfConstantHeadBudget, NoConstantHeadCellStillAddsAnEntryOfZeros) {
  ConstantHeadRow m("         1         0\n");
  m.ibound()[0] = 1, m.ibound()[1] = 1;
  flowBudgetConstantHead(m.flow, m.model, m.X, m.units);
  EXPECT_EQ(m.model.budgetTable[0].rateIn, 0.0f);
  EXPECT_EQ(m.model.budgetTable[0].rateOut, 0.0f);
  EXPECT_EQ(m.model.termCount, 2);
}

TEST(BcfConstantHeadBudget, CompactSaveListsEveryConstantHeadCellWithItsRate) {
  // Records: header 36 bytes (0x90 ... 0x94), method record 16 bytes, the count, then one
  // 8-byte entry (cell number, rate) per constant-head cell.
  ConstantHeadRow m("         1        40\n");
  m.units.open(40, m.dir.file("cbc.bin"), FileForm::Unformatted);
  m.model.ICBCFL = 2;
  flowBudgetConstantHead(m.flow, m.model, m.X, m.units);
  m.units.flush(40);
  const std::vector<std::uint8_t> bytes = readBytes(m.dir.file("cbc.bin"));
  // 1 + 36 + 1, 1 + 16 + 1, 1 + 4 + 1, then two entries of 1 + 8 + 1.
  ASSERT_EQ(bytes.size(), 38u + 18u + 6u + 10u + 10u);
  auto intAt = [&](std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  };
  auto floatAt = [&](std::size_t at) {
    float v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  };
  EXPECT_EQ(intAt(1 + 32), -1);     // layers, negative in the compact form
  EXPECT_EQ(intAt(38 + 1), 2);      // method 2: a list of cells
  EXPECT_EQ(intAt(38 + 18 + 1), 2); // two constant-head cells
  EXPECT_EQ(intAt(62 + 1), 1);      // cell 1, rate 0
  EXPECT_EQ(floatAt(62 + 5), 0.0f);
  EXPECT_EQ(intAt(72 + 1), 2); // cell 2, rate 6
  EXPECT_EQ(floatAt(72 + 5), 6.0f);
  expectLinesInOrder(
      m.listing(),
      {" UBDSV2 SAVING \"   CONSTANT HEAD\" ON UNIT  40 AT TIME STEP  1, STRESS PERIOD  1"});
}

TEST(BcfStorageBudget, ReleaseIsInflowAndUptakeIsOutflow) {
  // Two confined cells of capacity 6, DELT 2: one falls from 5 to 4 (releases 3 per unit
  // time), the other rises from 5 to 5.5 (takes 1.5).
  ModelRig f;
  BcfPackage bcf;
  setUpBcf(f, bcf, 1, 1, 2, "         0         0\n 0\n");
  BcfViews v = bcfViews(bcf, f.flow, f.model, f.X);
  v.primaryStorage[0] = 6.0f, v.primaryStorage[1] = 6.0f;
  f.model.DELT = 2.0f;
  f.headOld()[0] = 5.0f, f.headOld()[1] = 5.0f;
  f.headNew().set(0, 4.0), f.headNew().set(1, 5.5);
  flowBudgetStorage(f.flow, f.model, f.X, f.units);
  const BudgetEntry& e = f.model.budgetTable[0];
  EXPECT_EQ(e.label, "         STORAGE");
  EXPECT_EQ(e.rateIn, 3.0f);
  EXPECT_EQ(e.rateOut, 1.5f);
  EXPECT_EQ(e.cumulativeOut, 3.0f);
}

TEST(BcfStorageBudget, SteadyStateAddsNoEntry) {
  ConstantHeadRow m("         1         0\n");
  flowBudgetStorage(m.flow, m.model, m.X, m.units);
  EXPECT_EQ(m.model.termCount, 1);
}

TEST(BcfFaceFlows, SavedOnlyWhenAskedAndOnlyForFacesWithAnEquation) {
  ConstantHeadRow none("         1        40\n");
  RealView buffNone = none.X.realView(none.model.locBUFF, 3);
  buffNone[0] = -7.0f;
  flowBudgetFaces(none.flow, none.model, none.X, none.units, 1);
  EXPECT_EQ(buffNone[0], -7.0f); // no cell-by-cell output in this step: untouched

  ConstantHeadRow m("         1        40\n");
  m.units.open(40, m.dir.file("cbc.bin"), FileForm::Unformatted);
  m.model.ICBCFL = 1;
  flowBudgetFaces(m.flow, m.model, m.X, m.units, 1);
  const RealView buff = m.X.realView(m.model.locBUFF, 3);
  EXPECT_EQ(buff[0], 0.0f); // between two constant heads
  EXPECT_EQ(buff[1], 6.0f); // (8 - 5) x 2 toward column 3
  EXPECT_EQ(buff[2], 0.0f); // the last column has no right face
  expectLinesInOrder(
      m.listing(),
      {" UBUDSV SAVING \"FLOW RIGHT FACE \" ON UNIT 40 AT TIME STEP  1, STRESS PERIOD  1"});
  // A one-row model has no front faces.
  flowBudgetFaces(m.flow, m.model, m.X, m.units, 2);
  EXPECT_EQ(m.listing().find("FLOW FRONT FACE"), std::string::npos);
}

TEST(BcfStorageBudget, ConvertibleCellReleasesConfinedAboveItsTopAndDrainsBelowIt) {
  // Type 2, top 10, capacities 1 (confined) and 100 (drained), DELT 1: the head falls from
  // 12 to 8, releasing 1 x 2 above the top and 100 x 2 below it.
  ModelRig f;
  BcfPackage bcf;
  convertibleStorageCell(f, bcf);
  flowBudgetStorage(f.flow, f.model, f.X, f.units);
  EXPECT_FLOAT_EQ(f.model.budgetTable[0].rateIn, 202.0f);
  EXPECT_EQ(f.model.budgetTable[0].rateOut, 0.0f);
}

TEST(BcfConstantHeadBudget, FlowToAConvertibleCellBelowItsTopUsesTheTop) {
  // Two layers of one cell, vertical conductance 2; layer 2 is of type 2 with top 10. The
  // upper cell stands at 15 and the lower at 8, below its top, so the flow between them is
  // 2 x (15 - 10) = 10 downward, not 2 x (15 - 8).
  const struct {
    std::int32_t upperIbound, lowerIbound;
    float in, out;
    const char* why;
  } cases[] = {
      {-1, 1, 10.0f, 0.0f, "constant head above: the down flow leaves it into the model"},
      {1, -1, 0.0f, 10.0f, "constant head below: the up flow enters it from the model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ModelRig f;
    BcfPackage bcf;
    setUpBcf(f, bcf, 2, 1, 1, "         1        40\n 0 2\n");
    f.units.open(40, f.dir.file("cbc.bin"), FileForm::Unformatted);
    f.model.DELT = 1.0f, f.model.stepIndex = 1, f.model.periodIndex = 1;
    bcfViews(bcf, f.flow, f.model, f.X).layerTop[0] = 10.0f;
    f.condVert()[0] = 2.0f;
    f.ibound()[0] = c.upperIbound, f.ibound()[1] = c.lowerIbound;
    f.headNew().set(0, 15.0), f.headNew().set(1, 8.0);
    flowBudgetConstantHead(f.flow, f.model, f.X, f.units);
    EXPECT_FLOAT_EQ(f.model.budgetTable[0].rateIn, c.in);
    EXPECT_FLOAT_EQ(f.model.budgetTable[0].rateOut, c.out);
    // The saved lower-face flow sees the same top.
    f.model.ICBCFL = 1;
    flowBudgetFaces(f.flow, f.model, f.X, f.units, 3);
    EXPECT_FLOAT_EQ(f.X.realView(f.model.locBUFF, 2)[0], 10.0f);
  }
}

TEST(BcfSaveModes, FullArraysInModeOneAndCompactArraysInModeTwo) {
  // A transient row of two confined cells; output control's cell-by-cell flag picks the
  // writer of the storage and face-flow arrays.
  const struct {
    std::int32_t ICBCFL;
    const char* writer;
    const char* unit;
  } cases[] = {{1, " UBUDSV SAVING", " ON UNIT 40"}, {2, " UBDSV1 SAVING", " ON UNIT  40"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ICBCFL);
    ModelRig f;
    BcfPackage bcf;
    setUpBcf(f, bcf, 1, 1, 2, "         0        40\n 0\n");
    f.units.open(40, f.dir.file("cbc.bin"), FileForm::Unformatted);
    f.model.DELT = 1.0f, f.model.stepIndex = 1, f.model.periodIndex = 1;
    f.model.ICBCFL = c.ICBCFL;
    flowBudgetStorage(f.flow, f.model, f.X, f.units);
    flowBudgetFaces(f.flow, f.model, f.X, f.units, 1);
    const std::string w = c.writer, at = std::string(c.unit) + " AT TIME STEP  1, STRESS PERIOD  1";
    expectLinesInOrder(f.listing(),
                       {w + " \"         STORAGE\"" + at, w + " \"FLOW RIGHT FACE \"" + at});
  }
}

} // namespace
} // namespace keldran::testing
