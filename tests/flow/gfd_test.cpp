// The general finite-difference flow package: the same aquifer given to it as conductances
// and storage capacities and to the block-centred package as properties gives the same
// heads and budget; a radial grid reproduces the Thiem drawdown; and its own rules (the mean
// thickness of convertible faces, drying, cut-off cells, the storage entry, the stops).
#include "core/flow_budget.hpp"
#include "flow/gfd.hpp"
#include "tests/flow/flow_decks.hpp"
#include "tests/support/model_rig.hpp"
#include "tests/support/testing.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

// A two-layer aquifer of 5 rows and 7 columns with uneven cell widths: fixed heads of 20 and
// 10 in the first and last columns of layer 1, a well in layer 2, two transient periods.
// `types` are the flow layer types (0, 2 or 3; 3 only in layer 1).
struct Aquifer {
  static constexpr std::int32_t nl = 2, nr = 5, nc = 7;
  std::int32_t types[2] = {0, 0};
  std::vector<float> delr{80, 100, 120, 100, 90, 110, 100};
  std::vector<float> delc{100, 120, 90, 110, 100};
  std::vector<float> T[2]; // transmissivity of type 0 and 2 layers
  // A type 3 layer 1: hydraulic conductivity, and a bottom deep enough that neighbouring
  // saturated thicknesses stay within the ratio for which both packages take the
  // arithmetic mean of the thicknesses.
  float K = 5.0f;
  float bottom = -30.0f;
  std::vector<float> vcont;     // vertical leakance between the layers
  float S1 = 2e-4f, S2 = 0.08f; // storage coefficient and specific yield
  float top[2] = {25.0f, 14.0f};

  Aquifer() {
    std::uint32_t s = 12345u;
    auto draw = [&] {
      s = s * 1664525u + 1013904223u;
      return static_cast<float>(s >> 8) / 16777216.0f;
    };
    for (auto& t : T)
      for (std::int32_t n = 0; n < nr * nc; ++n)
        t.push_back(100.0f + 400.0f * draw());
    for (std::int32_t n = 0; n < nr * nc; ++n)
      vcont.push_back(0.0005f + 0.002f * draw());
  }

  std::size_t at(std::int32_t i, std::int32_t j) const {
    return static_cast<std::size_t>(i * nc + j);
  }

  RunDeck deck() const {
    RunDeck d;
    d.nl = nl, d.nr = nr, d.nc = nc;
    d.ibound.assign(nl * nr * nc, 1);
    d.startHeads.assign(nl * nr * nc, 15.0);
    for (std::int32_t i = 0; i < nr; ++i) {
      d.ibound[at(i, 0)] = d.ibound[at(i, nc - 1)] = -1;
      d.startHeads[at(i, 0)] = 20.0;
      d.startHeads[at(i, nc - 1)] = 10.0;
    }
    d.periods = "      10.0         4       1.2\n      10.0         2       1.0\n";
    d.numPeriods = 2;
    d.lastSteps = 2;
    d.iapart = 1;
    d.wel =
        "         1         0\n         1\n         2         3         4    -900.0\n        -1\n";
    return d;
  }

  std::string laycon(bool bcf) const {
    std::string line;
    for (const std::int32_t t : types)
      line += bcf && t == 3 ? "33" : " " + std::to_string(t); // type 3 by the thickness rule
    return line + "\n";
  }

  std::string bcfDeck() const {
    std::string s = "         0         0     1E+30         0       1.0         1         0\n" +
                    laycon(true) + "CONSTANT 1.0\n" + freeValues(delr) + freeValues(delc);
    for (std::int32_t k = 0; k < nl; ++k) {
      s += "CONSTANT " + std::to_string(S1) + "\n";
      if (types[k] == 3)
        s += "CONSTANT " + std::to_string(K) + "\nCONSTANT " + std::to_string(bottom) + "\n";
      else
        s += freeValues(T[k], nc);
      if (k < nl - 1)
        s += freeValues(vcont, nc);
      if (types[k] >= 2)
        s += "CONSTANT " + std::to_string(S2) + "\nCONSTANT " + std::to_string(top[k]) + "\n";
    }
    return s;
  }

