// Whole models with boundary packages, held against what hydraulics says: Thiem's steady
// drawdown and Theis's transient drawdown around a pumping well, the parabola of recharge
// between two fixed heads, and one-row models whose finite-difference heads follow in
// closed form from resistances in series.
#include "tests/support/model_rig.hpp"
#include "tests/support/testing.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <vector>

namespace keldran::testing {
namespace {

// An INTERNAL (FREE) array, one row per line.
template <class T> std::string freeArray(const std::vector<T>& values, std::int32_t numCols) {
  std::ostringstream s;
  s.precision(9);
  s << "INTERNAL 1 (FREE) -1\n";
  for (std::size_t n = 0; n < values.size(); ++n)
    s << values[n] << ((n + 1) % static_cast<std::size_t>(numCols) == 0 ? "\n" : " ");
  return s.str();
}

// One confined layer of uniform cells with boundary packages. Writes the deck, runs it and
// returns the heads of the last saved step and the listing.
struct LayerModel {
  std::int32_t rows = 1;
  std::int32_t cols = 1;
  double delr = 10.0;
  double delc = 10.0;
  double transmissivity = 100.0;
  double storage = 0.0; // > 0: transient with this storage coefficient
  std::vector<int> ibound;
  std::vector<double> start;
  std::vector<std::string> periods = {"       1.0         1       1.0"};
  struct Package {
    std::string type;
    int unit;
    std::string text;
  };
  std::vector<Package> packages;
  std::string oc = "HEAD SAVE UNIT 30\nPERIOD 1 STEP 1\n SAVE HEAD\n PRINT BUDGET\n";
  std::string hclose = "1.0E-8";

  std::vector<float> heads;              // of the last saved step
  std::vector<std::vector<float>> saves; // of every saved step, in order
  std::vector<double> saveTimes;         // their total times, from the header records
  std::string listing;

  void run(TempDir& dir) {
    std::string nam =
        "LIST 6 m.lst\nBAS 1 m.bas\nBCF 11 m.bcf\nSIP 19 m.sip\nOC 22 m.oc\nDATA(BINARY) 30 m.hds\n";
    for (const Package& p : packages) {
      const std::string file = "m." + p.type;
      nam += p.type + " " + std::to_string(p.unit) + " " + file + "\n";
      writeFile(dir.file(file), p.text);
    }
    writeFile(dir.file("m.nam"), nam);
    std::string bas = "Boundary physics test\none confined layer\n" +
                      f10({"1", std::to_string(rows), std::to_string(cols),
                           std::to_string(periods.size()), "4"}) +
                      "\n\n" + f10({"0", "0"}) + "\n" + freeArray(ibound, cols) + "   -999.99\n" +
                      freeArray(start, cols);
    for (const std::string& p : periods)
      bas += p + "\n";
    writeFile(dir.file("m.bas"), bas);
    char bcf[256];
    std::snprintf(bcf, sizeof bcf, "%10d%10d\n 0\nCONSTANT 1.0\nCONSTANT %.9g\nCONSTANT %.9g\n",
                  storage > 0 ? 0 : 1, 0, delr, delc);
    std::string bcfText = bcf;
    char value[64];
    if (storage > 0) {
      std::snprintf(value, sizeof value, "CONSTANT %.9g\n", storage);
      bcfText += value;
    }
    std::snprintf(value, sizeof value, "CONSTANT %.9g\n", transmissivity);
    bcfText += value;
    writeFile(dir.file("m.bcf"), bcfText);
    writeFile(dir.file("m.sip"),
              cat("       900         5\n       1.0", std::string(10 - hclose.size(), ' '), hclose,
                  "         1       0.0         0\n"));
    writeFile(dir.file("m.oc"), oc);
    std::string out;
    const int status = runKeldran(dir.path().string(), "m.nam", "", &out);
    listing = readFile(dir.file("m.lst"));
    EXPECT_EQ(status, 0) << out
                         << listing.substr(listing.size() > 4000 ? listing.size() - 4000 : 0);
    for (const SavedArray& a : savedArrays(dir.file("m.hds"))) {
      saves.push_back(a.values);
      saveTimes.push_back(static_cast<double>(a.totalTime));
    }
    if (!saves.empty())
      heads = saves.back();
  }
  double head(std::int32_t row, std::int32_t col) const {
    return static_cast<double>(heads.at(static_cast<std::size_t>((row - 1) * cols + (col - 1))));
  }
};

// A square of cells with fixed heads of 0 all round the edge.
void squareWithFixedEdges(LayerModel& m, std::int32_t n) {
  m.rows = m.cols = n;
  m.ibound.assign(static_cast<std::size_t>(n * n), 1);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j)
      if (i == 0 || j == 0 || i == n - 1 || j == n - 1)
        m.ibound[static_cast<std::size_t>(i * n + j)] = -1;
  m.start.assign(static_cast<std::size_t>(n * n), 0.0);
}

std::string wellDeck(std::int32_t row, std::int32_t col, double q) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.6g", q);
  return f10({"1", "0"}) + "\n" + f10({"1"}) + "\n" +
         f10({"1", std::to_string(row), std::to_string(col), rate}) + "\n";
}

