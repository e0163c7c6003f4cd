// The strongly implicit procedure: parameters, sweep order, convergence and its stops.
#include "solver/sip.hpp"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

namespace keldran {
namespace {

TEST(SipParameters, FiveParametersFromASeedOfOneHundredth) {
  std::vector<float> p(5);
  sipParameters(0.01f, p);
  const double expected[] = {0.0, 1.0 - std::pow(0.01, 0.25), 1.0 - 0.1, 1.0 - std::pow(0.01, 0.75),
                             0.99};
  for (std::size_t m = 0; m < 5; ++m)
    EXPECT_NEAR(p[m], expected[m], 2e-7) << "parameter " << m + 1;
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
    s.eq.numCols = nc, s.eq.numRows = nr, s.eq.numLayers = nl;
    s.eq.headNew = head, s.eq.ibound = ibound;
    s.eq.condRow = condRow, s.eq.condCol = condCol, s.eq.condVert = condVert;
    s.eq.hcof = hcof, s.eq.rhs = rhs;
    s.factorCol = fc.data(), s.factorRow = fr.data(), s.factorLay = fl.data(),
    s.sweepVec = v.data();
    return s;
  }
  // RHS of every active cell from the exact heads: sum of g (h_nb - h) + hcof h.
  void deriveRhs() {
    const std::size_t nrc = static_cast<std::size_t>(nr * nc);
    for (std::int32_t k = 0; k < nl; ++k)
      for (std::int32_t i = 0; i < nr; ++i)
        for (std::int32_t j = 0; j < nc; ++j) {
          const std::size_t n = at(k, i, j);
          if (ibound[n] <= 0)
            continue;
          double sum = static_cast<double>(hcof[n]) * exact[n];
          auto add = [&](double g, std::size_t m) { sum += g * (exact[m] - exact[n]); };
          if (j > 0)
            add(condRow[n - 1], n - 1);
          if (j < nc - 1)
            add(condRow[n], n + 1);
          if (i > 0)
            add(condCol[n - static_cast<std::size_t>(nc)], n - static_cast<std::size_t>(nc));
          if (i < nr - 1)
            add(condCol[n], n + static_cast<std::size_t>(nc));
          if (k > 0)
            add(condVert[n - nrc], n - nrc);
          if (k < nl - 1)
            add(condVert[n], n + nrc);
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
  for (float& g : b.condVert)
    g = 0.1f + next();
  for (std::int32_t k = 0; k < b.nl; ++k)
    for (std::int32_t i = 0; i < b.nr; ++i)
      for (std::int32_t j = 0; j < b.nc; ++j) {
        const std::size_t n = b.at(k, i, j);
        b.exact[n] = 100.0 - 3.0 * j + 0.5 * i * i - 2.0 * k;
        if (j == 0)
          b.ibound[n] = -1;
      }
  b.deriveRhs();
  for (std::size_t n = 0; n < b.head.size(); ++n)
    b.head[n] = b.ibound[n] < 0 ? b.exact[n] : 90.0;
  return b;
}

// The matrix M = L U that one iteration inverts, over the active cells: with the heads at 0
// and an acceleration of 1, the iteration's change is M^-1 RHS, so RHS = e_m gives column m
// of M^-1. Returns M (inverted in 64 bits) as rows of the active cells' places.
std::vector<std::vector<double>> factorProduct(Block& b, std::int32_t iter, float par,
                                               const std::vector<std::size_t>& active) {
  const std::size_t na = active.size();
  std::vector<std::vector<double>> inv(na, std::vector<double>(na, 0.0));
  for (std::size_t c = 0; c < na; ++c) {
    std::fill(b.head.begin(), b.head.end(), 0.0);
    std::fill(b.rhs.begin(), b.rhs.end(), 0.0f);
    b.rhs[active[c]] = 1.0f;
    SipSystem s = b.system();
    EXPECT_EQ(sipIterate(s, iter, par, 1.0f).zeroPivotCell, -1);
    for (std::size_t r = 0; r < na; ++r)
      inv[r][c] = b.head[active[r]];
  }
  // Gauss-Jordan with partial pivoting on [inv | I].
  std::vector<std::vector<double>> m(na, std::vector<double>(na, 0.0));
  for (std::size_t r = 0; r < na; ++r)
    m[r][r] = 1.0;
  for (std::size_t c = 0; c < na; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < na; ++r)
      if (std::fabs(inv[r][c]) > std::fabs(inv[p][c]))
        p = r;
    std::swap(inv[c], inv[p]);
    std::swap(m[c], m[p]);
    const double d = inv[c][c];
    for (std::size_t k = 0; k < na; ++k) {
      inv[c][k] /= d;
      m[c][k] /= d;
    }
    for (std::size_t r = 0; r < na; ++r) {
      if (r == c || inv[r][c] == 0.0)
        continue;
      const double f = inv[r][c];
      for (std::size_t k = 0; k < na; ++k) {
        inv[r][k] -= f * inv[c][k];
        m[r][k] -= f * m[c][k];
      }
    }
  }
  return m;
}

// A small block whose every equation is strictly dominant, so that M is well conditioned
// and its entries come back from M^-1 to about 1e-6; `holes` adds an inactive cell (no
// conductance to it) and a constant head inside the grid.
Block factorBlock(bool holes) {
  Block b(4, 4, 3);
  std::uint32_t seed = 777;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f;
  };
  for (std::size_t n = 0; n < b.condRow.size(); ++n) {
    b.condRow[n] = 0.5f + 1.5f * next();
    b.condCol[n] = 0.5f + 1.5f * next();
    b.hcof[n] = -0.5f - next();
  }
  for (float& g : b.condVert)
    g = 0.2f + next();
  if (holes) {
    const std::size_t dry = b.at(1, 1, 1);
    const std::size_t ls = 16;
    b.ibound[dry] = 0;
    b.condRow[dry] = b.condRow[dry - 1] = b.condCol[dry] = b.condCol[dry - 4] = 0.0f;
    b.condVert[dry] = b.condVert[dry - ls] = 0.0f;
    b.ibound[b.at(0, 2, 2)] = -1;
  }
  return b;
}

// The approximate factorization that each iteration applies, held against what the method
// is built to do rather than against a second transcription of its recurrences. With the
// cell's previous and next neighbours in the sweep order (PL, PR, PC before it; NL, NR, NC
// after it), L U has "fill" entries F at the six diagonal neighbours reached through a
// previous neighbour (NC and NR of PL, NC and NL of PR, NR and NL of PC), and the
// parameter par moves par times each fill onto the entries that bridge it: the diagonal
// gains par times all fill, and each stencil entry loses par times the two fills it bridges.
// So with par = 0 the product equals the matrix on the stencil, and for every par each
// row's sum of L U - A is (1 - par) times its fill. A wrong pivot or factor formula breaks
// these relations.
TEST(SipIterate, FactorProductEqualsTheMatrixWhereTheMethodSaysItMust) {
  for (const bool holes : {false, true})
    for (const std::int32_t iter : {1, 2})
      for (const float par : {0.0f, 0.6f, 1.0f}) {
        SCOPED_TRACE(testing::Message()
                     << "holes " << holes << ", iteration " << iter << ", par " << par);
        Block b = factorBlock(holes);
        std::vector<std::size_t> active;
        std::vector<std::int64_t> place(b.ibound.size(), -1);
        for (std::size_t n = 0; n < b.ibound.size(); ++n)
          if (b.ibound[n] > 0) {
            place[n] = static_cast<std::int64_t>(active.size());
            active.push_back(n);
          }
        const auto m = factorProduct(b, iter, par, active);
        // The sweep runs layers and rows backward in even iterations.
        const int dk = iter % 2 == 1 ? 1 : -1, di = dk;
        std::size_t checked = 0; // rows whose every relation could be checked
        for (std::size_t r = 0; r < active.size(); ++r) {
          const std::size_t n = active[r];
          const std::size_t nc = static_cast<std::size_t>(b.nc),
                            ls = nc * static_cast<std::size_t>(b.nr);
          const auto k = static_cast<std::int32_t>(n / ls),
                     i = static_cast<std::int32_t>(n % ls / nc),
                     j = static_cast<std::int32_t>(n % nc);
          // The matrix entry of A toward (k + a, i + b, j + c), and M - A there.
          auto inGrid = [&](int kk, int ii, int jj) {
            return kk >= 0 && kk < b.nl && ii >= 0 && ii < b.nr && jj >= 0 && jj < b.nc;
          };
          auto cond = [&](int a, int bb, int c) -> double {
            if (a != 0)
              return b.condVert[b.at(std::min(k, k + a), i, j)];
            if (bb != 0)
              return b.condCol[b.at(k, std::min(i, i + bb), j)];
            return b.condRow[b.at(k, i, std::min(j, j + c))];
          };
          auto diff = [&](int a, int bb, int c) -> double {
            if (!inGrid(k + a, i + bb, j + c))
              return 0.0;
            const std::size_t q = b.at(k + a, i + bb, j + c);
            if (place[q] < 0)
              return 0.0;
            double aEntry = 0.0;
            if (a == 0 && bb == 0 && c == 0) {
              aEntry = b.hcof[n];
              for (const auto& [x, y, z] :
                   {std::array{1, 0, 0}, std::array{-1, 0, 0}, std::array{0, 1, 0},
                    std::array{0, -1, 0}, std::array{0, 0, 1}, std::array{0, 0, -1}})
                if (inGrid(k + x, i + y, j + z))
                  aEntry -= cond(x, y, z);
            } else if (std::abs(a) + std::abs(bb) + std::abs(c) == 1) {
              aEntry = cond(a, bb, c);
            }
            return m[r][static_cast<std::size_t>(place[q])] - aEntry;
          };
          // Fill through PL (layer -dk), PR (row -di), PC (column -1).
          const double fNCofPL = diff(-dk, 0, 1), fNRofPL = diff(-dk, di, 0);
          const double fNCofPR = diff(0, -di, 1), fNLofPR = diff(dk, -di, 0);
          const double fNRofPC = diff(0, di, -1), fNLofPC = diff(dk, 0, -1);
          const double fill = fNCofPL + fNRofPL + fNCofPR + fNLofPR + fNRofPC + fNLofPC;
          const double p = par;
          const double tol = 2e-4;
          // Beside a hole a fill or a moved part may fall on a cell that has no equation,
          // outside M; a relation is checked where everything it involves can be seen.
          auto seen = [&](int a, int bb, int c) {
            return !inGrid(k + a, i + bb, j + c) || place[b.at(k + a, i + bb, j + c)] >= 0;
          };
          auto seenAll = [&](std::initializer_list<std::array<int, 3>> cells) {
            for (const auto& [a, bb, c] : cells)
              if (!seen(a, bb, c))
                return false;
            return true;
          };
          const std::array<int, 3> NCofPL{-dk, 0, 1}, NRofPL{-dk, di, 0}, NCofPR{0, -di, 1},
              NLofPR{dk, -di, 0}, NRofPC{0, di, -1}, NLofPC{dk, 0, -1};
          const bool allFillSeen = seenAll({NCofPL, NRofPL, NCofPR, NLofPR, NRofPC, NLofPC});
          struct Bridge {
            std::array<int, 3> at, fill1, fill2;
            const char* name;
          };
          const Bridge bridges[] = {
              {{0, 0, 1}, NCofPR, NCofPL, "NC"},   {{0, di, 0}, NRofPC, NRofPL, "NR"},
              {{dk, 0, 0}, NLofPR, NLofPC, "NL"},  {{-dk, 0, 0}, NCofPL, NRofPL, "PL"},
              {{0, -di, 0}, NCofPR, NLofPR, "PR"}, {{0, 0, -1}, NRofPC, NLofPC, "PC"},
          };
          if (allFillSeen) {
            EXPECT_NEAR(diff(0, 0, 0), p * fill, tol) << "diagonal of cell " << n;
          }
          bool allBridgesSeen = true;
          for (const Bridge& g : bridges) {
            if (!seenAll({g.at, g.fill1, g.fill2})) {
              allBridgesSeen = false;
              continue;
            }
            const double moved =
                diff(g.fill1[0], g.fill1[1], g.fill1[2]) + diff(g.fill2[0], g.fill2[1], g.fill2[2]);
            EXPECT_NEAR(diff(g.at[0], g.at[1], g.at[2]), -p * moved, tol)
                << g.name << " of cell " << n;
          }
          double rowSum = 0.0, stencilAndFill = 0.0;
          for (std::size_t c = 0; c < active.size(); ++c) {
            const std::size_t q = active[c];
            const int a = static_cast<int>(q / ls) - k, bb = static_cast<int>(q % ls / nc) - i,
                      cc = static_cast<int>(q % nc) - j;
            rowSum += diff(a, bb, cc);
            if (std::abs(a) + std::abs(bb) + std::abs(cc) <= 2)
              stencilAndFill += diff(a, bb, cc);
          }
          // Nothing lies outside the stencil and the fill positions.
          EXPECT_NEAR(rowSum, stencilAndFill, tol) << "cell " << n;
          if (allFillSeen && allBridgesSeen) {
            EXPECT_NEAR(rowSum, (1.0 - p) * fill, tol) << "cell " << n;
          }
          checked += allFillSeen && allBridgesSeen ? 1 : 0;
        }
        // The holes leave most rows whole, so the relations are held on most of the block.
        EXPECT_GE(checked, holes ? active.size() / 2 : active.size());
      }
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
    const SipIterationResult r =
        sipIterate(s, iter, params[static_cast<std::size_t>((iter - 1) % 5)], 1.0f);
    ASSERT_EQ(r.zeroPivotCell, -1);
    EXPECT_EQ(r.activeCells, 48);
    change = r.change;
  }
  EXPECT_LT(iter, 200);
  double worst = 0.0;
  std::size_t worstCell = 0;
  for (std::size_t n = 0; n < b.head.size(); ++n)
    if (std::fabs(b.head[n] - b.exact[n]) > worst)
      worst = std::fabs(b.head[n] - b.exact[n]), worstCell = n;
  EXPECT_LT(worst, 1e-3) << "cell " << worstCell << ": " << b.head[worstCell] << " vs "
                         << b.exact[worstCell];
  // Constant heads are never touched.
  for (std::size_t n = 0; n < b.head.size(); ++n)
    if (b.ibound[n] < 0) {
      EXPECT_EQ(b.head[n], b.exact[n]);
    }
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
  b.rhs = {-3.0f, -3.0f}; // h = 3 in both cells from 0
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
  EXPECT_EQ(sipIterate(s, 1, 0.0f, 1.0f).zeroPivotCell, 1); // layer 1, column 2
  EXPECT_EQ(sipIterate(s, 2, 0.0f, 1.0f).zeroPivotCell, 2); // layer 2, column 1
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

TEST(SipSeed, EachDirectionWeighsItsWeakestTieAgainstTheOtherTwo) {
  // A 4 x 2 grid with condRow 1 and condCol 4, in one layer and in two layers joined by 0.1.
  // Every cell has one of each kind of tie (a missing smaller one is replaced by the larger),
  // so all cells share one seed: qCol / (1 + (maxLay + maxRow) / minCol) with
  // qCol = pi^2 / 32 in one layer; in two layers qLay / (1 + (maxCol + maxRow) / minLay)
  // with qLay = pi^2 / 8 is the smallest.
  const double pi2 = 9.869604;
  const struct {
    std::int32_t layers;
    double expected;
  } cases[] = {
      {1, pi2 / 32.0 / (1.0 + 4.0)},
      {2, pi2 / 8.0 / (1.0 + 5.0 / 0.1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layers);
    Block b(4, 2, c.layers);
    std::fill(b.condRow.begin(), b.condRow.end(), 1.0f);
    std::fill(b.condCol.begin(), b.condCol.end(), 4.0f);
    std::fill(b.condVert.begin(), b.condVert.end(), 0.1f);
    float average = 0.0f, minimum = 0.0f;
    ASSERT_TRUE(sipSeedFromModel(b.system(), average, minimum));
    EXPECT_NEAR(average, c.expected, 1e-6 * c.expected);
    EXPECT_NEAR(minimum, c.expected, 1e-6 * c.expected);
  }
}

} // namespace
} // namespace keldran

