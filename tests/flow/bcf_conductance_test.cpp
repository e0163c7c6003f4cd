// The averaging rules that turn cell transmissivities into conductances between neighbours.
#include "flow/bcf_conductance.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace keldran {
namespace {

// Two cells side by side in a row (2 columns, 1 row) or in a column (1 column, 2 rows).
struct Pair {
  std::vector<float> condRow, condCol, thick;
};

Pair rowPair(std::int32_t rule, float t1, float t2, std::vector<float> delr, float delc,
             float b1 = 0.0f, float b2 = 0.0f) {
  Pair p{{-7.0f, -7.0f}, {t1, t2}, {b1, b2}};
  const std::vector<float> delcv{delc};
  horizontalConductance(rule, 1.0f, delr, delcv, p.condRow, p.condCol, p.thick, 1, 2);
  return p;
}

TEST(ConductanceRules, EqualTransmissivitiesGiveTheSameFaceConductanceUnderEveryRule) {
  // 2 T DELC / (DELR1 + DELR2) = 2 * 20 * 50 / (100 + 300) = 5.
  for (const std::int32_t rule : {kAverageHarmonic, kAverageArithmetic, kAverageLogarithmic}) {
    SCOPED_TRACE(rule);
    const Pair p = rowPair(rule, 20.0f, 20.0f, {100.0f, 300.0f}, 50.0f);
    EXPECT_FLOAT_EQ(p.condRow[0], 5.0f);
  }
}

TEST(ConductanceRules, EachRuleAveragesUnequalTransmissivitiesItsOwnWay) {
  // T1 = 10, T2 = 40, DELR = 100 and 300, DELC = 50.
  const struct {
    std::int32_t rule;
    double expected;
    const char* why;
  } cases[] = {
      // 2 T1 T2 DELC / (T1 DELR2 + T2 DELR1) = 40000 / 7000.
      {kAverageHarmonic, 40000.0 / 7000.0, "harmonic: each cell's resistance over its half"},
      // (T1 + T2) DELC / (DELR1 + DELR2) = 2500 / 400.
      {kAverageArithmetic, 2500.0 / 400.0, "arithmetic mean"},
      // 2 Tm DELC / 400 with Tm = 30 / ln 4.
      {kAverageLogarithmic, 2.0 * (30.0 / std::log(4.0)) * 50.0 / 400.0, "logarithmic mean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Pair p = rowPair(c.rule, 10.0f, 40.0f, {100.0f, 300.0f}, 50.0f);
    EXPECT_NEAR(p.condRow[0], c.expected, 2e-6 * c.expected);
  }
}

TEST(ConductanceRules, LogarithmicMeanFallsBackToTheArithmeticMeanNearARatioOfOne) {
  // With T1 = 1 the ratio is T2 itself, so the logarithm is taken of an exact value and the
  // formula's result is accurate to a few units in the last place.
  const struct {
    float t2;
    bool arithmetic;
  } cases[] = {
      {1.004f, true}, {0.996f, true}, {1.005f, true}, {1.006f, false}, {0.994f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t2);
    const float mean = logarithmicMean(1.0f, c.t2);
    const float arithmetic = (1.0f + c.t2) * 0.5f;
    if (c.arithmetic) {
      EXPECT_EQ(mean, arithmetic);
      continue;
    }
    const double exact = (static_cast<double>(c.t2) - 1.0) / std::log(static_cast<double>(c.t2));
    EXPECT_NEAR(mean, exact, 3e-7);
    // The two means differ by about 3e-6 here, ten times the accuracy above.
    EXPECT_GT(std::fabs(static_cast<double>(mean) - static_cast<double>(arithmetic)), 2e-6);
  }
}

TEST(ConductanceRules, UnconfinedRuleMultipliesTheMeanConductivityByBothThicknesses) {
  // K1 = 2, K2 = 8: Km = 6 / ln 4; b1 + b2 = 40; DELC 50; DELR 100 + 300.
  const Pair p = rowPair(kAverageUnconfined, 2.0f, 8.0f, {100.0f, 300.0f}, 50.0f, 10.0f, 30.0f);
  const double expected = (6.0 / std::log(4.0)) * 50.0 * 40.0 / 400.0;
  EXPECT_NEAR(p.condRow[0], expected, 2e-6 * expected);
  // Equal conductivities: K DELC (b1 + b2) / (DELR1 + DELR2) = 5 * 50 * 40 / 400.
  const Pair q = rowPair(kAverageUnconfined, 5.0f, 5.0f, {100.0f, 300.0f}, 50.0f, 10.0f, 30.0f);
  EXPECT_FLOAT_EQ(q.condRow[0], 25.0f);
}

TEST(ConductanceRules, ZeroTransmissivityOnEitherSideClosesTheFace) {
  for (const std::int32_t rule :
       {kAverageHarmonic, kAverageArithmetic, kAverageLogarithmic, kAverageUnconfined}) {
    SCOPED_TRACE(rule);
    const Pair right = rowPair(rule, 10.0f, 0.0f, {100.0f, 100.0f}, 50.0f, 5.0f, 5.0f);
    EXPECT_EQ(right.condRow[0], 0.0f);
    const Pair left = rowPair(rule, 0.0f, 10.0f, {100.0f, 100.0f}, 50.0f, 5.0f, 5.0f);
    EXPECT_EQ(left.condRow[0], 0.0f);
    // A zero cell also gets 0 in the last column; a non-zero one there is left alone.
    EXPECT_EQ(right.condRow[1], 0.0f);
    EXPECT_EQ(left.condRow[1], -7.0f);
  }
}

TEST(ConductanceRules, AnisotropyScalesOnlyTheConductanceAlongColumns) {
  // A 2 x 2 layer, T = 10 everywhere, DELR = 100, 300, DELC = 50, 150, anisotropy 0.25.
  std::vector<float> condRow(4, -7.0f), condCol(4, 10.0f);
  const std::vector<float> delr{100.0f, 300.0f}, delc{50.0f, 150.0f};
  horizontalConductance(kAverageHarmonic, 0.25f, delr, delc, condRow, condCol, {}, 2, 2);
  EXPECT_FLOAT_EQ(condRow[0], 2.0f * 10.0f * 50.0f / 400.0f);          // row 1, DELC 50
  EXPECT_FLOAT_EQ(condRow[2], 2.0f * 10.0f * 150.0f / 400.0f);         // row 2, DELC 150
  EXPECT_FLOAT_EQ(condCol[0], 0.25f * 2.0f * 10.0f * 100.0f / 200.0f); // column 1, DELR 100
  EXPECT_FLOAT_EQ(condCol[1], 0.25f * 2.0f * 10.0f * 300.0f / 200.0f); // column 2, DELR 300
  // The last row keeps its transmissivity: it has no face toward a next row.
  EXPECT_EQ(condCol[2], 10.0f);
  EXPECT_EQ(condCol[3], 10.0f);
}

TEST(ConductanceRules, AlongColumnsEachRuleUsesTheRowWidthsAndTheAnisotropy) {
  // Two cells one above the other in a column (1 column, 2 rows): T1 = 10, T2 = 40,
  // DELR = 50, DELC = 100 and 300, anisotropy 0.5; thicknesses 10 and 30 for *UNCONFINED*.
  const double tm = 30.0 / std::log(4.0);
  const struct {
    std::int32_t rule;
    double expected;
    const char* why;
  } cases[] = {
      // 2 a T1 T2 DELR / (T1 DELC2 + T2 DELC1) = 20000 / 7000.
      {kAverageHarmonic, 20000.0 / 7000.0, "harmonic"},
      // a (T1 + T2) DELR / (DELC1 + DELC2) = 1250 / 400.
      {kAverageArithmetic, 1250.0 / 400.0, "arithmetic"},
      // 2 a Tm DELR / (DELC1 + DELC2).
      {kAverageLogarithmic, 2.0 * 0.5 * tm * 50.0 / 400.0, "logarithmic"},
      // a Km DELR (b1 + b2) / (DELC1 + DELC2).
      {kAverageUnconfined, 0.5 * tm * 50.0 * 40.0 / 400.0, "unconfined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<float> condRow(2, -7.0f), condCol{10.0f, 40.0f};
    const std::vector<float> thick{10.0f, 30.0f}, delr{50.0f}, delc{100.0f, 300.0f};
    horizontalConductance(c.rule, 0.5f, delr, delc, condRow, condCol, thick, 2, 1);
    EXPECT_NEAR(condCol[0], c.expected, 2e-6 * c.expected);
    EXPECT_EQ(condCol[1], 40.0f); // the last row has no face toward a next row
    EXPECT_EQ(condRow[0], -7.0f); // nor a one-column layer toward a next column
  }
}

} // namespace
} // namespace keldran