// Steady pumping in a confined square with fixed-head edges: between two radii well inside
// it the drawdown differs by Q / (2 pi T) ln(r2 / r1) (Thiem).
TEST(BoundaryPhysics, SteadyRadialFlowToAWellFollowsThiem) {
  TempDir dir;
  LayerModel m;
  squareWithFixedEdges(m, 61);
  const double q = 1000.0;
  m.packages.push_back({"WEL", 12, wellDeck(31, 31, -q)});
  m.run(dir);
  ASSERT_EQ(m.heads.size(), 61u * 61u);
  const double expected = q / (2.0 * std::numbers::pi * m.transmissivity) * std::log(100.0 / 40.0);
  // r1 = 4 cells, r2 = 10 cells, averaged over the four directions along the axes.
  const double s1 = -(m.head(31, 35) + m.head(31, 27) + m.head(35, 31) + m.head(27, 31)) / 4;
  const double s2 = -(m.head(31, 41) + m.head(31, 21) + m.head(41, 31) + m.head(21, 31)) / 4;
  EXPECT_NEAR(s1 - s2, expected, 0.02 * expected) << "s(40 m) " << s1 << ", s(100 m) " << s2;
}

// The exponential integral W(u) by its series, good for the u < 1 used here.
double theisW(double u) {
  double sum = -0.5772156649015329 - std::log(u);
  double term = 1.0;
  for (int n = 1; n < 60; ++n) {
    term *= -u / n;
    sum -= term / n;
  }
  return sum;
}

// Transient pumping from a large confined aquifer: s = Q / (4 pi T) W(r^2 S / (4 T t))
// until the edges feel the well.
TEST(BoundaryPhysics, TransientPumpingFollowsTheis) {
  TempDir dir;
  LayerModel m;
  squareWithFixedEdges(m, 101);
  m.storage = 0.01;
  const double q = 1000.0;
  m.packages.push_back({"WEL", 12, wellDeck(51, 51, -q)});
  m.periods = {"       1.0        60       1.1"};
  // Steps 55 and 60 end at about t = 0.62 and t = 1, when the radius of influence
  // 1.5 sqrt(T t / S) is about 120 and 150 m, far from the edges 500 m away.
  m.oc = "HEAD SAVE UNIT 30\nPERIOD 1 STEP 55\n SAVE HEAD\nPERIOD 1 STEP 60\n SAVE HEAD\n"
         " PRINT BUDGET\n";
  m.run(dir);
  ASSERT_EQ(m.saves.size(), 2u);
  EXPECT_NEAR(m.saveTimes[1], 1.0, 1e-5);
  for (std::size_t save = 0; save < 2; ++save) {
    const std::vector<float>& h = m.saves[save];
    ASSERT_EQ(h.size(), 101u * 101u);
    const double t = m.saveTimes[save];
    auto at = [&h](std::int32_t row, std::int32_t col) {
      return static_cast<double>(h[static_cast<std::size_t>((row - 1) * 101 + (col - 1))]);
    };
    for (const std::int32_t cells : {5, 10, 15}) {
      SCOPED_TRACE(cells);
      const double r = 10.0 * cells;
      const double u = r * r * m.storage / (4.0 * m.transmissivity * t);
      const double expected = q / (4.0 * std::numbers::pi * m.transmissivity) * theisW(u);
      const double s =
          -(at(51, 51 + cells) + at(51, 51 - cells) + at(51 + cells, 51) + at(51 - cells, 51)) / 4;
      EXPECT_NEAR(s, expected, 0.03 * expected) << "r " << r << " m, t " << t;
    }
  }
}

// Uniform recharge on a strip between two fixed heads of 0: h = W x (L - x) / (2 T), which
// the centred differences reproduce exactly.
TEST(BoundaryPhysics, RechargeBetweenFixedHeadsFollowsTheParabola) {
  TempDir dir;
  LayerModel m;
  m.cols = 21;
  m.ibound.assign(21, 1);
  m.ibound.front() = m.ibound.back() = -1;
  m.start.assign(21, 0.0);
  const double w = 0.01;
  m.packages.push_back({"RCH", 17, f10({"1", "0"}) + "\n" + f10({"0"}) + "\nCONSTANT 0.01\n"});
  m.run(dir);
  ASSERT_EQ(m.heads.size(), 21u);
  const double length = 200.0;
  const double rise = w * length * length / (8.0 * m.transmissivity);
  double worst = 0;
  for (std::int32_t j = 1; j <= 21; ++j) {
    const double x = 10.0 * (j - 1);
    const double expected = w * x * (length - x) / (2.0 * m.transmissivity);
    worst = std::max(worst, std::fabs(m.head(1, j) - expected));
  }
  EXPECT_LE(worst, 1e-5 * rise);
}

