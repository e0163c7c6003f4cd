// Cell equations of small models held in plain vectors, for the solver tests.
#include "tests/solver/equations.hpp"

#include "tests/support/testing.hpp"

#include <algorithm>
#include <cmath>

namespace keldran::testing {

// Generates reproducible cell equations from a seed and measures how well a set of heads solves
// them. A single generator feeds the conductances first and the pumping and recharge draws last,
// so the order of the loops is part of what a seed means. Each cell stores the conductances
// towards the next column, row and layer, and the residual check relies on that layout to find a
// cell's other three faces in its neighbours.
Equations makeModel(const ModelLook& look, std::int32_t nl, std::int32_t nr, std::int32_t nc,
                    std::uint32_t seed, float contrast, bool storage, bool holes) {
  Equations e = blankEquations(nl, nr, nc, look.startHead);
  const std::int32_t n = e.cells();
  const auto cells = static_cast<std::size_t>(n);
  Lcg rng{seed};
  // The draw is the exponent, so values run from 1 up to the contrast: with 1000, a draw of 0.5
  // gives about 31.6.
  const auto k = [&] { return std::pow(contrast, rng.next()); };
  for (std::size_t c = 0; c < cells; ++c) {
    e.cr[c] = k();
    e.cc[c] = k();
    e.cv[c] = 0.1f * k();
  }
  // A one-column model keeps a single fixed cell per layer, so that it has something to solve.
  for (std::int32_t kk = 0; kk < nl; ++kk)
    for (std::int32_t i = 0; i < (nc > 1 ? nr : 1); ++i) {
      const auto c = static_cast<std::size_t>(e.at(kk, i, 0));
      e.ibound[c] = -1;
      e.head[c] = look.fixedHead + i;
    }
  if (holes && n > 4) {
    // The test for a positive ibound keeps fixed-head cells that the stride lands on.
    for (std::int32_t c = look.holeFirst; c < n; c += look.holeStride)
      if (e.ibound[static_cast<std::size_t>(c)] > 0)
        e.ibound[static_cast<std::size_t>(c)] = 0;
  }
  const auto off = [&](std::int32_t c) { return e.ibound[static_cast<std::size_t>(c)] == 0; };
  for (std::int32_t kk = 0; kk < nl; ++kk)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j) {
        const std::int32_t c = e.at(kk, i, j);
        const auto u = static_cast<std::size_t>(c);
        // The edge test must come first: at the last column c + 1 is the next row's first cell, or
        // lies past the end.
        if (j == nc - 1 || off(c) || off(c + 1))
          e.cr[u] = 0.0f;
        if (i == nr - 1 || off(c) || off(c + nc))
          e.cc[u] = 0.0f;
        if (kk == nl - 1 || off(c) || off(c + nr * nc))
          e.cv[u] = 0.0f;
      }
  for (std::size_t c = 0; c < cells; ++c) {
    if (e.ibound[c] <= 0)
      continue;
    // One draw picks both the kind and the size: with pumpBelow 0.1 and pumpScale 2, 0.05 gives
    // 0.1. Skipped cells use no draw, so holes shift the later ones.
    const float u = rng.next();
    if (u < look.pumpBelow)
      e.rhs[c] = look.pumpScale * u;
    else if (u > look.rechargeAbove)
      e.rhs[c] = -0.5f * u;
    if (storage) {
      e.hcof[c] = -look.storage;
      // Subtracting keeps the source set above, and the storage terms cancel where the head equals
      // startHead.
      e.rhs[c] -= look.storage * static_cast<float>(look.startHead);
    }
  }
  return e;
}

double trueResidual(const Equations& f, const std::vector<double>& h) {
  const std::int32_t nc = f.nc, nr = f.nr, nl = f.nl, ls = nc * nr;
  const auto c = [](const std::vector<float>& v, std::int32_t n) {
    return static_cast<double>(v[static_cast<std::size_t>(n)]);
  };
  const auto x = [&h](std::int32_t n) { return h[static_cast<std::size_t>(n)]; };
  double worst = 0;
  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j) {
        const std::int32_t n = f.at(k, i, j);
        // Fixed heads have no equation to check but still count as neighbours below.
        if (f.ibound[static_cast<std::size_t>(n)] <= 0)
          continue;
        double s = c(f.hcof, n) * x(n);
        if (j > 0)
          s += c(f.cr, n - 1) * (x(n - 1) - x(n));
        if (j < nc - 1)
          s += c(f.cr, n) * (x(n + 1) - x(n));
        if (i > 0)
          s += c(f.cc, n - nc) * (x(n - nc) - x(n));
        if (i < nr - 1)
          s += c(f.cc, n) * (x(n + nc) - x(n));
        if (k > 0)
          s += c(f.cv, n - ls) * (x(n - ls) - x(n));
        if (k < nl - 1)
          s += c(f.cv, n) * (x(n + ls) - x(n));
        worst = std::max(worst, std::fabs(c(f.rhs, n) - s));
      }
  return worst;
}

double headRange(const std::vector<double>& h) {
  const auto [lo, hi] = std::minmax_element(h.begin(), h.end());
  // The vector must not be empty, as both iterators are dereferenced.
  return std::max(*hi - *lo, 1.0);
}

void expectHeadsNear(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  // A size mismatch returns here, before the loop could index past the shorter vector.
  ASSERT_EQ(got.size(), want.size());
  double worst = 0;
  std::size_t at = 0;
  for (std::size_t n = 0; n < got.size(); ++n) {
    const double diff = std::fabs(got[n] - want[n]);
    if (diff > worst) {
      worst = diff;
      at = n;
    }
  }
  EXPECT_LE(worst, tol) << "worst cell " << at + 1 << ": " << got[at] << " against " << want[at];
}

} // namespace keldran::testing
