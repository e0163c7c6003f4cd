// Block-centred flow in the iterations: drying, wetting, conversion lines, storage terms and
// the correction for partly saturated cells.
#include "flow/bcf.hpp"
#include "flow/bcf_views.hpp"
#include "tests/flow/bcf_fixture.hpp"

#include <cstdio>
#include <gtest/gtest.h>

namespace keldran::testing {
namespace {

constexpr int kBcfUnit = 11;
const std::string kNoWetting = "         1         0\n";
// Steady state, wetting on with factor 0.5, interval `interval`, head method `method`.
std::string wetting(int interval, int method) {
  char text[96];
  std::snprintf(text, sizeof text, "%10d%10d%10.1f%10d%10.1f%10d%10d\n", 1, 0, -1.0, 1, 0.5,
                interval, method);
  return text;
}

// A model of convertible and confined layers whose BCF arrays are set by the test: every
// convertible cell has bottom 0, top 10 and hydraulic conductivity 2.
struct Convertible : ModelRig {
  BcfPackage bcf;
  Convertible(std::int32_t nl, std::int32_t nr, std::int32_t nc, const std::string& record1,
              const std::string& codes) {
    setUpBcf(*this, bcf, nl, nr, nc, record1 + codes + "\n");
    model.stepIndex = 1;
    model.periodIndex = 1;
    BcfViews v = views();
    for (auto& b : v.layerBottom)
      b = 0.0f;
    for (auto& k : v.hydCond)
      k = 2.0f;
    for (auto& t : v.layerTop)
      t = 10.0f;
    for (auto& w : v.WETDRY)
      w = 0.0f;
    for (auto& a : v.anisotropy)
      a = 1.0f;
  }
  BcfViews views() { return bcfViews(bcf, flow, model, X); }
  void formulate(std::int32_t iter) { bcfFormulate(bcf, flow, model, X, units, iter); }
};

const std::string kConversionsIter1 =
    " CELL CONVERSIONS FOR ITER.=  1  LAYER=  1  STEP=  1  PERIOD=  1   (ROW,COL)";

TEST(BcfDrying, CellBelowItsBottomGoesDryWithoutAMinimumThickness) {
  Convertible m(1, 1, 2, kNoWetting, " 3");
  m.headNew().set(0, -0.5); // half a unit below the bottom
  m.headNew().set(1, 5.0);
  m.formulate(1);
  EXPECT_EQ(m.ibound()[0], 0);
  EXPECT_EQ(m.headNew().get(0), static_cast<double>(1.0e30f));
  EXPECT_EQ(m.condRow()[0], 0.0f);
  expectLinesInOrder(m.listing(), {" ", kConversionsIter1, "    DRY(  1,  1)   "});
}

TEST(BcfDrying, MinimumThicknessKeepsTheCellActiveAndSaysSoEveryIteration) {
  Convertible m(1, 1, 2, kNoWetting, " 3");
  m.model.THCKMIN = 0.01f;
  m.headNew().set(0, -0.5);
  m.headNew().set(1, 5.0);
  m.formulate(1);
  m.formulate(2);
  EXPECT_EQ(m.ibound()[0], 1);
  // Harmonic rule on T1 = 0.01 x 2 and T2 = 5 x 2 with unit widths: 2 T1 T2 / (T1 + T2).
  EXPECT_FLOAT_EQ(m.condRow()[0], 2.0f * 0.02f * 10.0f / 10.02f);
  const std::string line =
      " Saturated thickness < 0; Reset to  0.1000000E-01 at cell (k,i,j)    1    1    1";
  const std::string listing = m.listing();
  expectLinesInOrder(listing, {line, line});
  EXPECT_EQ(listing.find("DRY("), std::string::npos);
}

TEST(BcfDrying, HeadAboveTheTopCountsOnlyTheLayerThickness) {
  Convertible m(1, 1, 2, kNoWetting, " 3");
  m.headNew().set(0, 15.0);
  m.headNew().set(1, 25.0);
  m.formulate(1);
  // T = (top - bottom) x K = 20 in both cells; 2 T T / (T + T) with unit widths = 20.
  EXPECT_FLOAT_EQ(m.condRow()[0], 20.0f);
}

TEST(BcfDrying, FiveConversionsFillOneLineAndASixthStartsAnother) {
  Convertible five(1, 1, 5, kNoWetting, " 3");
  for (std::size_t n = 0; n < 5; ++n)
    five.headNew().set(n, -1.0);
  five.formulate(1);
  const std::string fiveListing = five.listing();
  expectLinesInOrder(
      fiveListing,
      {" ", kConversionsIter1,
       "    DRY(  1,  1)   DRY(  1,  2)   DRY(  1,  3)   DRY(  1,  4)   DRY(  1,  5)   "});
  EXPECT_EQ(fiveListing.find("CELL CONVERSIONS"), fiveListing.rfind("CELL CONVERSIONS"));
  // The full line leaves nothing for a line after the pass.
  EXPECT_EQ(fiveListing.substr(fiveListing.rfind("DRY(  1,  5)   ")), "DRY(  1,  5)   \n");

  Convertible six(1, 2, 3, kNoWetting, " 3");
  for (std::size_t n = 0; n < 6; ++n)
    six.headNew().set(n, -1.0);
  six.formulate(1);
  const std::string sixListing = six.listing();
  expectLinesInOrder(
      sixListing,
      {" ", kConversionsIter1,
       "    DRY(  1,  1)   DRY(  1,  2)   DRY(  1,  3)   DRY(  2,  1)   DRY(  2,  2)   ",
       "    DRY(  2,  3)   "});
  EXPECT_EQ(sixListing.find("CELL CONVERSIONS"), sixListing.rfind("CELL CONVERSIONS"));
}

TEST(BcfDrying, ConstantHeadCellThatGoesDryBecomesInactive) {
  Convertible m(1, 1, 2, kNoWetting, " 3");
  m.model.stepIndex = 2;
  m.ibound()[1] = -1;
  m.headNew().set(0, 5.0);
  m.headNew().set(1, -1.0);
  m.formulate(3);
  EXPECT_EQ(m.ibound()[1], 0);
  // The conversion waits in the list until the pass ends; the messages come at once.
  expectLinesInOrder(
      m.listing(),
      {" ", " CONSTANT-HEAD CELL WENT DRY -- IBOUND SET TO ZERO",
       " LAYER= 1   ROW=  1   COLUMN=  2   ITERATION=  3   TIME STEP=  2   STRESS PERIOD=  1",
       " CELL CONVERSIONS FOR ITER.=  3  LAYER=  1  STEP=  2  PERIOD=  1   (ROW,COL)",
       "    DRY(  1,  2)   "});
}

// Layer 1 convertible over a confined layer 2, one row of three columns; the middle cell of
// layer 1 is dry and its wetting threshold lies 1 above its bottom.
struct DryCell : Convertible {
  DryCell(const std::string& record1, float wetdry, std::int32_t belowIbound, double belowHead,
          double leftHead)
      : Convertible(2, 1, 3, record1, " 3 0") {
    ibound()[1] = 0;
    views().WETDRY[1] = wetdry;
    ibound()[4] = belowIbound;
    headNew().set(4, belowHead);
    headNew().set(0, leftHead);
    headNew().set(2, 0.5);
    views().condVertSaved[1] = 3.0f;
  }
};

TEST(BcfWetting, NeighbourRulesFollowTheSignOfTheThreshold) {
  const struct {
    float w;
    std::int32_t belowIbound;
    double belowHead, leftHead;
    bool wets;
    double head;
    const char* why;
  } cases[] = {
      {-1.0f, 1, 2.0, 0.5, true, 1.0, "negative threshold: an active cell below wets it"},
      {-1.0f, -1, 2.0, 2.0, false, 0.0,
       "negative threshold: a constant head below does not, nor the side"},
      {1.0f, -1, 2.0, 2.0, true, 1.0, "positive threshold: the cell to the left wets it"},
      {-1.0f, 1, 0.5, 2.0, false, 0.0, "the head below has not reached the threshold"},
      {1.0f, 1, 4.0, 0.5, true, 2.0, "the cell below is tried first: B + 0.5 (4 - B)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    DryCell m(wetting(1, 0), c.w, c.belowIbound, c.belowHead, c.leftHead);
    m.formulate(1);
    if (!c.wets) {
      EXPECT_EQ(m.ibound()[1], 0);
      EXPECT_EQ(m.listing().find("WET("), std::string::npos);
      continue;
    }
    EXPECT_EQ(m.ibound()[1], 1); // the mark of this pass is gone
    EXPECT_DOUBLE_EQ(m.headNew().get(1), c.head);
    expectLinesInOrder(m.listing(), {kConversionsIter1, "    WET(  1,  2)   "});
    // Reconnected to the cell below, which is not inactive.
    EXPECT_EQ(m.condVert()[1], 3.0f);
  }
}

TEST(BcfWetting, SideNeighboursAreTriedLeftRightBehindFront) {
  // A 3 x 3 layer whose centre cell is dry with a positive threshold 1 above its bottom; every
  // other cell stands at 0.5. The first neighbour in the order left, right, behind (the row
  // before), front (the row after) that reaches the threshold wets the centre, whose head
  // becomes B + 0.5 (hn - B) with B = 0.
  const struct {
    double left, right, behind, front;
    double head; // 0: stays dry
    const char* why;
  } cases[] = {
      {0.5, 2.0, 0.5, 0.5, 1.0, "the cell to the right"},
      {0.5, 0.5, 3.0, 0.5, 1.5, "the cell behind"},
      {0.5, 0.5, 0.5, 4.0, 2.0, "the cell in front"},
      {0.5, 2.0, 3.0, 4.0, 1.0, "right comes before behind and front"},
      {3.0, 2.0, 0.5, 0.5, 1.5, "left comes before right"},
      {0.5, 0.5, 0.5, 0.5, 0.0, "no neighbour reaches the threshold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Convertible m(1, 3, 3, wetting(1, 0), " 3");
    for (std::size_t n = 0; n < 9; ++n)
      m.headNew().set(n, 0.5);
    m.ibound()[4] = 0;
    m.views().WETDRY[4] = 1.0f;
    m.headNew().set(3, c.left), m.headNew().set(5, c.right);
    m.headNew().set(1, c.behind), m.headNew().set(7, c.front);
    m.formulate(1);
    if (c.head == 0.0) {
      EXPECT_EQ(m.ibound()[4], 0);
      continue;
    }
    EXPECT_EQ(m.ibound()[4], 1);
    EXPECT_DOUBLE_EQ(m.headNew().get(4), c.head);
  }
}

TEST(BcfWetting, WettingIsTriedOnlyEveryIntervalIteration) {
  DryCell m(wetting(2, 0), -1.0f, 1, 2.0, 0.5);
  m.formulate(1);
  EXPECT_EQ(m.ibound()[1], 0);
  m.formulate(2);
  EXPECT_EQ(m.ibound()[1], 1);
}

TEST(BcfWetting, ThresholdMethodSetsTheHeadFromTheThreshold) {
  DryCell m(wetting(1, 1), -1.0f, 1, 2.0, 0.5);
  m.formulate(1);
  // B + factor x |WETDRY| = 0 + 0.5 x 1.
  EXPECT_DOUBLE_EQ(m.headNew().get(1), 0.5);
}

TEST(BcfWetting, ACellWettedInThisPassDoesNotWetTheCellAfterIt) {
  // Layer 1 of one row: columns 2 and 3 dry with positive thresholds; column 1 wets column
  // 2, which must not wet column 3 in the same pass.
  Convertible m(1, 1, 3, wetting(1, 0), " 3");
  m.headNew().set(0, 4.0);
  m.ibound()[1] = 0;
  m.ibound()[2] = 0;
  m.views().WETDRY[1] = 1.0f;
  m.views().WETDRY[2] = 0.5f;
  m.formulate(1);
  EXPECT_EQ(m.ibound()[1], 1);
  EXPECT_EQ(m.ibound()[2], 0);
}

TEST(BcfAdvance, DryCellsThatMayRewetStartStorageFromTheirBottom) {
  ModelRig f;
  BcfPackage bcf;
  setUpBcf(f, bcf, 1, 1, 2,
           "         0         0      -1.0         1       0.5         1         0\n 3\n");
  BcfViews v = bcfViews(bcf, f.flow, f.model, f.X);
  v.layerBottom[0] = 3.0f, v.layerBottom[1] = 3.0f;
  v.WETDRY[0] = 1.0f, v.WETDRY[1] = 1.0f;
  f.ibound()[0] = 0;
  f.headOld()[0] = -7.0f, f.headOld()[1] = -7.0f;
  bcfAdvance(bcf, f.flow, f.model, f.X);
  EXPECT_EQ(f.headOld()[0], 3.0f);
  EXPECT_EQ(f.headOld()[1], -7.0f);
}

TEST(BcfStorage, ConfinedStorageMovesTheOldHeadToTheRightHandSide) {
  ModelRig f;
  BcfPackage bcf;
  setUpBcf(f, bcf, 1, 1, 1, "         0         0\n 0\n");
  bcfViews(bcf, f.flow, f.model, f.X).primaryStorage[0] = 6.0f;
  f.model.DELT = 2.0f;
  f.headOld()[0] = 5.0f;
  bcfFormulate(bcf, f.flow, f.model, f.X, f.units, 1);
  EXPECT_FLOAT_EQ(f.hcof()[0], -3.0f);
  EXPECT_FLOAT_EQ(f.rhs()[0], -15.0f);
}

TEST(BcfStorage, ConvertibleStorageSwitchesCoefficientAtTheTop) {
  // Type 2, top 10: old head 12 (confined, S1 = 1), new head 8 (S2 = 100), DELT 1.
  ModelRig f;
  BcfPackage bcf;
  convertibleStorageCell(f, bcf);
  bcfFormulate(bcf, f.flow, f.model, f.X, f.units, 1);
  // RHS = -S1 (12 - 10) - S2 x 10; hcof = -S2.
  EXPECT_FLOAT_EQ(f.rhs()[0], -2.0f - 1000.0f);
  EXPECT_FLOAT_EQ(f.hcof()[0], -100.0f);
}

TEST(BcfPartlySaturated, FlowIntoACellBelowItsTopIsComputedFromTheTop) {
  // Steady state still corrects: layer 2 (type 2, top 10) has head 8 under layer 1.
  ModelRig f;
  BcfPackage bcf;
  setUpBcf(f, bcf, 2, 1, 1, "         1         0\n 0 2\n");
  bcfViews(bcf, f.flow, f.model, f.X).layerTop[0] = 10.0f;
  f.condVert()[0] = 2.0f;
  f.headNew().set(0, 15.0);
  f.headNew().set(1, 8.0);
  bcfFormulate(bcf, f.flow, f.model, f.X, f.units, 1);
  EXPECT_FLOAT_EQ(f.rhs()[0], -4.0f); // -(10 - 8) x 2
  EXPECT_FLOAT_EQ(f.rhs()[1], 4.0f);
  EXPECT_EQ(f.hcof()[0], 0.0f);
}

} // namespace
} // namespace keldran::testing
