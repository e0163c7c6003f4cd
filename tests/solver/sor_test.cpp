// The slice-overrelaxation solver: its pass held against a plain transcription of the
// method, exact one-pass solutions, and the edge cases of the slices.
#include "solver/pcg.hpp"
#include "solver/sor.hpp"
#include "tests/solver/equations.hpp"
#include "tests/support/testing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The plain transcription below mixes 32-bit and 64-bit operands exactly as the method is
// written, letting the language widen them.
#pragma GCC diagnostic ignored "-Wdouble-promotion"

namespace keldran::testing {
namespace {

// The models of these tests: heads near 5, storage and pumping of a few units.
constexpr ModelLook kLook{5.0, 4.0, 3, 11, 0.15f, 3.0f, 0.85f, 0.2f};

Equations sorModel(std::int32_t nl, std::int32_t nr, std::int32_t nc, std::uint32_t seed,
                   float contrast, bool storage, bool holes) {
  return makeModel(kLook, nl, nr, nc, seed, contrast, storage, holes);
}

// --- The method exactly as stated ------------------------------------------------------

struct PlainPass {
  float big = 0;
  std::int32_t layer = 0, row = 0, col = 0;
};

PlainPass plainPass(float accel, Equations& e) {
  const std::int32_t nc = e.nc, nr = e.nr, nl = e.nl, ls = nc * nr, W = nl + 1;
  std::vector<float> A(W * nc * nl), b(nc * nl);
  std::vector<std::int32_t> eq(nc * nl);
  const auto a = [&](std::int32_t d, std::int32_t m) -> float& { return A[(m - 1) * W + d - 1]; };
  PlainPass out;
  for (std::int32_t i = 0; i < nr; ++i) {
    std::fill(A.begin(), A.end(), 0.0f);
    std::int32_t N = 0;
    for (std::int32_t j = 0; j < nc; ++j)
      for (std::int32_t k = 0; k < nl; ++k)
        eq[j * nl + k] = e.ibound[e.at(k, i, j)] > 0 ? ++N : 0;
    for (std::int32_t j = 0; j < nc; ++j)
      for (std::int32_t k = 0; k < nl; ++k) {
        const std::int32_t m = eq[j * nl + k];
        if (m == 0)
          continue;
        const std::int32_t n = e.at(k, i, j);
        double R = e.rhs[n];
        double D = 0;
        const auto nb = [&](bool inside, std::int32_t other, float G) {
          if (!inside)
            return;
          D = D - G;
          R = R - G * e.head[other];
        };
        nb(j > 0, n - 1, j > 0 ? e.cr[n - 1] : 0);
        nb(j < nc - 1, n + 1, e.cr[n]);
        nb(i > 0, n - nc, i > 0 ? e.cc[n - nc] : 0);
        nb(i < nr - 1, n + nc, e.cc[n]);
        nb(k > 0, n - ls, k > 0 ? e.cv[n - ls] : 0);
        nb(k < nl - 1, n + ls, e.cv[n]);
        if (j < nc - 1 && eq[(j + 1) * nl + k] > 0)
          a(eq[(j + 1) * nl + k] - m + 1, m) = e.cr[n];
        if (k < nl - 1 && eq[j * nl + k + 1] > 0)
          a(2, m) = e.cv[n];
        D = D + e.hcof[n];
        a(1, m) = static_cast<float>(D);
        b[m - 1] = static_cast<float>(R - e.head[n] * D);
      }
    if (N == 1) {
      b[0] = b[0] / a(1, 1);
    } else if (N > 1) {
      for (std::int32_t p = 1; p <= N - 1; ++p) {
        const float r1 = 1.0f / a(1, p);
        for (std::int32_t d = 2; d <= W && p + d - 1 <= N; ++d) {
          const float q = r1 * a(d, p);
          for (std::int32_t x = d; x <= W; ++x)
            a(x - d + 1, p + d - 1) -= q * a(x, p);
          b[p + d - 2] -= q * b[p - 1];
        }
      }
      b[N - 1] = b[N - 1] / a(1, N);
      for (std::int32_t p = N - 1; p >= 1; --p) {
        float s = 0;
        for (std::int32_t d = 2; d <= std::min(W, N - p + 1); ++d)
          s += b[p + d - 2] * a(d, p);
        b[p - 1] = (b[p - 1] - s) / a(1, p);
      }
    }
    for (std::int32_t j = 0; j < nc; ++j)
      for (std::int32_t k = 0; k < nl; ++k) {
        const std::int32_t m = eq[j * nl + k];
        if (m == 0)
          continue;
        const float change = accel * b[m - 1];
        e.head[e.at(k, i, j)] += change;
        if (std::fabs(change) > std::fabs(out.big))
          out = {change, k + 1, i + 1, j + 1};
      }
  }
  return out;
}

// Passes until the largest change is within `close`; returns the pass count.
std::int32_t iterateFast(Equations& e, float accel, float close, std::int32_t maxPasses) {
  SorWork w;
  const SorArrays a = sorArrays(e, w);
  for (std::int32_t it = 1; it <= maxPasses; ++it) {
    const SorPassResult r = sorPass(accel, a);
    EXPECT_EQ(r.singularCell, -1);
    if (std::fabs(r.bigChange) <= close)
      return it;
  }
  return maxPasses + 1;
}

std::int32_t iteratePlain(Equations& e, float accel, float close, std::int32_t maxPasses) {
  for (std::int32_t it = 1; it <= maxPasses; ++it)
    if (std::fabs(plainPass(accel, e).big) <= close)
      return it;
  return maxPasses + 1;
}

// --- Tests -------------------------------------------------------------------------------

TEST(SorCore, AgreesWithThePlainMethodOnSmallModels) {
  const struct {
    const char* name;
    std::int32_t nl, nr, nc;
    float contrast, accel;
    bool storage, holes;
    bool slow; // hundreds of passes: near closure the two counts may drift apart
  } models[] = {
      {"one layer", 1, 6, 7, 100.0f, 1.0f, false, true, false},
      {"three layers", 3, 5, 6, 100.0f, 1.3f, false, false, false},
      {"layers with holes and storage", 4, 4, 5, 1000.0f, 1.2f, true, true, false},
      {"strong contrast", 2, 7, 8, 1e4f, 1.0f, false, false, true},
  };
  for (const auto& m : models) {
    SCOPED_TRACE(m.name);
    const Equations start = sorModel(m.nl, m.nr, m.nc, 31u, m.contrast, m.storage, m.holes);
    // A criterion that the 32-bit slice solutions reach well before their rounding shows.
    Equations fast = start, plain = start;
    const std::int32_t nFast = iterateFast(fast, m.accel, 1e-4f, 2000);
    const std::int32_t nPlain = iteratePlain(plain, m.accel, 1e-4f, 2000);
    EXPECT_LE(nPlain, 2000);
    if (!m.slow) {
      EXPECT_NEAR(nFast, nPlain, 1);
    }
    // The same number of passes gives the same heads.
    Equations again = start;
    iterateFast(again, m.accel, -1.0f, nPlain);
    expectHeadsNear(again.head, plain.head, 1e-5 * headRange(plain.head));
  }
}

// One row between fixed heads 12 (west) and 0 (east) in two layers: a single slice, so with
// an acceleration of 1 the first pass is a direct solve. Uniform conductances give a head
// that falls by 2 per column in both layers; the second pass changes nothing.
TEST(SorCore, OneRowModelIsSolvedInOnePass) {
  // One layer gives the tridiagonal slice (band width 2), more layers wider bands.
  for (const std::int32_t nl : {1, 2, 3}) {
    SCOPED_TRACE(nl);
    Equations e = blankEquations(nl, 1, 7, 5.0);
    const auto n = static_cast<std::size_t>(e.cells());
    e.cr.assign(n, 3.0f);
    for (std::int32_t k = 0; k < nl; ++k) {
      e.ibound[e.at(k, 0, 0)] = -1;
      e.ibound[e.at(k, 0, 6)] = -1;
      e.cr[e.at(k, 0, 6)] = 0.0f;
      if (k < nl - 1)
        for (std::int32_t j = 0; j < 7; ++j)
          e.cv[e.at(k, 0, j)] = 0.5f;
      e.head[e.at(k, 0, 0)] = 12.0;
      e.head[e.at(k, 0, 6)] = 0.0;
    }
    SorWork w;
    const SorArrays a = sorArrays(e, w);
    sorPass(1.0f, a);
    std::vector<double> exact(n);
    for (std::int32_t k = 0; k < nl; ++k)
      for (std::int32_t j = 0; j < 7; ++j)
        exact[e.at(k, 0, j)] = 12.0 - 2.0 * j;
    expectHeadsNear(e.head, exact, 1e-5);
    EXPECT_LE(std::fabs(sorPass(1.0f, a).bigChange), 1e-5f);
  }
}

// One layer: every slice is tridiagonal. A single row of a one-layer model is solved
// exactly too; with several rows the slices converge to the linear profile between the
// fixed columns.
TEST(SorCore, OneLayerSlicesAreTridiagonal) {
  Equations e = blankEquations(1, 3, 6, 0.0);
  e.cr.assign(18, 1.0f);
  e.cc.assign(18, 2.0f);
  for (std::int32_t i = 0; i < 3; ++i) {
    e.ibound[e.at(0, i, 0)] = -1;
    e.ibound[e.at(0, i, 5)] = -1;
    e.head[e.at(0, i, 0)] = 10.0;
    e.cr[e.at(0, i, 5)] = 0.0f;
    if (i == 2)
      for (std::int32_t j = 0; j < 6; ++j)
        e.cc[e.at(0, i, j)] = 0.0f;
  }
  SorWork w;
  const SorArrays a = sorArrays(e, w);
  // Band of width 2: the diagonal and the coefficient to the next column.
  for (std::int32_t it = 0; it < 200; ++it)
    if (std::fabs(sorPass(1.0f, a).bigChange) <= 1e-6f)
      break;
  std::vector<double> exact(18);
  for (std::int32_t i = 0; i < 3; ++i)
    for (std::int32_t j = 0; j < 6; ++j)
      exact[e.at(0, i, j)] = 10.0 - 2.0 * j;
  expectHeadsNear(e.head, exact, 1e-4);
}

TEST(SorCore, BandSolveOfATridiagonalSystem) {
  // [-2 1 0; 1 -2 1; 0 1 -2] x = [-1 0 -1] has x = (1, 1, 1).
  std::vector<float> band = {-2, 1, -2, 1, -2, 0};
  std::vector<float> b = {-1, 0, -1};
  sorBandSolve(band, b, 3, 2);
  for (const float x : b)
    EXPECT_NEAR(x, 1.0f, 1e-6f);
}

TEST(SorCore, EmptySlicesAreSkippedAndSingleCellsDivided) {
  // Three rows of two columns: row 1 all fixed, row 2 one active cell beside a fixed one,
  // row 3 inactive. The active cell has conductance 4 to its fixed neighbour at head 8,
  // and hcof -1 with RHS -2 (storage toward head 2): 4 (8 - h) - h = -2, h = 34 / 5.
  Equations e;
  e.nl = 1;
  e.nr = 3;
  e.nc = 2;
  e.ibound = {-1, -1, -1, 1, 0, 0};
  e.cr = {0, 0, 4, 0, 0, 0};
  e.cc = {0, 0, 0, 0, 0, 0};
  e.cv = e.cc;
  e.hcof = {0, 0, 0, -1, 0, 0};
  e.rhs = {0, 0, 0, -2, 0, 0};
  e.head = {8, 8, 8, 0, 99, 99};
  SorWork w;
  const SorPassResult r = sorPass(1.0f, sorArrays(e, w));
  EXPECT_NEAR(e.head[3], 34.0 / 5.0, 1e-6);
  EXPECT_EQ(e.head[4], 99.0);
  EXPECT_NEAR(r.bigChange, 34.0f / 5.0f, 1e-6f);
  EXPECT_EQ(r.layer, 1);
  EXPECT_EQ(r.row, 2);
  EXPECT_EQ(r.column, 2);
}

TEST(SorCore, LargestChangeKeepsItsSign) {
  // Two isolated cells, each tied to its own fixed head: the first must rise by 0.4, the
  // second fall by 0.5; the fall is the largest change and is reported negative.
  Equations e;
  e.nc = 4;
  e.ibound = {-1, 1, 1, -1};
  e.cr = {1, 0, 1, 0};
  e.cc.assign(4, 0.0f);
  e.cv = e.cc;
  e.hcof = e.cc;
  e.rhs = e.cc;
  e.head = {1.4, 1.0, 1.0, 0.5};
  SorWork w;
  const SorPassResult r = sorPass(1.0f, sorArrays(e, w));
  EXPECT_NEAR(r.bigChange, -0.5f, 1e-6f);
  EXPECT_EQ(r.column, 3);
}

TEST(SorCore, ActiveCellWithoutConductancesOrStorageIsNamed) {
  Equations e = sorModel(2, 3, 4, 5u, 10.0f, false, false);
  const std::int32_t n = e.at(1, 2, 2);
  e.cr[n] = e.cr[n - 1] = 0.0f;
  e.cc[n - e.nc] = 0.0f;
  e.cv[n - e.nc * e.nr] = 0.0f;
  SorWork w;
  const SorPassResult r = sorPass(1.0f, sorArrays(e, w));
  EXPECT_EQ(r.singularCell, n);
}

// The slice solver and the conjugate-gradient solver reach the same heads on the same
// equations (within ten times the closure criterion).
TEST(SorCore, AgreesWithConjugateGradients) {
  for (const std::int32_t type : {1, 2}) {
    SCOPED_TRACE(type);
    const Equations e = sorModel(3, 6, 7, 77u, 10.0f, false, true);
    Equations s = e;
    ASSERT_LE(iterateFast(s, 1.5f, 2e-6f, 20000), 20000);

    Equations p = e;
    PcgPackage pcg;
    pcg.MXITER = 50;
    pcg.innerIterMax = 50;
    pcg.precondType = type;
    pcg.headClose = 1e-5f;
    pcg.residClose = 1e-3f;
    pcg.relaxFactor = 1.0f;
    pcg.dampFactor = 1.0f;
    PcgWork w;
    std::int32_t converged = 0;
    for (std::int32_t it = 1; it <= pcg.MXITER && !converged; ++it) {
      p.hcof = e.hcof;
      p.rhs = e.rhs;
      const PcgArrays a = pcgArrays(p, w, pcg);
      std::int32_t inner = 0;
      ASSERT_EQ(pcgSolveCore(pcg, a, it, converged, inner), PcgFailure::None);
    }
    ASSERT_EQ(converged, 1);
    expectHeadsNear(p.head, s.head, 1e-4);
    const double start = trueResidual(e, e.head);
    EXPECT_LT(trueResidual(e, s.head), 1e-5 * start);
    EXPECT_LT(trueResidual(e, p.head), 1e-5 * start);
  }
}

} // namespace
} // namespace keldran::testing
