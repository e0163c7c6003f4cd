// The strongly implicit procedure: parameters, sweep order, convergence and its stops.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/sip.hpp"

namespace keldran {
namespace {

TEST(SipParameters, FiveParametersFromASeedOfOneHundredth) {
  std::vector<float> p(5);
  sipParameters(0.01f, p);
  const double expected[] = {0.0, 1.0 - std::pow(0.01, 0.25), 1.0 - 0.1, 1.0 - std::pow(0.01, 0.75), 0.99};
  for (std::size_t m = 0; m < 5; ++m) EXPECT_NEAR(p[m], expected[m], 2e-7) << "parameter " << m + 1;
  EXPECT_EQ(p[0], 0.0f);
}

TEST(SipParameters, ASingleParameterIsZero) {
  // One parameter would need the exponent 0/0.
  std::vector<float> p(1, -1.0f);
  sipParameters(0.01f, p);
  EXPECT_EQ(p[0], 0.0f);
}

// A small block of cells with the arrays SIP works on. Heads are made up first and the
// right-hand side follows from them, so the exact solution is known.
struct Block {
  std::int32_t nc, nr, nl;
  std::vector<double> head, exact;
  std::vector<std::int32_t> ibound;
  std::vector<float> condRow, condCol, condVert, hcof, rhs, fc, fr, fl, v;

