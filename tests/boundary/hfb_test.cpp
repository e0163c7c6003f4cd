// Horizontal flow barriers: the series combination on confined and convertible faces, the
// stored order of the cells, the input checks, and one-row and one-column models whose flow
// and head jump follow from resistances in series.
#include "boundary/hfb.hpp"
#include "tests/boundary/deck_model.hpp"
#include "tests/support/model_rig.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace keldran {
namespace {

using testing::f10;
using testing::ModelRig;

std::string barrier(int r1, int c1, int r2, int c2, const char* characteristic) {
  return f10({std::to_string(r1), std::to_string(c1), std::to_string(r2), std::to_string(c2),
              characteristic}) +
         "\n";
}

// One layer of type `type`, 3 rows x 3 columns, DELR 2 and DELC 4, every horizontal
// conductance 12, bottoms in X for the convertible types.
struct HfbRig {
  ModelRig r{1, 3, 3};
  HfbPackage hfb;
  explicit HfbRig(const std::string& text, std::int32_t type = 0) {
    r.input(Slot::HFB, text);
    r.reserveBasic();
    countLayerType(r.flow, 0, type);
    r.allocatePackage(Slot::HFB, [&] { return hfbAllocate(hfb, r.model, r.X, r.units); });
    if (type == 1 || type == 3)
      r.flow.locLayerBottom = r.X.reserve(9);
    if (type == 2 || type == 3)
      r.flow.locLayerTop = r.X.reserve(9);
    r.allocate();
    std::ranges::fill(r.DELR(), 2.0f);
    std::ranges::fill(r.DELC(), 4.0f);
    std::ranges::fill(r.condRow(), 12.0f);
    std::ranges::fill(r.condCol(), 12.0f);
  }
  RealView bottom() { return r.X.realView(r.flow.locLayerBottom, 9); }
  RealView top() { return r.X.realView(r.flow.locLayerTop, 9); }
  void readPrepare() { hfbReadPrepare(hfb, r.flow, r.model, r.X, r.units); }
};

// Confined faces: T = characteristic x the face's width (DELC along a row, DELR along a
// column) combined in series with the conductance 12, once, before the first period.
TEST(FlowBarriers, ConfinedFacesCombineInSeriesOnce) {
  const struct {
    const char* name;
    std::string barriers;
    bool alongRow;
    std::size_t cell;
    float expected;
  } cases[] = {
      // T = 1.5 x DELC 4 = 6: 12 x 6 / 18 = 4.
      {"along a row", barrier(2, 1, 2, 2, "1.5"), true, 3, 4.0f},
      // Cells given the other way round; T = 1.5 x DELR 2 = 3: 12 x 3 / 15 = 2.4.
      {"along a column, reversed", barrier(3, 2, 2, 2, "1.5"), false, 4, 2.4f},
      // Two barriers on one face: 12 -> 4 -> 4 x 6 / 10 = 2.4.
      {"twice on one face", barrier(2, 1, 2, 2, "1.5") + barrier(2, 2, 2, 1, "1.5"), true, 3, 2.4f},
      {"impermeable", barrier(1, 1, 1, 2, "0"), true, 0, 0.0f},
      {"very permeable", barrier(1, 1, 1, 2, "1E9"), true, 0, 12.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t count = c.name[0] == 't' ? 2 : 1;
    HfbRig t(f10({std::to_string(count)}) + "\n" + f10({std::to_string(count)}) + "\n" +
             c.barriers);
    t.readPrepare();
    RealView changed = c.alongRow ? t.r.condRow() : t.r.condCol();
    EXPECT_NEAR(changed[c.cell], c.expected, 1e-5f * 12);
    for (std::size_t n = 0; n < 9; ++n) {
      if (n != c.cell) {
        EXPECT_EQ(changed[n], 12.0f) << "cell " << n;
      }
      EXPECT_EQ((c.alongRow ? t.r.condCol() : t.r.condRow())[n], 12.0f) << "cell " << n;
    }
    // Stored with the smaller row and column first.
    const RealView list = t.r.X.realView(t.hfb.locBarrierList, 5);
    EXPECT_LE(list[0], list[2]);
    EXPECT_LE(list[1], list[3]);
  }
}

TEST(FlowBarriers, FaceWithoutConductanceStaysClosed) {
  HfbRig t(f10({"1"}) + "\n" + f10({"1"}) + "\n" + barrier(1, 1, 1, 2, "1.5"));
  t.r.condRow()[0] = 0.0f;
  t.readPrepare();
  EXPECT_EQ(t.r.condRow()[0], 0.0f);
}

// Convertible faces, every iteration: T = characteristic x mean saturated thickness x width,
// the heads of a type-3 layer capped at the cell tops; no saturated thickness closes the face.
TEST(FlowBarriers, ConvertibleFacesFollowTheSaturatedThickness) {
  const struct {
    const char* name;
    std::int32_t type;
    double h1, h2;
    float top1;
    float cond; // before
    float expected;
  } cases[] = {
      // Bottoms 0 and 2: mean thickness (8 + 4) / 2 = 6, T = 0.5 x 6 x 4 = 12: 12 x 12 / 24.
      {"unconfined", 1, 8, 6, 0, 12, 6.0f},
      // Head 8 capped at the top 7: (7 + 4) / 2 = 5.5, T = 11: 12 x 11 / 23.
      {"convertible, capped", 3, 8, 6, 7, 12, 12.0f * 11 / 23},
      // Both below the tops: (6 + 4) / 2 = 5, T = 10: 12 x 10 / 22.
      {"convertible, below top", 3, 6, 6, 7, 12, 12.0f * 10 / 22},
      // Both heads below their bottoms: no saturated wall, no flow through the face.
      {"below the bottoms", 1, -1, 1.5, 0, 12, 0.0f},
      // Mean thickness exactly 0: T + cond would be cond, but no water can pass.
      {"zero thickness", 1, -2, 4, 0, 12, 0.0f},
      {"dry face", 1, 8, 6, 0, 0, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HfbRig t(f10({"1"}) + "\n" + f10({"1"}) + "\n" + barrier(1, 2, 1, 1, "0.5"), c.type);
    std::ranges::fill(t.bottom(), 0.0f);
    t.bottom()[1] = 2.0f;
    if (c.type == 3) {
      std::ranges::fill(t.top(), 100.0f);
      t.top()[0] = c.top1;
    }
    t.r.condRow()[0] = c.cond;
    t.readPrepare();
    EXPECT_EQ(t.r.condRow()[0], c.cond) << "left to formulate";
    t.r.setHead(0, c.h1);
    t.r.setHead(1, c.h2);
    hfbFormulate(t.hfb, t.r.flow, t.r.model, t.r.X);
    EXPECT_NEAR(t.r.condRow()[0], c.expected, 1e-5f * 12);
    EXPECT_EQ(t.r.condRow()[1], 12.0f);
  }
}

TEST(FlowBarriers, ListingEchoesBarriersByLayer) {
  HfbRig t(f10({"1"}) + "\n" + f10({"1"}) + "\n" + barrier(2, 3, 2, 2, "0.5"));
  t.readPrepare();
  // (1X,19X,I5,3I10,5X,G12.4,I11); G12.4 of 0.5 is F8.4 and 4 blanks.
  testing::expectLinesInOrder(
      t.r.listing(),
      {"0HFB1 -- HORIZONTAL FLOW BARRIER PACKAGE, VERSION 1, 06/13/86 INPUT READ FROM UNIT 11",
       " A TOTAL OF    1 HORIZONTAL FLOW BARRIERS",
       "      5 ELEMENTS IN X ARRAY ARE USED FOR HORIZONTAL FLOW BARRIERS",
       " HORIZONTAL FLOW BARRIERS -- LISTED BY LAYERS.  WITHIN EACH LAYER, THE LOCATION OF A "
       "BARRIER IS IDENTIFIED BY",
       " IROW1, ICOL1, AND IROW2, ICOL2.", "0    1 HORIZONTAL FLOW BARRIERS IN LAYER  1",
       testing::cat(" ", testing::blanks(20),
                    "IROW1     ICOL1     IROW2     ICOL2   TRANSMIS./WIDTH   BARRIER NO."),
       testing::cat(" ", testing::blanks(20), std::string(71, '-')),
       testing::cat(" ", testing::blanks(19), "    2         3         2         2", "     ",
                    "  0.5000    ", "          1")});
}

// A negative count for a layer reads no barrier but, as every count other than 0, prints
// its heading under the count line. (The heading was once left out.)
TEST(FlowBarriers, ANegativeLayerCountHasItsHeadingAndNoBarrier) {
  HfbRig t(f10({"0"}) + "\n" + f10({"-2"}) + "\n");
  t.readPrepare();
  const std::vector<std::string> lines = testing::splitLines(t.r.listing());
  const auto count =
      std::find(lines.begin(), lines.end(), "0   -2 HORIZONTAL FLOW BARRIERS IN LAYER  1");
  ASSERT_NE(count, lines.end()) << t.r.listing();
  ASSERT_EQ(lines.end() - count, 3) << t.r.listing(); // the heading's two lines end the listing
  EXPECT_EQ(count[1],
            testing::cat(" ", testing::blanks(20),
                         "IROW1     ICOL1     IROW2     ICOL2   TRANSMIS./WIDTH   BARRIER NO."));
  EXPECT_EQ(count[2], testing::cat(" ", testing::blanks(20), std::string(71, '-')));
  EXPECT_EQ(std::ranges::count(t.r.condRow(), 12.0f), 9); // nothing lowered
}

// A negative number of barriers in all would reserve a negative block of the work array.
TEST(FlowBarriers, ANegativeNumberOfBarriersStops) {
  ModelRig r(1, 3, 3);
  r.input(Slot::HFB, f10({"-1"}) + "\n");
  r.reserveBasic();
  HfbPackage hfb;
  EXPECT_EQ(testing::stopStatus([&] {
              r.allocatePackage(Slot::HFB, [&] { return hfbAllocate(hfb, r.model, r.X, r.units); });
            }),
            1);
  testing::expectLinesInOrder(
      r.listing(), {" A TOTAL OF   -1 HORIZONTAL FLOW BARRIERS",
                    " HFB1 DEFINE RECORD: THE NUMBER OF BARRIERS (-1) MUST NOT BE NEGATIVE"});
}

TEST(FlowBarriers, BadBarriersStopWithTheirPlace) {
  const struct {
    std::string text;
    std::vector<std::string> message;
    std::vector<std::string> places; // the input lines named
  } cases[] = {
      {f10({"2"}) + "\n" + f10({"2"}) + "\n" + barrier(1, 1, 1, 2, "1") + barrier(1, 3, 1, 4, "1"),
       {" HFB1 BARRIER NO. 2 IN LAYER 1 NAMES A CELL OUTSIDE THE GRID: IROW1 1, ICOL1 3, IROW2 "
        "1, ICOL2 4",
        " THE GRID HAS 3 ROWS AND 3 COLUMNS"},
       {"LINE 4"}},
      {f10({"1"}) + "\n" + f10({"1"}) + "\n" + barrier(0, 1, 1, 1, "1"),
       {" HFB1 BARRIER NO. 1 IN LAYER 1 NAMES A CELL OUTSIDE THE GRID: IROW1 0, ICOL1 1, IROW2 "
        "1, ICOL2 1"},
       {"LINE 3"}},
      {f10({"1"}) + "\n" + f10({"2"}) + "\n" + barrier(1, 1, 1, 2, "1") + barrier(2, 1, 2, 2, "1"),
       {" HFB1 LAYER 1: BARRIER NO. 2 IS MORE THAN THE 1 RESERVED"},
       {"LINE 4"}},
      {f10({"1"}) + "\n" + f10({"1"}) + "\n" + barrier(1, 1, 1, 2, "-1"),
       {" HFB1 BARRIER NO. 1 HAS A NEGATIVE HYDRAULIC CHARACTERISTIC"},
       {"LINE 3"}},
      // Every bad location is reported, with the line it came from, before the stop.
      {f10({"3"}) + "\n" + f10({"3"}) + "\n" + barrier(1, 1, 2, 2, "1") + barrier(1, 1, 1, 2, "1") +
           barrier(1, 1, 1, 3, "1"),
       {" ERROR DETECTED IN LOCATION DATA OF BARRIER NO.   1",
        " ERROR DETECTED IN LOCATION DATA OF BARRIER NO.   3"},
       {"LINE 3", "LINE 5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.front());
    HfbRig t(c.text);
    EXPECT_EQ(testing::stopStatus([&] { t.readPrepare(); }), 1);
    const std::string listing = t.r.listing();
    testing::expectLinesInOrder(listing, c.message);
    for (const std::string& place : c.places)
      EXPECT_NE(listing.find(testing::cat("input.txt (UNIT 11), ", place, "\n")), std::string::npos)
          << place;
    EXPECT_EQ(listing.find("ERROR DETECTED IN LOCATION DATA OF BARRIER NO.   2"),
              std::string::npos);
  }
}

// Five cells 10 long and 4 wide in a line, T = 100, fixed heads 10 and 0 at the ends, and
// a barrier of characteristic 1 between cells 2 and 3. Each link is C = T x 4 / 10 = 40
// (two half-cells of 80); the barrier adds T = 1 x 4 = 4 in series on one link, so
// Q = 10 / (3 / 40 + 1 / 40 + 1 / 4) = 200 / 7 and the heads follow link by link. The
// one-row model puts the barrier in condRow, the one-column model in condCol.
TEST(FlowBarriers, LineModelsMatchSeriesResistance) {
  for (const bool alongRow : {true, false}) {
    SCOPED_TRACE(alongRow ? "one row" : "one column");
    testing::TempDir dir;
    testing::DeckModel m;
    m.rows = alongRow ? 1 : 5;
    m.cols = alongRow ? 5 : 1;
    (alongRow ? m.delr : m.delc).assign(5, 10.0);
    (alongRow ? m.delc : m.delr).assign(1, 4.0);
    m.ibound = {-1, 1, 1, 1, -1};
    m.start = {10, 0, 0, 0, 0};
    m.packages.push_back({"HFB", 12,
                          f10({"1"}) + "\n" + f10({"1"}) + "\n" +
                              (alongRow ? barrier(1, 3, 1, 2, "1") : barrier(3, 1, 2, 1, "1"))});
    m.run(dir);
    ASSERT_EQ(m.steps(), 1u);
    const double q = 200.0 / 7.0;
    const double h2 = 10 - q / 40;
    const double h3 = h2 - q * (1.0 / 80 + 1.0 / 4 + 1.0 / 80);
    const double h4 = h3 - q / 40;
    auto at = [&](std::int32_t n) { return alongRow ? m.head(0, 1, 1, n) : m.head(0, 1, n, 1); };
    EXPECT_NEAR(at(2), h2, 1e-5 * h2);
    EXPECT_NEAR(at(3), h3, 1e-5 * h3);
    EXPECT_NEAR(at(4), h4, 1e-5 * h4);
    EXPECT_NEAR(at(2) - at(3), h2 - h3, 1e-5 * (h2 - h3)) << "the jump across the barrier";
    EXPECT_NEAR(testing::printedRate(m.listing, "   CONSTANT HEAD", true), q, 1e-5 * q);
    EXPECT_NEAR(testing::printedRate(m.listing, "   CONSTANT HEAD", false), q, 1e-5 * q);
  }
}

// A steady water-table row of five cells 10 long and 4 wide, K = 10 over a bottom at 0,
// between fixed heads of 10 and 6, with a barrier of 0.05 per width between cells 2 and 3.
// Each link carries C (h1 - h2) with the harmonic mean of the transmissivities K h; the
// barrier link's C is combined in series with 0.05 x the mean saturated thickness x 4. In
// the steady state every link carries the same flow, which leaves at the fixed heads.
TEST(FlowBarriers, WaterTableRowCarriesOneFlowThroughTheBarrier) {
  testing::TempDir dir;
  testing::DeckModel m;
  m.cols = 5;
  m.delr.assign(5, 10.0);
  m.delc.assign(1, 4.0);
  m.layerCodes = {1};
  m.layerArrays = {"CONSTANT 10\nCONSTANT 0\n"};
  m.ibound = {-1, 1, 1, 1, -1};
  m.start = {10, 8, 8, 8, 6};
  m.packages.push_back(
      {"HFB", 12, f10({"1"}) + "\n" + f10({"1"}) + "\n" + barrier(1, 2, 1, 3, "0.05")});
  m.run(dir);
  ASSERT_EQ(m.steps(), 1u);
  double h[5];
  for (std::int32_t j = 0; j < 5; ++j)
    h[j] = m.head(0, 1, 1, j + 1);
  const double q = testing::printedRate(m.listing, "   CONSTANT HEAD", true);
  EXPECT_NEAR(testing::printedRate(m.listing, "   CONSTANT HEAD", false), q, 1e-5 * q);
  for (std::int32_t j = 0; j < 4; ++j) {
    SCOPED_TRACE(j + 1);
    const double t1 = 10 * h[j];
    const double t2 = 10 * h[j + 1];
    double c = 2 * t1 * t2 * 4 / (t1 * 10 + t2 * 10);
    if (j == 1) {
      const double barrierT = 0.05 * (h[1] + h[2]) / 2 * 4;
      c = c * barrierT / (barrierT + c);
    }
    EXPECT_NEAR(c * (h[j] - h[j + 1]), q, 1e-4 * q);
  }
  EXPECT_GT(h[1] - h[2], 3 * (h[2] - h[3])) << "most of the fall is at the barrier";
}

} // namespace
} // namespace keldran