  // The same aquifer as conductances and capacities, computed here from the properties: the
  // harmonic rule for transmissivities, the leakance times the cell area, the coefficients
  // times the cell area; a type 3 layer gets its conductance per unit thickness.
  std::string gfdDeck() const {
    std::string s = "         0         0\n" + laycon(false) + freeValues(delr) + freeValues(delc);
    for (std::int32_t k = 0; k < nl; ++k) {
      std::vector<float> cr(nr * nc, 0.0f), cc(nr * nc, 0.0f), cv(nr * nc), s1(nr * nc),
          s2(nr * nc);
      for (std::int32_t i = 0; i < nr; ++i)
        for (std::int32_t j = 0; j < nc; ++j) {
          const std::size_t n = at(i, j);
          s1[n] = delc[i] * S1 * delr[j];
          s2[n] = delc[i] * S2 * delr[j];
          cv[n] = delc[i] * delr[j] * vcont[n];
          if (types[k] == 3) {
            cr[n] = 2.0f * K * delc[i] / (delr[j] + (j + 1 < nc ? delr[j + 1] : 0.0f));
            cc[n] = 2.0f * K * delr[j] / (delc[i] + (i + 1 < nr ? delc[i + 1] : 0.0f));
            continue;
          }
          const float t1 = T[k][n];
          if (j + 1 < nc) {
            const float t2 = T[k][at(i, j + 1)];
            cr[n] = 2.0f * t1 * t2 * delc[i] / (t1 * delr[j + 1] + t2 * delr[j]);
          }
          if (i + 1 < nr) {
            const float t2 = T[k][at(i + 1, j)];
            cc[n] = 2.0f * t1 * t2 * delr[j] / (t1 * delc[i + 1] + t2 * delc[i]);
          }
        }
      s += freeValues(s1, nc) + freeValues(cr, nc) + freeValues(cc, nc);
      if (types[k] == 3)
        s += "CONSTANT " + std::to_string(bottom) + "\n";
      if (k < nl - 1)
        s += freeValues(cv, nc);
      if (types[k] >= 2)
        s += freeValues(s2, nc) + "CONSTANT " + std::to_string(top[k]) + "\n";
    }
    return s;
  }
};

struct FlowResult {
  std::vector<float> heads;
  std::vector<BudgetLine> budget;
};

FlowResult runFlow(const Aquifer& a, bool gfd) {
  TempDir dir;
  RunDeck d = a.deck();
  d.flowKey = gfd ? "GFD" : "BCF";
  d.flow = gfd ? a.gfdDeck() : a.bcfDeck();
  std::string console;
  EXPECT_EQ(d.run(dir, &console), 0) << console << readFile(dir.file("model.lst"));
  return {savedHeads(dir.file("heads.bin"), Aquifer::nl),
          budgetLines(readFile(dir.file("model.lst")))};
}