  Block(std::int32_t c, std::int32_t r, std::int32_t l) : nc(c), nr(r), nl(l) {
    const auto n = static_cast<std::size_t>(c * r * l);
    head.assign(n, 0.0);
    exact.assign(n, 0.0);
    ibound.assign(n, 1);
    condRow.assign(n, 0.0f);
    condCol.assign(n, 0.0f);
    condVert.assign(static_cast<std::size_t>(c * r * (l - 1)), 0.0f);
    hcof.assign(n, 0.0f);
    rhs.assign(n, 0.0f);
    fc.assign(n, 0.0f);
    fr.assign(n, 0.0f);
    fl.assign(n, 0.0f);
    v.assign(n, 0.0f);
  }
  std::size_t at(std::int32_t k, std::int32_t i, std::int32_t j) const {
    return static_cast<std::size_t>((k * nr + i) * nc + j);
  }
  SipSystem system() {
    SipSystem s;
    s.numCols = nc, s.numRows = nr, s.numLayers = nl;
    s.headNew = head.data(), s.ibound = ibound.data();
    s.condRow = condRow.data(), s.condCol = condCol.data(), s.condVert = condVert.data();
    s.hcof = hcof.data(), s.rhs = rhs.data();
    s.factorCol = fc.data(), s.factorRow = fr.data(), s.factorLay = fl.data(), s.sweepVec = v.data();
    return s;
  }
  // RHS of every active cell from the exact heads: sum of g (h_nb - h) + hcof h.
  void deriveRhs() {
    const std::size_t nrc = static_cast<std::size_t>(nr * nc);
    for (std::int32_t k = 0; k < nl; ++k)
      for (std::int32_t i = 0; i < nr; ++i)
        for (std::int32_t j = 0; j < nc; ++j) {
          const std::size_t n = at(k, i, j);
          if (ibound[n] <= 0) continue;
          double sum = static_cast<double>(hcof[n]) * exact[n];
          auto add = [&](double g, std::size_t m) { sum += g * (exact[m] - exact[n]); };
          if (j > 0) add(condRow[n - 1], n - 1);
          if (j < nc - 1) add(condRow[n], n + 1);
          if (i > 0) add(condCol[n - static_cast<std::size_t>(nc)], n - static_cast<std::size_t>(nc));
          if (i < nr - 1) add(condCol[n], n + static_cast<std::size_t>(nc));
          if (k > 0) add(condVert[n - nrc], n - nrc);
          if (k < nl - 1) add(condVert[n], n + nrc);
          rhs[n] = static_cast<float>(sum);
        }
  }
};

// A heterogeneous 5 x 4 x 3 aquifer: conductances spread over two orders of magnitude,
// constant heads along the first column, storage-like hcof on some cells.
Block heterogeneousBlock() {
  Block b(5, 4, 3);
  std::uint32_t seed = 12345;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f;
  };
  for (std::size_t n = 0; n < b.condRow.size(); ++n) {
    b.condRow[n] = std::pow(10.0f, 2.0f * next());
    b.condCol[n] = std::pow(10.0f, 2.0f * next());
    b.hcof[n] = n % 3 == 0 ? -0.5f * next() : 0.0f;
  }
  for (float& g : b.condVert) g = 0.1f + next();
  for (std::int32_t k = 0; k < b.nl; ++k)
    for (std::int32_t i = 0; i < b.nr; ++i)
      for (std::int32_t j = 0; j < b.nc; ++j) {
        const std::size_t n = b.at(k, i, j);
        b.exact[n] = 100.0 - 3.0 * j + 0.5 * i * i - 2.0 * k;
        if (j == 0) b.ibound[n] = -1;
      }
  b.deriveRhs();
  for (std::size_t n = 0; n < b.head.size(); ++n) b.head[n] = b.ibound[n] < 0 ? b.exact[n] : 90.0;
  return b;
}

TEST(SipIterate, ConvergesToTheHeadsThatMadeTheRightHandSide) {
  Block b = heterogeneousBlock();
  std::vector<float> params(5);
  sipParameters(0.01f, params);
  SipSystem s = b.system();
  float change = 1.0f;
  std::int32_t iter = 0;
  while (std::fabs(change) > 1e-6f && iter < 200) {
    ++iter;
    const SipIterationResult r = sipIterate(s, iter, params[static_cast<std::size_t>((iter - 1) % 5)], 1.0f);
    ASSERT_EQ(r.zeroPivotCell, -1);
    EXPECT_EQ(r.activeCells, 48);
    change = r.change;
  }
  EXPECT_LT(iter, 200);
  double worst = 0.0;
  std::size_t worstCell = 0;
  for (std::size_t n = 0; n < b.head.size(); ++n)
    if (std::fabs(b.head[n] - b.exact[n]) > worst) worst = std::fabs(b.head[n] - b.exact[n]), worstCell = n;
  EXPECT_LT(worst, 1e-3) << "cell " << worstCell << ": " << b.head[worstCell] << " vs " << b.exact[worstCell];
  // Constant heads are never touched.
  for (std::size_t n = 0; n < b.head.size(); ++n)
    if (b.ibound[n] < 0) { EXPECT_EQ(b.head[n], b.exact[n]); }
}

TEST(SipIterate, OddIterationsSweepLayerOneFirstAndEvenOnesLayerTwo) {
  // Two layers of one cell each, joined vertically: the factor toward the next layer of the
  // sweep is set only in the layer the sweep visits first.
  Block b(1, 1, 2);
  b.condVert[0] = 2.0f;
  b.hcof = {-1.0f, -1.0f};
  b.exact = {10.0, 4.0};
  b.deriveRhs();
  SipSystem s = b.system();
  sipIterate(s, 1, 0.0f, 1.0f);
  EXPECT_NE(b.fl[0], 0.0f);
  EXPECT_EQ(b.fl[1], 0.0f);
  sipIterate(s, 2, 0.0f, 1.0f);
  EXPECT_EQ(b.fl[0], 0.0f);
  EXPECT_NE(b.fl[1], 0.0f);
  // The pair is solved exactly by the factorization: nothing is dropped for two cells.
  EXPECT_NEAR(b.head[0], 10.0, 1e-5);
  EXPECT_NEAR(b.head[1], 4.0, 1e-5);
}

TEST(SipIterate, TheFirstCellOfTheBackSubstitutionWinsATie) {
  // Two unconnected layers of one cell with the same change: the back substitution starts
  // with the layer that the forward sweep visited last.
  Block b(1, 1, 2);
  b.hcof = {-1.0f, -1.0f};
  b.rhs = {-3.0f, -3.0f};  // h = 3 in both cells from 0
  SipSystem s = b.system();
  const SipIterationResult r1 = sipIterate(s, 1, 0.0f, 1.0f);
  EXPECT_EQ(r1.changeCell, 1);
  EXPECT_FLOAT_EQ(r1.change, 3.0f);
  b.head = {0.0, 0.0};
  const SipIterationResult r2 = sipIterate(s, 2, 0.0f, 1.0f);
  EXPECT_EQ(r2.changeCell, 0);
}

TEST(SipIterate, ZeroPivotNamesTheFirstSuchCellOfTheSweep) {
  // Layer 1 and layer 2 each hold a cell with no conductance and no hcof.
  Block b(2, 1, 2);
  b.condRow = {0.0f, 0.0f, 0.0f, 0.0f};
  b.hcof = {-1.0f, 0.0f, 0.0f, -1.0f};
  SipSystem s = b.system();
  EXPECT_EQ(sipIterate(s, 1, 0.0f, 1.0f).zeroPivotCell, 1);  // layer 1, column 2
  EXPECT_EQ(sipIterate(s, 2, 0.0f, 1.0f).zeroPivotCell, 2);  // layer 2, column 1
}

TEST(SipSeed, UniformSquareLayerGivesTheSeedOfItsDirections) {
  // 4 x 4 x 1, every conductance 1: a cell's horizontal terms are q/(1 + 1) with
  // q = pi^2 / 32; the vertical term is 1 (no vertical conductance).
  Block b(4, 4, 1);
  std::fill(b.condRow.begin(), b.condRow.end(), 1.0f);
  std::fill(b.condCol.begin(), b.condCol.end(), 1.0f);
  float average = 0.0f, minimum = 0.0f;
  ASSERT_TRUE(sipSeedFromModel(b.system(), average, minimum));
  const double q = 9.869604 / 32.0;
  EXPECT_NEAR(average, q / 2.0, 1e-7);
  EXPECT_NEAR(minimum, q / 2.0, 1e-7);
  std::fill(b.ibound.begin(), b.ibound.end(), 0);
  EXPECT_FALSE(sipSeedFromModel(b.system(), average, minimum));
}

}  // namespace
}  // namespace keldran