// --- The package around the core: input, listing and stops ------------------------------

#include "core/workarray.hpp"
#include "solver/solver_report.hpp"
#include "tests/support/model_rig.hpp"

namespace keldran::testing {
namespace {

constexpr int kSipUnit = 19;

// Sets the grid, gives the package `records` as its input, allocates it, then X with the
// basic arrays in their plain state, and reads the package's parameters.
void setUpSip(ModelRig& f, SipPackage& sip, std::int32_t nl, std::int32_t nr, std::int32_t nc,
              const std::string& records) {
  f.grid(nl, nr, nc);
  f.input(Slot::SIP, records, false, kSipUnit);
  f.allocatePackage(Slot::SIP, [&] { return sipAllocate(sip, f.model, f.X, f.units); });
  f.allocate();
  sipReadPrepare(sip, f.model, f.X, f.units);
}

// One row of two cells: a constant head of 10 in column 1 joined by conductance 1 to an
// active cell in column 2.
struct SipModel : ModelRig {
  SipPackage sip;
  SipModel(const std::string& records, double activeHead) {
    setUpSip(*this, sip, 1, 1, 2, records);
    ibound()[0] = -1;
    headNew().set(0, 10.0);
    headNew().set(1, activeHead);
    condRow()[0] = 1.0f;
    model.stepIndex = 1, model.periodIndex = 1, model.numSteps = 1;
  }
  void solve(std::int32_t iter) {
    model.iterIndex = iter;
    sipSolve(sip, model, X, units);
  }
};

TEST(SipPackage, ParametersFromTheSeedReadAreEchoed) {
  SipModel m("        50         5\n       0.0    0.0001         0      0.01         0\n", 0.0);
  EXPECT_EQ(m.sip.accelParam, 1.0f);
  EXPECT_EQ(m.sip.printInterval, 999);
  expectLinesInOrder(
      m.listing(), {
                       " MAXIMUM OF  50 ITERATIONS ALLOWED FOR CLOSURE",
                       "  5 ITERATION PARAMETERS",
                       "        213 ELEMENTS IN X ARRAY ARE USED BY SIP",
                       " MAXIMUM ITERATIONS ALLOWED FOR CLOSURE =       50",
                       "                 ACCELERATION PARAMETER =     1.0000    ",
                       "      HEAD CHANGE CRITERION FOR CLOSURE =    0.10000E-03",
                       "      SIP HEAD CHANGE PRINTOUT INTERVAL =      999",
                       " ",
                       "     5 ITERATION PARAMETERS CALCULATED FROM SPECIFIED WSEED = 0.01000000 :",
                       "",
                       "  0.000000E+00 0.683772E+00 0.900000E+00 0.968377E+00 0.990000E+00",
                   });
}

TEST(SipPackage, IterationSixUsesTheFirstParameterAgain) {
  // A 2 x 2 layer of active cells, where the parameter changes the factors: the factors of
  // iteration 6 are those of the first parameter (the sweep direction being that of 6).
  ModelRig f;
  SipPackage sip;
  setUpSip(f, sip, 1, 2, 2,
           "        50         5\n       1.0    0.0001         0      0.01         0\n");
  for (auto& g : f.condRow())
    g = 1.0f;
  for (auto& g : f.condCol())
    g = 2.0f;
  for (auto& h : f.hcof())
    h = -1.0f;
  for (auto& r : f.rhs())
    r = -3.0f;
  f.model.stepIndex = 1, f.model.numSteps = 1, f.model.periodIndex = 1;
  f.model.iterIndex = 6;
  sipSolve(sip, f.model, f.X, f.units);
  const RealView factorCol = f.X.realView(sip.locFactorCol, 4);
  const std::vector<float> solved(factorCol.begin(), factorCol.end());

  const RealView params = f.X.realView(sip.locIterParams, 5);
  for (const std::size_t m : {std::size_t{0}, std::size_t{1}}) {
    for (std::size_t n = 0; n < 4; ++n)
      f.headNew().set(n, 0.0);
    SipSystem s;
    s.eq = cellEquations(f.model, f.X);
    s.factorCol = factorCol.data();
    s.factorRow = f.X.realView(sip.locFactorRow, 4).data();
    s.factorLay = f.X.realView(sip.locFactorLay, 4).data();
    s.sweepVec = f.X.realView(sip.locSweepVec, 4).data();
    sipIterate(s, 6, params[m], 1.0f);
    const std::vector<float> direct(factorCol.begin(), factorCol.end());
    if (m == 0) {
      EXPECT_EQ(direct, solved);
    } else {
      EXPECT_NE(direct, solved);
    }
  }
}

TEST(SipPackage, ParametersFromTheModelAreComputedAndEchoedAtTheFirstSolveOnly) {
  // One layer of 2 rows x 4 columns, condRow 1, condCol 4: every cell's seed is
  // (pi^2 / 32) / (1 + 4) = 0.0616850; the parameters are 1 - seed^((m - 1) / 4).
  ModelRig f;
  SipPackage sip;
  setUpSip(f, sip, 1, 2, 4,
           "        50         5\n       1.0    0.0001         1       0.0         0\n");
  for (auto& g : f.condRow())
    g = 1.0f;
  for (auto& g : f.condCol())
    g = 4.0f;
  for (auto& h : f.hcof())
    h = -1.0f;
  f.model.stepIndex = 1, f.model.numSteps = 1, f.model.periodIndex = 1;
  f.model.iterIndex = 1;
  sipSolve(sip, f.model, f.X, f.units);
  EXPECT_EQ(sip.paramFromModel, 0);
  f.model.iterIndex = 2;
  sipSolve(sip, f.model, f.X, f.units);
  const std::string listing = f.listing();
  expectLinesInOrder(listing,
                     {
                         "     CALCULATE ITERATION PARAMETERS FROM MODEL CALCULATED WSEED",
                         " ",
                         " AVERAGE SEED = 0.06168503",
                         " MINIMUM SEED = 0.06168503",
                         " ",
                         "     5 ITERATION PARAMETERS CALCULATED FROM AVERAGE SEED:",
                         "",
                         "  0.000000E+00 0.501638E+00 0.751635E+00 0.876224E+00 0.938315E+00",
                     });
  EXPECT_EQ(listing.find("AVERAGE SEED ="), listing.rfind("AVERAGE SEED ="));
}

TEST(SipPackage, FirstIterationConvergenceReportsOneIterationAndTheTable) {
  SipModel m("        50         5\n       1.0      0.01         0      0.01         0\n", 9.995);
  m.solve(1);
  EXPECT_EQ(m.model.converged, 1);
  EXPECT_NEAR(m.headNew().get(1), 10.0, 1e-6);
  // Each line starts with the blank of 1X; the table head repeats its words five times.
  std::string heads = " ", cells = " ", rule = " ";
  for (int i = 0; i < 5; ++i)
    heads += "   HEAD CHANGE", cells += " LAYER,ROW,COL";
  rule.append(70, '-');
  expectLinesInOrder(m.listing(), {
                                      " ",
                                      "     1 ITERATIONS FOR TIME STEP   1 IN STRESS PERIOD  1",
                                      " ",
                                      " MAXIMUM HEAD CHANGE FOR EACH ITERATION:",
                                      " ",
                                      heads,
                                      cells,
                                      rule,
                                      "     0.5000E-02",
                                      "  (  1,  1,  2)",
                                      " ",
                                  });
}

TEST(SolverReport, TableRunsFiveIterationsToALineAndIsPrintedWhenTheRulesAskForIt) {
  // Seven iterations: a full group of five and a group of two. G14.4 takes the F form from
  // 0.1 up and the E form below it.
  const std::vector<float> changes{1.5f, -0.25f, 0.125f, 0.0625f, -0.03125f, 0.015f, 0.007f};
  const std::vector<std::int32_t> cells{1, 2, 3, 1, 2, 4, 2, 10, 100, 1, 1,
                                        1, 3, 4, 5, 1, 1, 2, 1,  1,   3};
  std::string heads = " ", cellHead = " ", rule = " ";
  for (int i = 0; i < 5; ++i)
    heads += "   HEAD CHANGE", cellHead += " LAYER,ROW,COL";
  rule.append(70, '-');
  const std::vector<std::string> table = {
      " MAXIMUM HEAD CHANGE FOR EACH ITERATION:",
      " ",
      heads,
      cellHead,
      rule,
      "      1.500       -0.2500        0.1250        0.6250E-01   -0.3125E-01",
      "  (  1,  2,  3) (  1,  2,  4) (  2, 10,100) (  1,  1,  1) (  3,  4,  5)",
      "     0.1500E-01    0.7000E-02",
      "  (  1,  1,  2) (  1,  1,  3)",
      " ",
  };
  const struct {
    std::int32_t converged, stepIndex, numSteps, printInterval;
    bool printed;
    const char* why;
  } cases[] = {
      {0, 2, 5, 999, true, "the step did not converge"},
      {1, 2, 5, 999, false, "converged, neither the last step nor on the interval"},
      {1, 5, 5, 999, true, "the last step of its period"},
      {1, 4, 5, 2, true, "a multiple of the print interval"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ModelRig f;
    printSolverStepReport(f.units, ModelRig::kListUnit, changes, cells, 7, c.converged, c.stepIndex,
                          3, c.numSteps, c.printInterval);
    const std::string listing = f.listing();
    char summary[80];
    std::snprintf(summary, sizeof summary, "     7 ITERATIONS FOR TIME STEP%4d IN STRESS PERIOD  3",
                  c.stepIndex);
    // Only the first time step of a period starts with a blank line.
    EXPECT_EQ(listing.rfind(summary, 0), 0u) << listing;
    EXPECT_EQ(listing.find("MAXIMUM HEAD CHANGE") != std::string::npos, c.printed);
    if (c.printed)
      expectLinesInOrder(listing, table);
  }
  ModelRig first;
  printSolverStepReport(first.units, ModelRig::kListUnit, changes, cells, 7, 1, 1, 3, 5, 999);
  EXPECT_EQ(first.listing(), " \n     7 ITERATIONS FOR TIME STEP   1 IN STRESS PERIOD  3\n");
}

TEST(SipPackage, ZeroPivotStopsNamingTheCell) {
  SipModel m("        50         5\n       1.0      0.01         0      0.01         0\n", 0.0);
  m.condRow()[0] = 0.0f; // the active cell is tied to nothing
  EXPECT_EQ(stopStatus([&] { m.solve(1); }), 1);
  expectLinesInOrder(m.listing(), {
                                      " ",
                                      " DIVIDE BY 0 IN SIP AT LAYER  1,  ROW   1,  COLUMN   2",
                                      " THIS CAN OCCUR WHEN A CELL IS CONNECTED TO THE REST OF",
                                      " THE MODEL THROUGH A SINGLE CONDUCTANCE BRANCH.  CHECK",
                                      " FOR THIS SITUATION AT THE INDICATED CELL.",
                                  });
}

TEST(SipPackage, AModelWithoutActiveCellsStopsAtItsFirstSolve) {
  for (const char* source : {"0", "1"}) {
    SCOPED_TRACE(source);
    SipModel m(std::string("        50         5\n       1.0      0.01         ") + source +
                   "      0.01         0\n",
               0.0);
    m.ibound()[1] = 0;
    EXPECT_EQ(stopStatus([&] { m.solve(1); }), 1);
    expectLinesInOrder(m.listing(),
                       {" SIP5: THE MODEL HAS NO ACTIVE CELL, SO THERE IS NO EQUATION TO SOLVE"});
  }
}

TEST(SipPackage, CountsThatWouldDivideByZeroOrSizeNegativelyAreRefused) {
  const struct {
    const char* record;
    const char* message;
  } cases[] = {
      {"        50         0\n",
       " SIP5: THE NUMBER OF ITERATION PARAMETERS IS     0; IT MUST BE AT LEAST 1"},
      {"       -50         5\n",
       " SIP5: THE MAXIMUM NUMBER OF ITERATIONS IS   -50; IT CANNOT BE NEGATIVE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    ModelRig f;
    f.grid(1, 1, 2);
    f.input(Slot::SIP, c.record, false, kSipUnit);
    SipPackage sip;
    EXPECT_EQ(stopStatus([&] {
                f.allocatePackage(Slot::SIP,
                                  [&] { return sipAllocate(sip, f.model, f.X, f.units); });
              }),
              1);
    expectLinesInOrder(f.listing(), {c.message});
  }
}

} // namespace
} // namespace keldran::testing