// Each case says how close the two runs must come. The confined model builds bit-identical
// equations in both packages. The convertible layers differ in arithmetic only: a partly
// saturated cell below takes the flow from above as top times conductance on the right and
// the conductance on the diagonal in one, as a correction with the iteration's starting
// head in the other; the thickness-dependent conductance is formed as conductance per unit
// thickness times the mean thickness in one and as conductivity times the sum of the
// thicknesses over the sum of the widths in the other. The budget sums are 32-bit in one and
// 64-bit in the other.
TEST(GfdEquivalence, SameAquiferGivesTheSameHeadsAndBudgetAsBlockCentredFlow) {
  const struct {
    const char* name;
    std::int32_t types[2];
    double headTolerance; // as a fraction of the head range (10)
  } cases[] = {
      {"confined", {0, 0}, 0.0},
      {"convertible", {2, 2}, 1e-6},
      {"mixed", {3, 0}, 1e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Aquifer a;
    a.types[0] = c.types[0];
    a.types[1] = c.types[1];
    const FlowResult bcf = runFlow(a, false);
    const FlowResult gfd = runFlow(a, true);
    ASSERT_EQ(bcf.heads.size(), static_cast<std::size_t>(2 * 5 * 7));
    std::size_t cell = 0;
    const double worst = worstDifference(gfd.heads, bcf.heads, &cell);
    EXPECT_LE(worst, c.headTolerance * 10.0)
        << "cell " << cell << ": " << gfd.heads[cell] << " against " << bcf.heads[cell];
    // The heads moved: the well and the storage took part.
    EXPECT_LT(bcf.heads[35 + 2 * 7 + 3], 14.0f);
    ASSERT_EQ(gfd.budget.size(), bcf.budget.size());
    double largest = 0.0;
    for (const BudgetLine& b : bcf.budget)
      largest = std::fmax(largest, std::fabs(b.rate));
    for (std::size_t t = 0; t < bcf.budget.size(); ++t) {
      EXPECT_EQ(gfd.budget[t].label, bcf.budget[t].label);
      EXPECT_NEAR(gfd.budget[t].rate, bcf.budget[t].rate, 1e-5 * largest) << bcf.budget[t].label;
    }
  }
}

// Rings around a well in the centre: ring j has its node at r_j = 0.25 * 1.4^(j-1), and
// the conductance between two rings is 2 pi T / ln(r_j+1 / r_j). The bundled example pumps
// 2000 from the centre of an aquifer of T = 500 with a fixed head at the outer ring; the
// drawdown difference between two rings is Thiem's Q / (2 pi T) ln(r2 / r1).
TEST(GfdRadial, DrawdownBetweenRingsFollowsThiem) {
  TempDir dir;
  copyExample("radial-well", dir.path());
  std::string out;
  ASSERT_EQ(runKeldran(dir.path().string(), "radial.nam", "", &out), 0) << out;
  const std::vector<float> heads = savedHeads(dir.file("radial.hds"), 1);
  ASSERT_EQ(heads.size(), 30u);
  const double Q = 2000.0, T = 500.0;
  const auto radius = [](int ring) { return 0.25 * std::pow(1.4, ring - 1); };
  for (const auto& [r1, r2] : {std::pair{2, 10}, std::pair{5, 20}, std::pair{1, 29}}) {
    const double thiem = Q / (2.0 * std::numbers::pi * T) * std::log(radius(r2) / radius(r1));
    const double difference =
        static_cast<double>(heads[r2 - 1]) - static_cast<double>(heads[r1 - 1]);
    EXPECT_NEAR(difference, thiem, 0.01 * thiem) << "rings " << r1 << " and " << r2;
  }
}

// --- The package's own rules, on hand-set arrays ------------------------------------------

TEST(GfdFaceThickness, StronglyDifferentThicknessesTakeTheLogarithmicMean) {
  const struct {
    float b1, b2;
    bool alongRows;
    double expected;
  } cases[] = {
      {4.0f, 5.0f, true, 1.0 / std::log(1.25)},
      {4.0f, 5.0f, false, 1.0 / std::log(1.25)},
      {4.0f, 4.9f, true, 4.45},
      {5.0f, 4.0f, true, 1.0 / std::log(1.25)}, // ratio 0.8 along rows: logarithmic
      {5.0f, 4.0f, false, 4.5},                 // and along columns: arithmetic
      {3.0f, 0.0f, true, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.b1) + " " + ::testing::PrintToString(c.b2));
    EXPECT_NEAR(gfdFaceThickness(c.b1, c.b2, c.alongRows), c.expected, 1e-5);
  }
}

// A model rig with the package's input on its unit, allocated.
void setUpGfd(ModelRig& r, GfdPackage& gfd, std::int32_t nl, std::int32_t nr, std::int32_t nc,
              const std::string& deck) {
  r.grid(nl, nr, nc);
  r.input(Slot::GFD, deck);
  r.allocatePackage(Slot::GFD, [&] { return gfdAllocate(gfd, r.flow, r.model, r.X, r.units); });
  r.allocate();
}