// The rate of a budget term as the listing prints it: the first line with the label is the
// inflow, the second the outflow; the rate is the second number of the line.
double printedRate(const std::string& listing, const std::string& label, bool in) {
  bool first = true;
  for (const std::string& line : splitLines(listing)) {
    BudgetLine b;
    if (!parseBudgetLine(line, b) || b.label != label)
      continue;
    if (first && in)
      return b.rate;
    if (!first)
      return b.rate;
    first = false;
  }
  return std::nan("");
}

// One row of 11 cells 100 long and 10 wide, T = 100: neighbours are joined by C = 10, so
// the ten links from the fixed head in column 1 to column 11 act as one conductance a = 1.
// A boundary in column 11 with conductance c and head g then passes
// q = (g - h0) / (1 / c + 1 / a) and column 11 stands at h0 + q / a.
TEST(BoundaryPhysics, OneRowModelsMatchTheirClosedForms) {
  struct Case {
    const char* name;
    double h0;
    std::string type;
    std::string deck;
    double h11; // head of column 11
    const char* label;
    double rateIn;
    double rateOut;
  };
  const std::string evtArrays =
      "CONSTANT 10\nINTERNAL 1 (FREE) -1\n0 0 0 0 0 0 0 0 0 0 0.002\nCONSTANT 5\n";
  const Case cases[] = {
      // q = 10 / (0.5 + 1) = 20 / 3 into the aquifer.
      {"general head", 0, "GHB",
       f10({"1", "0"}) + "\n" + f10({"1"}) + "\n" + f10({"1", "1", "11", "10", "2"}) + "\n",
       20.0 / 3.0, " HEAD DEP BOUNDS", 20.0 / 3.0, 0},
      // The drain takes q = (10 - 2) / (0.5 + 1) = 16 / 3 and column 11 stands at 2 + q / 2.
      {"drain", 10, "DRN",
       f10({"1", "0"}) + "\n" + f10({"1"}) + "\n" + f10({"1", "1", "11", "2", "2"}) + "\n",
       2.0 + 8.0 / 3.0, "          DRAINS", 0, 16.0 / 3.0},
      // A drain above the water level takes nothing: the row stays at the fixed head.
      {"dry drain", 10, "DRN",
       f10({"1", "0"}) + "\n" + f10({"1"}) + "\n" + f10({"1", "1", "11", "12", "2"}) + "\n", 10,
       "          DRAINS", 0, 0},
      // River above its bed: as the general head, q = 20 / 3.
      {"river", 0, "RIV",
       f10({"1", "0"}) + "\n" + f10({"1"}) + "\n" + f10({"1", "1", "11", "10", "2", "1"}) + "\n",
       20.0 / 3.0, "   RIVER LEAKAGE", 20.0 / 3.0, 0},
      // Bed at 8 above the head the river could hold: a fixed seepage 2 x (10 - 8) = 4, so
      // column 11 stands at 4 / a = 4, below the bed.
      {"perched river", 0, "RIV",
       f10({"1", "0"}) + "\n" + f10({"1"}) + "\n" + f10({"1", "1", "11", "10", "2", "8"}) + "\n", 4,
       "   RIVER LEAKAGE", 4, 0},
      // ET from column 11 only (rate 0.002 x area 1000 = R = 2, surface 10, depth 5): with
      // h0 = 10, a (h0 - h) = R (1 - (S - h) / D) gives h = (a h0 - R + R S / D) / (a + R / D).
      {"evapotranspiration", 10, "EVT",
       f10({"1", "0"}) + "\n" + f10({"0", "0", "0"}) + "\n" + evtArrays, 12.0 / 1.4,
       "              ET", 0, 10.0 - 12.0 / 1.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LayerModel m;
    m.cols = 11;
    m.delr = 100.0;
    m.delc = 10.0;
    m.ibound.assign(11, 1);
    m.ibound.front() = -1;
    m.start.assign(11, c.h0);
    m.packages.push_back({c.type, 13, c.deck});
    m.run(dir);
    ASSERT_EQ(m.heads.size(), 11u);
    const double scale = std::max(1.0, std::fabs(c.h11 - c.h0));
    for (std::int32_t j = 1; j <= 11; ++j) {
      // Heads are linear from the fixed head to column 11.
      const double expected = c.h0 + (c.h11 - c.h0) * (j - 1) / 10.0;
      EXPECT_NEAR(m.head(1, j), expected, 1e-5 * scale) << "column " << j;
    }
    EXPECT_NEAR(printedRate(m.listing, c.label, true), c.rateIn, 1e-4 * scale + 1e-4);
    EXPECT_NEAR(printedRate(m.listing, c.label, false), c.rateOut, 1e-4 * scale + 1e-4);
  }
}

} // namespace
} // namespace keldran::testing