// A constant-head cell of a type 3 layer whose head falls below its bottom leaves the model
// with its went-dry line, and the conductances of both its neighbours' faces toward it are 0.
TEST(GfdFormulate, ConstantHeadCellThatFallsBelowItsBottomGoesDry) {
  ModelRig r;
  GfdPackage gfd;
  setUpGfd(r, gfd, 1, 1, 3,
           "         1         0\n 3\n"
           "CONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 2.0\nCONSTANT 2.0\nCONSTANT 0.0\nCONSTANT 10.0\n");
  gfdReadPrepare(gfd, r.flow, r.model, r.X, r.units);
  r.ibound()[1] = -1;
  r.setHead(0, 5.0);
  r.setHead(1, -1.0);
  r.setHead(2, 4.0);
  r.model.iterIndex = 2;
  r.model.stepIndex = 1;
  r.model.periodIndex = 1;
  gfdFormulate(gfd, r.flow, r.model, r.X, r.units);
  EXPECT_EQ(r.ibound()[1], 0);
  EXPECT_EQ(r.headNew().get(1), static_cast<double>(kGfdDryHead));
  EXPECT_EQ(r.condRow()[0], 0.0f);
  EXPECT_EQ(r.condRow()[1], 0.0f);
  expectLinesInOrder(r.listing(),
                     {"0**********NODE   1   1   2 (LAYER,ROW,COL) WENT DRY AT ITERATION =  2  "
                      "TIME STEP =  1  STRESS PERIOD =  1"});
}

// The thickness pass, the storage terms of a type 2 cell and the correction for a partly
// saturated cell below, checked on a column of two cells.
TEST(GfdFormulate, ConvertibleTermsFollowTheHeadsAgainstTopAndBottom) {
  ModelRig r;
  GfdPackage gfd;
  // Layer 1: storage 3, cond/thick 2 along rows, bottom 0, vertical 0.5, storage 100, top 20.
  // Layer 2: storage 1, conductance 4 along rows, 0 along columns, storage 50, top -1.
  setUpGfd(
      r, gfd, 2, 1, 2,
      "         0         0\n 3 2\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 3.0\nCONSTANT 2.0\nCONSTANT 0.0\n"
      "CONSTANT 0.0\nCONSTANT 0.5\nCONSTANT 100.0\nCONSTANT 20.0\n"
      "CONSTANT 1.0\nCONSTANT 4.0\nCONSTANT 0.0\nCONSTANT 50.0\nCONSTANT -1.0\n");
  gfdReadPrepare(gfd, r.flow, r.model, r.X, r.units);
  r.model.DELT = 2.0f;
  // Layer 1 thicknesses 10 and 12.4 (ratio 1.24: arithmetic mean 11.2); layer 2 below its
  // top at cell 1 (head -3) and above it at cell 2 (head 0).
  r.setHead(0, 10.0), r.setHead(1, 12.4), r.setHead(2, -3.0), r.setHead(3, 0.0);
  for (std::size_t n = 0; n < 4; ++n)
    r.headOld()[n] = static_cast<float>(r.headNew().get(n));
  gfdFormulate(gfd, r.flow, r.model, r.X, r.units);
  EXPECT_FLOAT_EQ(r.condRow()[0], 2.0f * 11.2f);
  // Type 3 cell 1: both heads below the top, so the secondary capacity 100 / 2 = 50 acts;
  // the cell below is under its top by 2: RHS -= 2 * 0.5.
  EXPECT_FLOAT_EQ(r.hcof()[0], -50.0f);
  EXPECT_FLOAT_EQ(r.rhs()[0], -50.0f * (10.0f - 20.0f) - 50.0f * 20.0f - 1.0f);
  // Type 2 cell 3 (head -3 below top -1): secondary capacity 25, and the flow from above
  // taken with the top in place of its head.
  EXPECT_FLOAT_EQ(r.hcof()[2], -25.0f + 0.5f);
  EXPECT_FLOAT_EQ(r.rhs()[2], -25.0f * (-3.0f + 1.0f) - 25.0f * -1.0f + -1.0f * 0.5f);
  // Type 2 cell 4 (head 0 above top -1): primary capacity 0.5, no correction.
  EXPECT_FLOAT_EQ(r.hcof()[3], -0.5f);
  EXPECT_FLOAT_EQ(r.rhs()[3], -0.5f * 0.0f);
}

// Preparation: conductances that touch an inactive cell are 0, and a cell left without any
// connection is cut off with its message and the head 888.88.
TEST(GfdReadPrepare, InactiveCellsLoseTheirConductancesAndIsolatedCellsAreCutOff) {
  ModelRig r;
  GfdPackage gfd;
  setUpGfd(r, gfd, 1, 2, 3,
           "         1         0\n 0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 5.0\nCONSTANT 7.0\n");
  r.ibound()[1] = 0;
  r.ibound()[3] = 0;
  gfdReadPrepare(gfd, r.flow, r.model, r.X, r.units);
  // Cell 1 (row 1, column 1) had row link to 2 (inactive) and column link to 4 (inactive).
  EXPECT_EQ(r.ibound()[0], 0);
  EXPECT_EQ(r.headNew().get(0), static_cast<double>(kGfdEliminatedHead));
  EXPECT_EQ(r.condRow()[0], 0.0f);
  EXPECT_EQ(r.condCol()[0], 0.0f);
  EXPECT_EQ(r.condRow()[1], 0.0f);
  EXPECT_EQ(r.condRow()[4], 5.0f);
  EXPECT_EQ(r.condCol()[2], 7.0f);
  expectLinesInOrder(
      r.listing(),
      {" NODE (LAYER,ROW,COL)   1   1   1 ELIMINATED BECAUSE ALL CONDUCTANCES TO NODE ARE 0"});
  EXPECT_EQ(r.listing().find("   1   1   3 ELIMINATED"), std::string::npos);
}

TEST(GfdAllocate, StopsWithTheirMessagesAndOtherCodesActAsTypeZero) {
  const struct {
    std::int32_t layers;
    const char* deck;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {201,
       "         1         0\n",
       1,
       {"0YOU HAVE SPECIFIED MORE THAN 200 MODEL LAYERS",
        " SPACE IS RESERVED FOR A MAXIMUM OF 200 LAYERS IN ARRAY LAYCON"}},
      {2,
       "         1         0\n 0 1\n",
       1,
       {"         2         1", "0AQUIFER TYPE 1 IS ONLY ALLOWED IN TOP LAYER"}},
      {2,
       "         1        -1\n 5 0\n",
       -1,
       {" STEADY-STATE SIMULATION", " CONSTANT HEAD CELL-BY-CELL FLOWS WILL BE PRINTED",
        "      LAYER  AQUIFER TYPE", "         1         5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layers);
    ModelRig r;
    GfdPackage gfd;
    r.grid(c.layers, 1, 1);
    r.input(Slot::GFD, c.deck);
    EXPECT_EQ(stopStatus([&] {
                r.allocatePackage(Slot::GFD,
                                  [&] { return gfdAllocate(gfd, r.flow, r.model, r.X, r.units); });
              }),
              c.status);
    expectLinesInOrder(r.listing(), c.lines);
    if (c.status < 0) {
      EXPECT_EQ(r.flow.convCount, 0);
      EXPECT_EQ(r.flow.topCount, 0);
    }
  }
}

// The options and layer types keep their fixed columns in a free-format model: "0203" is
// two codes of two columns, where free-form reading would see one number.
TEST(GfdAllocate, ReadsFixedColumnsInAFreeFormatModel) {
  ModelRig r;
  GfdPackage gfd;
  r.grid(2, 1, 1);
  r.input(Slot::GFD, "         1         0\n0203\n", true);
  ASSERT_EQ(stopStatus([&] {
              r.allocatePackage(Slot::GFD,
                                [&] { return gfdAllocate(gfd, r.flow, r.model, r.X, r.units); });
            }),
            -1);
  expectLinesInOrder(r.listing(), {"         1         2", "         2         3"});
  EXPECT_EQ(r.flow.convCount, 1);
  EXPECT_EQ(r.flow.topCount, 2);
}

// A steady model still shows the storage entry, with zeros, and the constant-head rates are
// printed one line a cell; the budget closes.
TEST(GfdBudget, SteadyRunShowsAZeroStorageEntryAndClosesTheBudget) {
  TempDir dir;
  RunDeck d;
  d.nc = 4;
  d.ibound = {-1, 1, 1, -1};
  d.startHeads = {10.0, 0.0, 0.0, 2.0};
  d.flowKey = "GFD";
  d.flow = "         1        -1\n 0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 3.0\nCONSTANT 0.0\n";
  d.ocExtra = " SAVE BUDGET\n";
  ASSERT_EQ(d.run(dir), 0);
  const std::string listing = readFile(dir.file("model.lst"));
  const std::vector<BudgetLine> lines = budgetLines(listing);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].label, "         STORAGE");
  EXPECT_EQ(lines[0].rate, 0.0);
  EXPECT_EQ(lines[1].label, "   CONSTANT HEAD");
  // Three equal conductances of 3 in series over 8: a flow of 8.
  EXPECT_NEAR(lines[1].rate, 8.0, 1e-4);
  const std::vector<std::string> rates = linesStartingWith(listing, "0   CONSTANT HEAD   PERIOD");
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_NE(rates[0].find("COL   1   RATE"), std::string::npos);
  for (const auto& [volume, rate] : percentDiscrepancies(listing)) {
    EXPECT_LE(std::fabs(volume), 0.01);
    EXPECT_LE(std::fabs(rate), 0.01);
  }
}

// Asked for compact budget files, the package still saves full arrays: constant head and
// the flows across the right faces (the only direction the row has; a steady run saves no
// storage), each a header with the three grid sizes and a record of every cell.
TEST(GfdBudget, SavesFullArraysEvenWhenCompactFilesAreAsked) {
  TempDir dir;
  RunDeck d;
  d.nc = 4;
  d.ibound = {-1, 1, 1, -1};
  d.startHeads = {10.0, 0.0, 0.0, 2.0};
  d.flowKey = "GFD";
  d.flow = "         1        40\n 0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 3.0\nCONSTANT 0.0\n";
  d.names = "DATA(BINARY) 40 cbc.bin\n";
  d.ocHeader = "COMPACT BUDGET FILES\n";
  d.ocExtra = " SAVE BUDGET\n";
  ASSERT_EQ(d.run(dir), 0);
  const auto records = binaryRecords(readBytes(dir.file("cbc.bin")));
  const struct {
    const char* label;
    std::vector<float> values;
  } terms[] = {
      {"   CONSTANT HEAD", {8, 0, 0, -8}}, // into the aquifer at the high end
      {"FLOW RIGHT FACE ", {8, 8, 8, 0}},
  };
  ASSERT_EQ(records.size(), 2 * std::size(terms));
  for (std::size_t t = 0; t < std::size(terms); ++t) {
    SCOPED_TRACE(terms[t].label);
    const auto& header = records[2 * t];
    ASSERT_EQ(header.size(), 36u);
    EXPECT_EQ(textAt(header, 8, 16), terms[t].label);
    EXPECT_EQ(intAt(header, 24), 4);
    EXPECT_EQ(intAt(header, 28), 1);
    EXPECT_EQ(intAt(header, 32), 1) << "a full array, not a compact record";
    ASSERT_EQ(records[2 * t + 1].size(), 16u);
    for (std::size_t n = 0; n < 4; ++n)
      EXPECT_NEAR(floatAt(records[2 * t + 1], 4 * n), terms[t].values[n], 1e-4) << n;
  }
}

} // namespace
} // namespace keldran::testing
