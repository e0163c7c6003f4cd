// The conjugate-gradient solver: its core held against a plain transcription of the
// method, against exact solutions, and its edge cases.
#include "solver/pcg.hpp"
#include "tests/solver/equations.hpp"
#include "tests/support/testing.hpp"
#include "util/binary.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// The plain transcription below mixes 32-bit and 64-bit operands exactly as the method is
// written, letting the language widen them; spelling every widening out would hide it.
#pragma GCC diagnostic ignored "-Wdouble-promotion"

namespace keldran::testing {
namespace {

// The models of these tests: heads near 100, storage and pumping of a few units.
constexpr ModelLook kLook{100.0, 100.0, 0, 7, 0.1f, 2.0f, 0.9f, 0.05f};

Equations pcgModel(std::int32_t nl, std::int32_t nr, std::int32_t nc, std::uint32_t seed,
                   float contrast, bool storage, bool holes) {
  return makeModel(kLook, nl, nr, nc, seed, contrast, storage, holes);
}

PcgPackage package(std::int32_t type, std::int32_t mxiter, std::int32_t inner) {
  PcgPackage p;
  p.MXITER = mxiter;
  p.innerIterMax = inner;
  p.precondType = type;
  p.headClose = 1e-5f;
  p.residClose = 1e-4f;
  p.relaxFactor = 1.0f;
  p.polyBoundFlag = 1;
  p.printInterval = 1;
  p.dampFactor = 1.0f;
  return p;
}

// --- The method exactly as stated: one call, on the same arrays ------------------------

struct PlainState {
  double rho = 0, pivotShift = 0;
  float polyBound = 0, c0 = 0, c1 = 0, c2 = 0, firstPivot = 0;
  std::int32_t innerIterTotal = 0;
  std::vector<float> d; // pivots, kept between calls as the package keeps cholDiag
};

struct PlainOutcome {
  std::int32_t converged = 0, inner = 0;
  bool stopped = false;
  float bigHead = 0, bigResid = 0;
};

PlainOutcome plainCall(const PcgPackage& pcg, PlainState& st, Equations& e,
                       std::int32_t iterIndex) {
  const std::int32_t nc = e.nc, nr = e.nr, nl = e.nl, ls = nc * nr, N = e.cells();
  auto& ib = e.ibound;
  auto& cr = e.cr;
  auto& cc = e.cc;
  auto& cv = e.cv;
  auto& hc = e.hcof;
  auto& r = e.rhs;
  auto& h = e.head;
  const bool scaled = pcg.precondType == 2;
  std::vector<float> v(N, 0.0f), z(N, 0.0f), p(N, 0.0f);
  if (st.d.size() != static_cast<std::size_t>(N))
    st.d.assign(N, 0.0f);
  auto& d = st.d;
  st.rho = 0;
  st.polyBound = 0;
  st.firstPivot = 0;
  if (pcg.precondType == 1)
    std::fill(d.begin(), d.end(), 0.0f);
  const auto colOf = [&](std::int32_t n) { return n % nc; };
  const auto rowOf = [&](std::int32_t n) { return (n % ls) / nc; };
  const auto layOf = [&](std::int32_t n) { return n / ls; };
  // Residual.
  for (std::int32_t n = 0; n < N; ++n) {
    const bool bottom = layOf(n) == nl - 1;
    if (ib[n] == 0) {
      cr[n] = 0;
      cc[n] = 0;
      if (!bottom)
        cv[n] = 0;
      if (n > 0)
        cr[n - 1] = 0;
      if (n >= nc)
        cc[n - nc] = 0;
      if (layOf(n) > 0)
        cv[n - ls] = 0;
      hc[n] = 0;
      r[n] = 0;
      continue;
    }
    if (rowOf(n) == nr - 1)
      cc[n] = 0;
    if (colOf(n) == nc - 1)
      cr[n] = 0;
    struct Nb {
      bool on;
      float c;
      std::int32_t m;
    };
    const Nb nb[6] = {{colOf(n) > 0, colOf(n) > 0 ? cr[n - 1] : 0, n - 1},
                      {colOf(n) < nc - 1, cr[n], n + 1},
                      {rowOf(n) > 0, rowOf(n) > 0 ? cc[n - nc] : 0, n - nc},
                      {rowOf(n) < nr - 1, cc[n], n + nc},
                      {layOf(n) > 0, layOf(n) > 0 ? cv[n - ls] : 0, n - ls},
                      {!bottom, bottom ? 0 : cv[n], n + ls}};
    float sum = 0;
    for (const Nb& x : nb)
      sum += x.on ? x.c : 0.0f;
    if (sum == 0) {
      ib[n] = 0;
      hc[n] = 0;
      r[n] = 0;
      continue;
    }
    double res = r[n];
    for (const Nb& x : nb)
      if (x.on)
        res -= static_cast<double>(x.c) * (h[x.m] - h[n]);
    res -= static_cast<double>(hc[n]) * h[n];
    r[n] = static_cast<float>(res);
    if (scaled)
      hc[n] -= sum;
    if (ib[n] < 0)
      r[n] = 0;
  }
  if (scaled) {
    for (std::int32_t n = 0; n < N; ++n) {
      if (ib[n] == 0)
        continue;
      const float s = std::sqrt(-hc[n]);
      if (n < N - nc && cc[n] > 0)
        cc[n] = cc[n] / (std::sqrt(-hc[n + nc]) * s);
      if (cr[n] > 0)
        cr[n] = cr[n] / (std::sqrt(-hc[n + 1]) * s);
      if (n < N - ls && cv[n] > 0)
        cv[n] = cv[n] / (std::sqrt(-hc[n + ls]) * s);
      h[n] = s * h[n];
      r[n] = r[n] / s;
    }
    if (pcg.polyBoundFlag == 2) {
      st.polyBound = 2.0f;
    } else {
      for (std::int32_t n = 0; n < N; ++n) {
        if (ib[n] <= 0)
          continue;
        float sum = 0;
        if (colOf(n) > 0)
          sum += std::fabs(cr[n - 1]);
        if (colOf(n) < nc - 1)
          sum += std::fabs(cr[n]);
        if (rowOf(n) > 0)
          sum += std::fabs(cc[n - nc]);
        if (rowOf(n) < nr - 1)
          sum += std::fabs(cc[n]);
        if (layOf(n) > 0)
          sum += std::fabs(cv[n - ls]);
        if (layOf(n) < nl - 1)
          sum += std::fabs(cv[n]);
        st.polyBound = std::max(st.polyBound, 1 + sum);
      }
    }
    const float B = st.polyBound;
    st.c0 = 2.25f * B;
    st.c1 = 1.6875f * (B * B);
    st.c2 = 0.46875f * (B * B * B);
  }
  if (iterIndex == 1)
    st.innerIterTotal = 0;
  PlainOutcome out;
  // A x in the scaled or unscaled form, over existing neighbours.
  const auto nbSum = [&](std::int32_t n, const std::vector<float>& x, bool onlyNonFixed) {
    float s = 0;
    const auto add = [&](bool exists, float c, std::int32_t m) {
      if (!exists)
        return;
      if (onlyNonFixed && ib[m] < 0)
        return;
      s += c * x[m];
    };
    add(colOf(n) > 0, colOf(n) > 0 ? cr[n - 1] : 0, n - 1);
    add(colOf(n) < nc - 1, cr[n], n + 1);
    add(rowOf(n) > 0, rowOf(n) > 0 ? cc[n - nc] : 0, n - nc);
    add(rowOf(n) < nr - 1, cc[n], n + nc);
    add(layOf(n) > 0, layOf(n) > 0 ? cv[n - ls] : 0, n - ls);
    add(layOf(n) < nl - 1, cv[n], n + ls);
    return s;
  };
  for (std::int32_t m = 1;; ++m) {
    st.innerIterTotal += 1;
    st.pivotShift = 0;
    float bigH = 0, bigR = 0;
    std::int32_t cellH = -1, cellR = -1;
    if (scaled) {
      v = std::vector<float>(r.begin(), r.end());
      const auto step = [&](float c, const std::vector<float>& in, std::vector<float>& o) {
        for (std::int32_t n = 0; n < N; ++n) {
          o[n] = 0;
          if (ib[n] > 0)
            o[n] = c * r[n] + nbSum(n, in, true) - in[n];
        }
      };
      step(st.c0, v, z);
      step(st.c1, z, v);
      step(st.c2, v, z);
    } else {
    restart:
      for (std::int32_t n = 0; n < N; ++n) {
        if (ib[n] <= 0)
          continue;
        const float Cw = colOf(n) > 0 ? cr[n - 1] : 0;
        const float Cn = rowOf(n) > 0 ? cc[n - nc] : 0;
        const float Cu = layOf(n) > 0 ? cv[n - ls] : 0;
        const auto t = [&](float C, std::int32_t k) {
          return (k >= 0 && d[k] != 0) ? C * v[k] / d[k] : 0.0f;
        };
        v[n] = r[n] - t(Cw, n - 1) - t(Cn, n - nc) - t(Cu, n - ls);
        if (m != 1)
          continue;
        const auto f = [&](float C, std::int32_t k) {
          return (k >= 0 && d[k] != 0) ? C * C / d[k] : 0.0f;
        };
        const bool bottom = layOf(n) == nl - 1;
        float gw = 0, gn = 0, gu = 0;
        if (pcg.precondType == 1) {
          if (n - 1 >= 0 && d[n - 1] != 0)
            gw = ((bottom ? 0 : cv[n - 1]) + cc[n - 1]) * Cw / d[n - 1];
          if (n - nc >= 0 && d[n - nc] != 0)
            gn = ((bottom ? 0 : cv[n - nc]) + cr[n - nc]) * Cn / d[n - nc];
          if (n - ls >= 0 && d[n - ls] != 0)
            gu = (cc[n - ls] + cr[n - ls]) * Cu / d[n - ls];
        }
        const float east = colOf(n) < nc - 1 ? cr[n] : 0;
        const float south = rowOf(n) < nr - 1 ? cc[n] : 0;
        const float below = bottom ? 0 : cv[n];
        const float D = hc[n] - (Cu + Cn + Cw + east + south + below);
        double dn = D * (1 + st.pivotShift) - f(Cw, n - 1) - f(Cn, n - nc) - f(Cu, n - ls);
        if (pcg.precondType == 1)
          dn -= pcg.relaxFactor * (gn + gw + gu);
        d[n] = static_cast<float>(dn);
        if (st.firstPivot == 0 && d[n] != 0)
          st.firstPivot = d[n];
        if (st.firstPivot * d[n] <= 0) {
          st.pivotShift = 1.5 * st.pivotShift + 0.001;
          if (st.pivotShift > 0.5) {
            out.stopped = true;
            return out;
          }
          goto restart;
        }
      }
      for (std::int32_t n = N - 1; n >= 0; --n) {
        if (ib[n] <= 0)
          continue;
        z[n] = v[n] / d[n];
        if (colOf(n) < nc - 1)
          z[n] -= cr[n] * z[n + 1] / d[n];
        if (rowOf(n) < nr - 1)
          z[n] -= cc[n] * z[n + nc] / d[n];
        if (layOf(n) < nl - 1)
          z[n] -= cv[n] * z[n + ls] / d[n];
      }
    }
    const double rhoPrev = st.rho;
    st.rho = 0;
    for (std::int32_t n = 0; n < N; ++n)
      if (ib[n] > 0)
        st.rho += static_cast<double>(r[n]) * z[n];
    for (std::int32_t n = 0; n < N; ++n)
      p[n] = (m == 1 || rhoPrev == 0) ? z[n] : static_cast<float>(p[n] * (st.rho / rhoPrev) + z[n]);
    std::vector<float> q(N, 0.0f);
    double pAp = 0;
    for (std::int32_t n = 0; n < N; ++n) {
      if (ib[n] <= 0)
        continue;
      if (scaled) {
        q[n] = nbSum(n, p, false) - p[n];
      } else {
        float s = 0;
        const auto add = [&](bool exists, float c, std::int32_t k) {
          if (exists)
            s += c * (p[k] - p[n]);
        };
        add(colOf(n) > 0, colOf(n) > 0 ? cr[n - 1] : 0, n - 1);
        add(colOf(n) < nc - 1, cr[n], n + 1);
        add(rowOf(n) > 0, rowOf(n) > 0 ? cc[n - nc] : 0, n - nc);
        add(rowOf(n) < nr - 1, cc[n], n + nc);
        add(layOf(n) > 0, layOf(n) > 0 ? cv[n - ls] : 0, n - ls);
        add(layOf(n) < nl - 1, cv[n], n + ls);
        q[n] = s + hc[n] * p[n];
      }
      pAp += static_cast<double>(p[n]) * q[n];
    }
    double alpha = 1.0;
    if (pAp == 0 && pcg.MXITER == 1) {
      out.stopped = true;
      return out;
    }
    if (pAp != 0)
      alpha = st.rho / pAp;
    for (std::int32_t n = 0; n < N; ++n) {
      if (ib[n] <= 0)
        continue;
      const double dh = alpha * p[n];
      if (std::fabs(dh) > std::fabs(bigH)) {
        bigH = static_cast<float>(dh);
        cellH = n;
      }
      r[n] = static_cast<float>(r[n] - pcg.dampFactor * alpha * q[n]);
      h[n] = h[n] + pcg.dampFactor * dh;
      if (std::fabs(r[n]) > std::fabs(bigR)) {
        bigR = r[n];
        cellR = n;
      }
    }
    if (scaled) {
      if (cellH >= 0)
        bigH = bigH / std::sqrt(-hc[cellH]);
      if (cellR >= 0)
        bigR = bigR * std::sqrt(-hc[cellR]);
    }
    const bool closed = std::fabs(bigR) <= pcg.residClose && std::fabs(bigH) <= pcg.headClose;
    if (closed && (pcg.MXITER == 1 || m == 1))
      out.converged = 1;
    out.inner = m;
    out.bigHead = bigH;
    out.bigResid = bigR;
    if ((pcg.MXITER == 1 && out.converged) || (pcg.MXITER > 1 && closed) || m >= pcg.innerIterMax)
      break;
  }
  if (scaled) {
    for (std::int32_t n = 0; n < N; ++n) {
      if (ib[n] == 0)
        continue;
      const float s = std::sqrt(-hc[n]);
      if (n < N - nc && cc[n] > 0)
        cc[n] = cc[n] * std::sqrt(-hc[n + nc]) * s;
      if (n < N - 1 && cr[n] > 0)
        cr[n] = cr[n] * std::sqrt(-hc[n + 1]) * s;
      if (n < N - ls && cv[n] > 0)
        cv[n] = cv[n] * std::sqrt(-hc[n + ls]) * s;
      h[n] = h[n] / s;
    }
  }
  return out;
}

// --- Driving outer iterations as the driver does, re-formulating each time -------------

struct RunOutcome {
  std::int32_t outer = 0, inner = 0, converged = 0;
  std::vector<double> head;
};

RunOutcome runFast(Equations e, PcgPackage pcg) {
  const Equations formulated = e;
  PcgWork w;
  RunOutcome out;
  for (std::int32_t it = 1; it <= pcg.MXITER; ++it) {
    e.hcof = formulated.hcof;
    e.rhs = formulated.rhs;
    const PcgArrays a = pcgArrays(e, w, pcg);
    std::int32_t inner = 0;
    EXPECT_EQ(pcgSolveCore(pcg, a, it, out.converged, inner), PcgFailure::None);
    out.outer = it;
    out.inner += inner;
    if (out.converged)
      break;
  }
  out.head = e.head;
  return out;
}

RunOutcome runPlain(Equations e, const PcgPackage& pcg) {
  const Equations formulated = e;
  PlainState st;
  RunOutcome out;
  for (std::int32_t it = 1; it <= pcg.MXITER; ++it) {
    e.hcof = formulated.hcof;
    e.rhs = formulated.rhs;
    const PlainOutcome o = plainCall(pcg, st, e, it);
    EXPECT_FALSE(o.stopped);
    out.outer = it;
    out.inner += o.inner;
    out.converged = o.converged;
    if (out.converged)
      break;
  }
  out.head = e.head;
  return out;
}

// --- Tests -------------------------------------------------------------------------------

TEST(PcgCore, AgreesWithThePlainMethodOnSmallModels) {
  const struct {
    const char* name;
    std::int32_t nl, nr, nc;
    float contrast;
    bool storage, holes;
  } models[] = {
      {"one row", 1, 1, 12, 10.0f, false, false},
      {"one column", 1, 9, 1, 10.0f, false, false},
      {"one layer", 1, 6, 7, 100.0f, false, true},
      {"three layers", 3, 5, 6, 100.0f, false, false},
      {"layers with holes and storage", 4, 4, 5, 1000.0f, true, true},
      {"strong contrast", 2, 7, 8, 1e4f, false, false},
      {"rows of twenty cells", 3, 5, 20, 100.0f, true, true},
      {"layers of one row", 3, 1, 17, 100.0f, false, false},
  };
  const struct {
    std::int32_t type, mxiter, inner;
    float damp;
  } setups[] = {{1, 30, 40, 1.0f}, {1, 1, 200, 1.0f}, {2, 30, 40, 1.0f}, {2, 1, 300, 1.0f},
                {3, 30, 40, 1.0f}, {1, 50, 3, 1.0f},  {1, 60, 40, 0.7f}, {2, 60, 40, 0.7f}};
  for (const auto& mdl : models) {
    for (const auto& s : setups) {
      // Damped steps lose the conjugacy of the directions; under a contrast of 1e4 the
      // iteration then takes 150 and more inner iterations and rounding alone moves the
      // count by a few, so that pair is left out.
      if (s.damp != 1.0f && mdl.contrast >= 1e4f)
        continue;
      SCOPED_TRACE(::testing::Message()
                   << mdl.name << ", type " << s.type << ", MXITER " << s.mxiter << ", inner "
                   << s.inner << ", damping " << s.damp);
      const Equations e =
          pcgModel(mdl.nl, mdl.nr, mdl.nc, 12345u, mdl.contrast, mdl.storage, mdl.holes);
      PcgPackage pcg = package(s.type, s.mxiter, s.inner);
      // A residual criterion the 32-bit equations can reach: terms of the cell equation
      // are about contrast x head, and the residual cannot fall far below their rounding.
      pcg.residClose = 1e-5f * mdl.contrast;
      pcg.dampFactor = s.damp;
      const RunOutcome fast = runFast(e, pcg);
      const RunOutcome plain = runPlain(e, pcg);
      EXPECT_EQ(fast.converged, plain.converged);
      EXPECT_EQ(plain.converged, 1);
      EXPECT_NEAR(fast.outer, plain.outer, 1);
      EXPECT_NEAR(fast.inner, plain.inner, 1);
      expectHeadsNear(fast.head, plain.head, 1e-5 * headRange(plain.head));
    }
  }
}

// The fast code goes through a layer in strips of rows (8192 cells a layer) and forms the
// search direction ahead of the product across them; a grid of several strips must still
// take the same steps. A few inner iterations of one call, so that the heads are compared
// before rounding can move the count of iterations.
TEST(PcgCore, AgreesWithThePlainMethodAcrossStrips) {
  for (const std::int32_t type : {1, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << "type " << type);
    const Equations e = pcgModel(3, 70, 256, 777u, 100.0f, true, true);
    PcgPackage pcg = package(type, 1, 4);
    const RunOutcome fast = runFast(e, pcg);
    const RunOutcome plain = runPlain(e, pcg);
    EXPECT_EQ(fast.inner, 4);
    EXPECT_EQ(plain.inner, 4);
    double moved = 0.0;
    for (std::size_t n = 0; n < e.head.size(); ++n)
      moved = std::max(moved, std::fabs(plain.head[n] - e.head[n]));
    ASSERT_GT(moved, 0.1);
    expectHeadsNear(fast.head, plain.head, 1e-5 * moved);
  }
}

} // namespace
} // namespace keldran::testing

namespace keldran::testing {
namespace {

// A chain of cells between fixed heads 10 and 0 with uniform conductance: the head falls
// linearly, 10 - 10 j / (n - 1).
Equations chain(std::int32_t n) {
  Equations e = blankEquations(1, 1, n, 5.0);
  e.ibound.front() = -1;
  e.ibound.back() = -1;
  e.cr.assign(n, 2.5f);
  e.cr.back() = 0;
  e.head.front() = 10.0;
  e.head.back() = 0.0;
  return e;
}

TEST(PcgCore, ChainBetweenFixedHeadsFallsLinearly) {
  for (const std::int32_t type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    PcgPackage pcg = package(type, 20, 30);
    const RunOutcome r = runFast(chain(11), pcg);
    EXPECT_EQ(r.converged, 1);
    std::vector<double> exact(11);
    for (int j = 0; j < 11; ++j)
      exact[j] = 10.0 - j;
    expectHeadsNear(r.head, exact, 1e-4);
  }
}

TEST(PcgCore, CellWithoutConductancesLeavesTheModelForGood) {
  // Three cells in a row, the middle one active but cut off from both neighbours.
  Equations e = chain(5);
  e.cr = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f}; // cell 3 has no conductance at all
  e.rhs[2] = 7.0f;                       // water that cannot go anywhere
  const Equations formulated = e;
  PcgPackage pcg = package(1, 5, 10);
  PcgWork w;
  for (std::int32_t step = 1; step <= 2; ++step) {
    std::int32_t converged = 0;
    for (std::int32_t it = 1; it <= pcg.MXITER && !converged; ++it) {
      e.hcof = formulated.hcof;
      e.rhs = formulated.rhs;
      std::int32_t inner = 0;
      ASSERT_EQ(pcgSolveCore(pcg, pcgArrays(e, w, pcg), it, converged, inner), PcgFailure::None);
      EXPECT_EQ(e.ibound[2], 0) << "time step " << step;
      EXPECT_EQ(e.head[2], 5.0) << "its head is never touched";
      EXPECT_EQ(e.rhs[2], 0.0f);
    }
    EXPECT_EQ(converged, 1);
  }
  EXPECT_NEAR(e.head[1], 10.0, 1e-4); // cells 2 and 4 hang on their fixed neighbours
  EXPECT_NEAR(e.head[3], 0.0, 1e-4);
}

TEST(PcgCore, ClosureNeedsTheFirstInnerIterationOnlyWhenCallsRepeat) {
  const Equations e = pcgModel(2, 6, 6, 99u, 10.0f, false, false);
  // MXITER 1: one call, converged on the inner iteration that meets both criteria.
  {
    Equations m = e;
    PcgPackage pcg = package(1, 1, 100);
    PcgWork w;
    std::int32_t converged = 0, inner = 0;
    ASSERT_EQ(pcgSolveCore(pcg, pcgArrays(m, w, pcg), 1, converged, inner), PcgFailure::None);
    EXPECT_EQ(converged, 1);
    EXPECT_GT(inner, 1);
    EXPECT_EQ(w.firstInner[0], 1);
    EXPECT_EQ(w.firstInner[inner - 1], 0);
  }
  // MXITER > 1: the call that closes on a later inner iteration does not count; the next
  // call closes on its first inner iteration, and the history runs on across calls.
  {
    Equations m = e;
    PcgPackage pcg = package(1, 5, 100);
    PcgWork w;
    std::int32_t converged = 0, inner1 = 0, inner2 = 0;
    ASSERT_EQ(pcgSolveCore(pcg, pcgArrays(m, w, pcg), 1, converged, inner1), PcgFailure::None);
    EXPECT_EQ(converged, 0);
    EXPECT_GT(inner1, 1);
    m.hcof = e.hcof;
    m.rhs = e.rhs;
    ASSERT_EQ(pcgSolveCore(pcg, pcgArrays(m, w, pcg), 2, converged, inner2), PcgFailure::None);
    EXPECT_EQ(converged, 1);
    EXPECT_EQ(inner2, 1);
    EXPECT_EQ(pcg.innerIterTotal, inner1 + 1);
    EXPECT_EQ(w.firstInner[inner1], 1);
  }
}

TEST(PcgCore, PolynomialReportsUnscaledChangesAndRestoresConductances) {
  const Equations e = pcgModel(2, 5, 6, 7u, 1000.0f, true, true);
  for (const std::int32_t flag : {1, 2}) {
    SCOPED_TRACE(flag);
    Equations m = e;
    PcgPackage pcg = package(2, 1, 1); // one inner iteration, so the step is visible
    pcg.polyBoundFlag = flag;
    PcgWork w;
    std::int32_t converged = 0, inner = 0;
    ASSERT_EQ(pcgSolveCore(pcg, pcgArrays(m, w, pcg), 1, converged, inner), PcgFailure::None);
    if (flag == 2)
      EXPECT_EQ(pcg.polyBound, 2.0f);
    else
      EXPECT_GT(pcg.polyBound, 1.0f);
    // The reported change is the largest change of the heads, in model units, with sign.
    double big = 0;
    std::int32_t at = -1;
    for (std::int32_t n = 0; n < e.cells(); ++n)
      if (std::fabs(m.head[n] - e.head[n]) > std::fabs(big)) {
        big = m.head[n] - e.head[n];
        at = n;
      }
    EXPECT_NEAR(pcg.bigHeadChange, big, 1e-5 * std::fabs(big));
    EXPECT_EQ(pcg.bigHeadChangeCell, at);
    // The reported residual is that of the new heads, in model units.
    EXPECT_NEAR(std::fabs(pcg.bigResid), trueResidual(e, m.head), 1e-3 * std::fabs(pcg.bigResid));
    for (std::int32_t n = 0; n < e.cells(); ++n) {
      EXPECT_NEAR(m.cr[n], e.cr[n], 1e-5f * e.cr[n]) << n;
      EXPECT_NEAR(m.cc[n], e.cc[n], 1e-5f * e.cc[n]) << n;
      EXPECT_NEAR(m.cv[n], e.cv[n], 1e-5f * e.cv[n]) << n;
    }
    // The budget reads the restored conductances, so they are restored as the method
    // states: times the neighbour's root, then times the cell's. They then round exactly
    // as in the plain transcription (a once-only product of the two roots did not).
    Equations plain = e;
    PlainState st;
    plainCall(pcg, st, plain, 1);
    // The bound is 1 + the sum of the row, the coefficients multiples of its powers.
    EXPECT_EQ(pcg.polyBound, st.polyBound);
    EXPECT_EQ(pcg.c0, st.c0);
    EXPECT_EQ(pcg.c1, st.c1);
    EXPECT_EQ(pcg.c2, st.c2);
    for (std::int32_t n = 0; n < e.cells(); ++n) {
      EXPECT_EQ(m.cr[n], plain.cr[n]) << n;
      EXPECT_EQ(m.cc[n], plain.cc[n]) << n;
      EXPECT_EQ(m.cv[n], plain.cv[n]) << n;
    }
  }
}

// With type 2 the largest change goes back to model units through the hcof of its cell. An
// inner iteration that changes nothing keeps the cell found before; when that cell has left
// the model since (hcof 0), the zero change must stay 0, not become 0 / 0.
TEST(PcgCore, PolynomialZeroChangeAtACellThatLeftTheModelStaysZero) {
  Equations e = chain(6);
  e.head = {10.0, 10.0, 10.0, 5.0, 10.0, 10.0}; // both fixed heads 10, one cell below
  const Equations formulated = e;
  PcgPackage pcg = package(2, 5, 1);
  PcgWork w;
  std::int32_t converged = 0, inner = 0;
  ASSERT_EQ(pcgSolveCore(pcg, pcgArrays(e, w, pcg), 1, converged, inner), PcgFailure::None);
  const std::int32_t found = pcg.bigHeadChangeCell;
  ASSERT_GT(found, 0);
  // The cell dries before the next call, and every other head is at rest.
  e.hcof = formulated.hcof;
  e.rhs = formulated.rhs;
  e.head.assign(6, 10.0);
  e.ibound[static_cast<std::size_t>(found)] = 0;
  ASSERT_EQ(pcgSolveCore(pcg, pcgArrays(e, w, pcg), 2, converged, inner), PcgFailure::None);
  EXPECT_EQ(pcg.bigHeadChangeCell, found);
  EXPECT_EQ(pcg.bigHeadChange, 0.0f);
  EXPECT_EQ(converged, 1);
}

// A correction call that is told its pivots are those of the matrix runs the forward sweep
// alone; it must give, bit for bit, what a call that factors the same matrix again gives,
// with and without inactive cells, in one layer and in several.
TEST(PcgCore, CorrectionWithKeptPivotsMatchesOneThatFactorsAgain) {
  const struct {
    std::int32_t nl, nr, nc;
    bool holes;
  } cases[] = {{1, 9, 13, false}, {3, 8, 7, true}, {4, 1, 6, false}, {2, 5, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nl << "x" << c.nr << "x" << c.nc);
    const Equations f = pcgModel(c.nl, c.nr, c.nc, 31u, 100.0f, true, c.holes);
    PcgPackage pcg = package(1, 2, 40);
    PcgWork w;
    // The residual of the correction is the model's RHS here, the correction starts at 0.
    const auto correct = [&](bool keep) {
      Equations e = f;
      e.head.assign(e.head.size(), 0.0);
      const PcgArrays a = pcgArrays(e, w, pcg);
      pcgBeginCorrection(pcg, a, keep);
      for (std::int32_t m = 1;; ++m) {
        std::int32_t converged = 0;
        bool done = false;
        EXPECT_EQ(pcgInnerIteration(pcg, a, m, converged, done), PcgFailure::None);
        if (done)
          break;
      }
      return e.head;
    };
    const std::vector<double> factored = correct(false);
    const std::vector<float> pivots = w.cholDiag;
    const std::vector<double> kept = correct(true);
    EXPECT_EQ(w.cholDiag, pivots);
    ASSERT_EQ(kept.size(), factored.size());
    for (std::size_t n = 0; n < kept.size(); ++n)
      ASSERT_EQ(std::memcmp(&kept[n], &factored[n], sizeof(double)), 0) << "cell " << n;
  }
}

TEST(PcgCore, LargestChangeKeepsItsSign) {
  Equations e = chain(6);
  e.head = {10.0, 50.0, 50.0, 50.0, 50.0, 0.0}; // every head must fall
  PcgPackage pcg = package(1, 1, 1);
  PcgWork w;
  std::int32_t converged = 0, inner = 0;
  ASSERT_EQ(pcgSolveCore(pcg, pcgArrays(e, w, pcg), 1, converged, inner), PcgFailure::None);
  EXPECT_LT(pcg.bigHeadChange, -1.0f);
  EXPECT_EQ(w.headLog[0], pcg.bigHeadChange);
  double big = 0;
  for (std::int32_t n = 0; n < 6; ++n)
    big = std::min(big, e.head[n] - 50.0 * (n > 0 && n < 5));
  EXPECT_NEAR(pcg.bigHeadChange, big, 1e-4);
}

TEST(PcgCore, PivotOfTheWrongSignStopsOnceTheShiftPassesOneHalf) {
  Equations e = chain(4);
  e.hcof = {0.0f, 0.0f, 100.0f, 0.0f}; // a source term that outweighs the conductances
  PcgPackage pcg = package(1, 1, 5);
  PcgWork w;
  std::int32_t converged = 0, inner = 0;
  EXPECT_EQ(pcgSolveCore(pcg, pcgArrays(e, w, pcg), 1, converged, inner), PcgFailure::NotDominant);
  // Fourteen failures: 2 x 0.001 x (1.5^14 - 1).
  EXPECT_NEAR(pcg.pivotShift, 0.002 * (std::pow(1.5, 14) - 1), 1e-9);
}

// Rows below the first are factored two at a time, the later row a few cells ahead in
// time of the earlier row's end: a bad pivot early in the later row must not hide one
// late in the earlier row, which comes first in the order of the cells.
TEST(PcgCore, PivotOfTheWrongSignIsNamedAtTheFirstSuchCellInOrder) {
  Equations e = blankEquations(1, 5, 4, 5.0);
  for (std::int32_t i = 0; i < 5; ++i)
    for (std::int32_t j = 0; j < 4; ++j) {
      e.cr[static_cast<std::size_t>(e.at(0, i, j))] = j < 3 ? 1.0f : 0.0f;
      e.cc[static_cast<std::size_t>(e.at(0, i, j))] = i < 4 ? 1.0f : 0.0f;
    }
  e.hcof[static_cast<std::size_t>(e.at(0, 1, 3))] = 100.0f; // row 2, column 4
  e.hcof[static_cast<std::size_t>(e.at(0, 2, 0))] = 100.0f; // row 3, column 1
  PcgPackage pcg = package(1, 1, 5);
  PcgWork w;
  std::int32_t converged = 0, inner = 0;
  EXPECT_EQ(pcgSolveCore(pcg, pcgArrays(e, w, pcg), 1, converged, inner), PcgFailure::NotDominant);
  EXPECT_EQ(pcg.pivotFailCell, e.at(0, 1, 3));
}

TEST(PcgCore, ZeroCurvatureStopsOnlyWithOneCall) {
  Equations e = chain(5);
  e.head.assign(5, 3.0); // already the solution: r = 0, so p = 0 and pAp = 0
  {
    Equations m = e;
    PcgPackage pcg = package(1, 1, 5);
    PcgWork w;
    std::int32_t converged = 0, inner = 0;
    EXPECT_EQ(pcgSolveCore(pcg, pcgArrays(m, w, pcg), 1, converged, inner),
              PcgFailure::ZeroCurvature);
  }
  // With further calls allowed the step is taken with alpha 1; a criterion that can never
  // be met keeps it iterating past a zero previous rho, which must not make NaN heads.
  {
    Equations m = e;
    PcgPackage pcg = package(1, 2, 4);
    pcg.headClose = -1.0f;
    PcgWork w;
    std::int32_t converged = 0, inner = 0;
    ASSERT_EQ(pcgSolveCore(pcg, pcgArrays(m, w, pcg), 1, converged, inner), PcgFailure::None);
    EXPECT_EQ(inner, 4);
    for (const double h : m.head)
      EXPECT_EQ(h, 3.0);
  }
}

// Conductances that span four and five orders of magnitude. Each call re-forms the residual
// from the heads in 64 bits; the residual the iteration carries falls to nothing, and the
// residual of the heads it produces must follow it down call by call. That holds only when
// the product with the search direction is formed from differences of the direction: with
// a diagonal summed in 32 bits the residual after two calls stays 10 to 1000 times higher
// (2e-12 to 1e-11 of the start on these models, against 1e-15 to 2e-14).
TEST(PcgCore, TrueResidualFallsWithTheRecursiveOneUnderStrongContrast) {
  for (const float contrast : {1e4f, 1e5f}) {
    for (const std::int32_t type : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << "contrast " << contrast << ", type " << type);
      // The heads start far above the fixed heads, so the corrections are large and
      // smooth across the strong links.
      Equations e = pcgModel(3, 10, 10, 2024u, contrast, false, false);
      for (std::int32_t n = 0; n < e.cells(); ++n)
        if (e.ibound[n] > 0)
          e.head[n] = 1100.0;
      Equations m = e;
      PcgPackage pcg = package(type, 2, 60);
      pcg.headClose = 0.0f;
      pcg.residClose = 0.0f;
      PcgWork w;
      const double start = trueResidual(e, e.head);
      double recursive = 0;
      for (std::int32_t it = 1; it <= pcg.MXITER; ++it) {
        m.hcof = e.hcof;
        m.rhs = e.rhs;
        std::int32_t converged = 0, inner = 0;
        ASSERT_EQ(pcgSolveCore(pcg, pcgArrays(m, w, pcg), it, converged, inner), PcgFailure::None);
        recursive = std::fabs(pcg.bigResid);
      }
      const double truth = trueResidual(e, m.head);
      EXPECT_LT(recursive, 1e-13 * start);
      EXPECT_LT(truth, 1e-13 * start);
    }
  }
}

} // namespace
} // namespace keldran::testing

// --- Whole runs ----------------------------------------------------------------------------

namespace keldran::testing {
namespace {

// A confined aquifer deck: `nl` layers of `nr` x `nc` square 100 m cells, transmissivities
// between 10 and 1000 drawn from a fixed sequence, a leakance of 1e-3 between layers, fixed
// heads 100 on the first column and 0 on the last, starting heads 50. Transient with storage
// 1e-4 and `steps` steps of one 10-day period, or steady with one step.
struct Deck {
  std::int32_t nl = 2, nr = 4, nc = 6, steps = 1;
  bool steady = true;
  std::string solverKey = "PCG";
  std::string solverInput;
  std::string oc = "PERIOD 1 STEP 1\n  PRINT BUDGET\n";
};

std::string writeDeck(const TempDir& dir, const Deck& d, int expectedStatus = 0) {
  const std::string lower = d.solverKey == "PCG" ? "pcg" : d.solverKey == "SOR" ? "sor" : "sip";
  writeFile(dir.file("m.nam"), "LIST 6 m.lst\nBAS 1 m.bas\nBCF 11 m.bcf\n" + d.solverKey +
                                   " 19 m." + lower + "\nOC 22 m.oc\n");
  std::string bas = "Solver test deck\nconfined, fixed heads east and west\n";
  char line[128];
  std::snprintf(line, sizeof line, "%10d%10d%10d%10d%10d\n\n%10d%10d\n", d.nl, d.nr, d.nc, 1, 4, 0,
                0);
  bas += line;
  for (std::int32_t k = 0; k < d.nl; ++k) {
    bas += "INTERNAL 1 (FREE) -1\n";
    for (std::int32_t i = 0; i < d.nr; ++i) {
      for (std::int32_t j = 0; j < d.nc; ++j)
        bas += j == 0 || j == d.nc - 1 ? "-1 " : "1 ";
      bas += "\n";
    }
  }
  bas += "   -999.99\n";
  for (std::int32_t k = 0; k < d.nl; ++k) {
    bas += "INTERNAL 1.0 (FREE) -1\n";
    for (std::int32_t i = 0; i < d.nr; ++i) {
      for (std::int32_t j = 0; j < d.nc; ++j)
        bas += j == 0 ? "100 " : j == d.nc - 1 ? "0 " : "50 ";
      bas += "\n";
    }
  }
  std::snprintf(line, sizeof line, "%10.1f%10d%10.1f\n", 10.0, d.steps, 1.0);
  bas += line;
  writeFile(dir.file("m.bas"), bas);

  Lcg rng{4242u};
  std::string bcf;
  std::snprintf(line, sizeof line, "%10d%10d\n", d.steady ? 1 : 0, 0);
  bcf += line;
  for (std::int32_t k = 0; k < d.nl; ++k)
    bcf += " 0";
  bcf += "\nCONSTANT 1.0\nCONSTANT 100.0\nCONSTANT 100.0\n";
  for (std::int32_t k = 0; k < d.nl; ++k) {
    if (!d.steady)
      bcf += "CONSTANT 1.0E-4\n";
    bcf += "INTERNAL 1.0 (FREE) -1\n";
    for (std::int32_t i = 0; i < d.nr; ++i) {
      for (std::int32_t j = 0; j < d.nc; ++j) {
        std::snprintf(line, sizeof line, "%.4g ", 10.0 * std::pow(100.0, rng.next()));
        bcf += line;
      }
      bcf += "\n";
    }
    if (k < d.nl - 1)
      bcf += "CONSTANT 1.0E-3\n";
  }
  writeFile(dir.file("m.bcf"), bcf);
  writeFile(dir.file("m." + lower), d.solverInput);
  writeFile(dir.file("m.oc"), d.oc);
  std::string console;
  const int status = runKeldran(dir.path().string(), "m.nam", "", &console);
  EXPECT_EQ(status, expectedStatus) << console << readFile(dir.file("m.lst"));
  return readFile(dir.file("m.lst"));
}

// PCG2 input: MXITER, inner iterations, type; closure, relaxation, bound flag, print
// interval, print mode, damping.
std::string pcgInput(std::int32_t mxiter, std::int32_t inner, std::int32_t type, double hclose,
                     double rclose, std::int32_t boundFlag, std::int32_t interval,
                     std::int32_t mode) {
  char text[200];
  std::snprintf(text, sizeof text, "%10d%10d%10d\n%10.6f%10.6f%10.1f%10d%10d%10d%10.1f\n", mxiter,
                inner, type, hclose, rclose, 1.0, boundFlag, interval, mode, 0.0);
  return text;
}

// The heads printed with format code 2 (1P G13.6), layer by layer, row by row.
std::vector<double> printedHeads(const std::string& listing) {
  std::vector<double> heads;
  bool inArray = false;
  for (const std::string& l : splitLines(listing)) {
    if (l.find("HEAD IN LAYER") != std::string::npos) {
      inArray = true;
      continue;
    }
    if (!inArray)
      continue;
    if (l.rfind("1", 0) == 0 || l.find("VOLUMETRIC") != std::string::npos) {
      inArray = false;
      continue;
    }
    // Row lines start with the row number in I3 after one blank; the rest are heads.
    if (l.size() < 6 || l.find('.') == std::string::npos || l.find("---") != std::string::npos)
      continue;
    std::size_t pos = 6;
    while (pos < l.size()) {
      std::size_t used = 0;
      try {
        heads.push_back(std::stod(l.substr(pos), &used));
      } catch (...) {
        break;
      }
      pos += used;
    }
  }
  return heads;
}

double percentDiscrepancy(const std::string& listing) {
  const std::size_t at = listing.rfind("PERCENT DISCREPANCY =");
  if (at == std::string::npos)
    return 1e9;
  return std::stod(listing.substr(at + 21, 20));
}

// The three solvers, and both preconditioners, reach the same heads on the same deck
// (within ten times the closure criterion), and each budget closes.
TEST(SolverRuns, AllSolversAgreeOnASteadyDeck) {
  Deck d;
  d.nl = 3;
  d.nr = 7;
  d.nc = 9;
  d.oc = "HEAD PRINT FORMAT 2\nPERIOD 1 STEP 1\n  PRINT HEAD\n  PRINT BUDGET\n";
  const double close = 1e-4;
  const struct {
    const char* name;
    const char* key;
    std::string input;
  } solvers[] = {
      {"PCG2 type 1", "PCG", pcgInput(50, 30, 1, close, 1e-3, 1, 1, 0)},
      {"PCG2 type 2", "PCG", pcgInput(50, 60, 2, close, 1e-3, 1, 1, 0)},
      {"SOR5", "SOR", "       500\n       1.5    0.0001         1\n"},
      {"SIP5", "SIP", "       500         5\n       1.0    0.0001         0     0.001         1\n"},
  };
  std::vector<std::vector<double>> heads;
  for (const auto& s : solvers) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    d.solverKey = s.key;
    d.solverInput = s.input;
    const std::string listing = writeDeck(dir, d);
    heads.push_back(printedHeads(listing));
    ASSERT_EQ(heads.back().size(), static_cast<std::size_t>(d.nl * d.nr * d.nc)) << listing;
    EXPECT_LE(std::fabs(percentDiscrepancy(listing)), 0.01);
  }
  for (std::size_t s = 1; s < heads.size(); ++s) {
    SCOPED_TRACE(solvers[s].name);
    expectHeadsNear(heads[s], heads[0], 10 * close);
  }
}

// Print modes: 0 prints the summary and, at the last step, the tables; 1 the summary only;
// 2 nothing. The blank record comes before the summary of the first step only. With type 2
// and a bound flag of 2 the bound line shows 2.0. A middle step off the print interval
// shows only the summary.
TEST(SolverRuns, ReportFollowsThePrintMode) {
  Deck d;
  d.steady = false;
  d.steps = 3;
  d.oc = "PERIOD 1 STEP 3\n  PRINT BUDGET\n";
  {
    TempDir dir;
    d.solverInput = pcgInput(20, 30, 2, 1e-4, 1e-3, 2, 5, 0);
    const std::string listing = writeDeck(dir, d);
    // '0' alone is the blank line; the bound is E12.4 of 2.0.
    const std::vector<std::string> lines = splitLines(listing);
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("CALLS TO PCG ROUTINE FOR TIME STEP   1") != std::string::npos;
    });
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(*(first - 1), "0");
    const auto second = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("CALLS TO PCG ROUTINE FOR TIME STEP   2") != std::string::npos;
    });
    ASSERT_NE(second, lines.end());
    EXPECT_NE(*(second - 1), "0");
    EXPECT_NE((second + 1)->find("TOTAL ITERATIONS"), std::string::npos);
    // Step 2 is neither the last nor on the interval of 5: no table follows its summary.
    EXPECT_EQ((second + 2)->find("0B OF THE POLYNOMIAL"), std::string::npos) << *(second + 2);
    EXPECT_EQ((second + 2)->find("MAXIMUM HEAD CHANGE"), std::string::npos) << *(second + 2);
    expectLinesInOrder(
        listing,
        {
            "0B OF THE POLYNOMIAL PRECONDITIONING METHOD:   0.2000E+01",
            "0MAXIMUM HEAD CHANGE FOR EACH ITERATION (1 INDICATES THE FIRST INNER ITERATION):",
            "0",
            "0MAXIMUM RESIDUAL FOR EACH ITERATION (1 INDICATES THE FIRST INNER ITERATION):",
            "0",
        });
    std::size_t tables = 0;
    for (std::size_t at = listing.find("0MAXIMUM HEAD CHANGE"); at != std::string::npos;
         at = listing.find("0MAXIMUM HEAD CHANGE", at + 1))
      ++tables;
    EXPECT_EQ(tables, 1u) << "only the last step prints its history";
  }
  {
    TempDir dir;
    d.solverInput = pcgInput(20, 30, 1, 1e-4, 1e-3, 0, 1, 1);
    const std::string listing = writeDeck(dir, d);
    EXPECT_NE(listing.find("CALLS TO PCG ROUTINE FOR TIME STEP   3"), std::string::npos);
    EXPECT_EQ(listing.find("MAXIMUM HEAD CHANGE FOR EACH"), std::string::npos);
  }
  {
    TempDir dir;
    d.solverInput = pcgInput(20, 30, 1, 1e-4, 1e-3, 0, 1, 2);
    const std::string listing = writeDeck(dir, d);
    EXPECT_EQ(listing.find("CALLS TO PCG ROUTINE FOR TIME STEP"), std::string::npos);
    EXPECT_EQ(listing.find("MAXIMUM HEAD CHANGE FOR EACH"), std::string::npos);
  }
}

TEST(SolverRuns, PcgInputIsEchoedWithItsDefaults) {
  Deck d;
  TempDir dir;
  d.solverInput = pcgInput(7, 11, 1, 1e-4, 1e-3, 0, 0, 0); // interval 0, damping 0
  const std::string listing = writeDeck(dir, d);
  // Derived from the formats: I4 fields, then E15.5 of 1.0 and I9 of the defaults.
  expectLinesInOrder(
      listing,
      {
          "0PCG2 -- CONJUGATE GRADIENT SOLUTION PACKAGE, VERSION 2.1, 6/1/95",
          " MAXIMUM OF   7 CALLS OF SOLUTION ROUTINE",
          " MAXIMUM OF  11 INTERNAL ITERATIONS PER CALL TO SOLUTION ROUTINE",
          " MATRIX PRECONDITIONING TYPE :    1",
          std::string(57, ' ') + "SOLUTION BY THE CONJUGATE-GRADIENT METHOD",
          std::string(30, ' ') + " PCG HEAD AND RESIDUAL CHANGE PRINTOUT INTERVAL =      999",
          std::string(59, ' ') + " DAMPING PARAMETER =    0.10000E+01",
      });
}

TEST(SolverRuns, SorInputIsEchoedWithItsDefaults) {
  Deck d;
  d.solverKey = "SOR";
  d.solverInput = "       500\n       0.0    0.0001         0\n"; // 0 and 0 take defaults
  TempDir dir;
  const std::string listing = writeDeck(dir, d);
  // G15.5 of 1.0 is F11.4 and four blanks.
  expectLinesInOrder(listing,
                     {
                         " SOR5 -- SLICE-SUCCESSIVE OVERRELAXATION SOLUTION PACKAGE",
                         std::string(20, ' ') + "VERSION 5, 9/1/93 INPUT READ FROM UNIT 19",
                         "   500 ITERATIONS ALLOWED FOR SOR CLOSURE",
                         std::string(10, ' ') + "SOLUTION BY SLICE-SUCCESSIVE OVERRELAXATION",
                         " MAXIMUM ITERATIONS ALLOWED FOR CLOSURE =      500",
                         std::string(17, ' ') + "ACCELERATION PARAMETER =     1.0000    ",
                         std::string(6, ' ') + "SOR HEAD CHANGE PRINTOUT INTERVAL =      999",
                     });
}

// The inner-iteration count sizes the history every inner iteration writes.
TEST(SolverRuns, InnerIterationCountBelowOneIsRejected) {
  Deck d;
  TempDir dir;
  d.solverInput = pcgInput(5, 0, 1, 1e-4, 1e-3, 0, 0, 0);
  const std::string listing = writeDeck(dir, d, 1);
  expectLinesInOrder(
      listing, {
                   " PCG2: THE MAXIMUM NUMBER OF INNER ITERATIONS IS     0; IT MUST BE AT LEAST 1",
               });
  EXPECT_NE(listing.find(" PCG2 INPUT: "), std::string::npos);
}

// Two counts whose product is more history than the work array holds stop before the
// reservation, which would otherwise add past the range of its count.
TEST(SolverRuns, HistoryBeyondTheWorkArrayIsRejected) {
  Deck d;
  TempDir dir;
  d.solverInput = pcgInput(2000000000, 2000000000, 1, 1e-4, 1e-3, 0, 0, 0);
  const std::string listing = writeDeck(dir, d, 1);
  expectLinesInOrder(
      listing,
      {
          " PCG2: A HISTORY OF 2000000000 CALLS TIMES 2000000000 INNER ITERATIONS DOES NOT FIT "
          "IN THE 999999999 CELLS OF THE X ARRAY",
      });
  EXPECT_NE(listing.find(" PCG2 INPUT: "), std::string::npos);
  EXPECT_EQ(listing.find("ELEMENTS IN X ARRAY ARE USED BY PCG"), std::string::npos);
}

} // namespace
} // namespace keldran::testing

namespace keldran::testing {
namespace {

// The heads a run saved in binary form: after each header record, one layer of 32-bit
// values.
std::vector<double> savedHeads(const std::string& path) {
  std::vector<double> heads;
  const auto records = binaryRecords(readBytes(path));
  for (std::size_t r = 1; r < records.size(); r += 2)
    for (std::size_t at = 0; at + 4 <= records[r].size(); at += 4)
      heads.push_back(static_cast<double>(floatAt(records[r], at)));
  return heads;
}

// A one-layer, one-row deck as the flow package's physics tests write it: confined flow
// between fixed heads over columns of changing width, diffusion from a raised fixed head
// into a long confined row, and Dupuit flow in an unconfined row.
struct RowDeck {
  const char* name;
  std::int32_t numCols;
  std::string ibound, startHeads, bcf, period, oc;
};

std::string freeRow(const char* multiplier, const std::vector<double>& values) {
  std::string text = std::string("INTERNAL ") + multiplier + " (FREE) -1\n";
  char number[32];
  for (const double v : values) {
    std::snprintf(number, sizeof number, "%.9g ", v);
    text += number;
  }
  return text + "\n";
}

// Runs `deck` with the solver `key` and its input; returns the saved heads of the one step
// the deck saves, and the listing.
std::vector<double> runRowDeck(const RowDeck& deck, const char* key, const std::string& input,
                               std::string& listing, int expectedStatus = 0,
                               std::string* consoleOut = nullptr) {
  TempDir dir;
  writeFile(dir.file("row.nam"), std::string("LIST 6 row.lst\nBAS 1 row.bas\nBCF 11 row.bcf\n") +
                                     key +
                                     " 19 row.slv\nOC 22 row.oc\nDATA(BINARY) 30 heads.bin\n");
  char dims[128];
  std::snprintf(dims, sizeof dims, "%10d%10d%10d%10d%10d\n\n%10d%10d\n", 1, 1, deck.numCols, 1, 4,
                0, 0);
  writeFile(dir.file("row.bas"), std::string("One row\nfrom the solver tests\n") + dims +
                                     deck.ibound + "   -999.99\n" + deck.startHeads + deck.period);
  writeFile(dir.file("row.bcf"), deck.bcf);
  writeFile(dir.file("row.slv"), input);
  writeFile(dir.file("row.oc"), deck.oc);
  std::string console;
  EXPECT_EQ(runKeldran(dir.path().string(), "row.nam", "", &console), expectedStatus) << console;
  listing = readFile(dir.file("row.lst"));
  if (consoleOut != nullptr)
    *consoleOut = console;
  return savedHeads(dir.file("heads.bin"));
}

// The physics decks of the flow package, solved by SIP5, SOR5 and both PCG2
// preconditioners at one closure criterion: the heads agree within ten times the criterion
// and every budget closes.
TEST(SolverRuns, AllSolversAgreeOnThePhysicsDecks) {
  const auto fixedEnds = [](std::int32_t n, double west, double east, double inside,
                            bool eastFixed) {
    std::vector<double> ibound(static_cast<std::size_t>(n), 1.0),
        heads(static_cast<std::size_t>(n), inside);
    ibound.front() = -1.0;
    heads.front() = west;
    if (eastFixed) {
      ibound.back() = -1.0;
      heads.back() = east;
    }
    return std::pair{freeRow("1", ibound), freeRow("1.0", heads)};
  };
  std::vector<double> delr;
  for (std::int32_t j = 0; j < 21; ++j)
    delr.push_back(50.0 + 25.0 * (j % 4));
  const std::string steadyPeriod = "       1.0         1       1.0\n";
  const std::string saveFirst = "HEAD SAVE UNIT 30\nPERIOD 1 STEP 1\n SAVE HEAD\n PRINT BUDGET\n";
  const auto [linearIb, linearH] = fixedEnds(21, 10.0, 0.0, 5.0, true);
  const auto [erfcIb, erfcH] = fixedEnds(200, 1.0, 0.0, 0.0, false);
  const auto [dupuitIb, dupuitH] = fixedEnds(41, 20.0, 10.0, 15.0, true);
  const RowDeck decks[] = {
      {"confined, linear", 21, linearIb, linearH,
       "         1         0\n 0\nCONSTANT 1.0\n" + freeRow("1.0", delr) +
           "CONSTANT 100.0\nCONSTANT 250.0\n",
       steadyPeriod, saveFirst},
      {"transient, erfc front", 200, erfcIb, erfcH,
       "         0         0\n 0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\n",
       "     100.0       200      1.02\n",
       "HEAD SAVE UNIT 30\nPERIOD 1 STEP 200\n SAVE HEAD\n PRINT BUDGET\n"},
      {"unconfined, Dupuit", 41, dupuitIb, dupuitH,
       "         1         0\n 1\nCONSTANT 1.0\nCONSTANT 10.0\nCONSTANT 10.0\nCONSTANT 5.0\nCONSTANT 0.0\n",
       steadyPeriod, saveFirst},
  };
  const double close = 1e-5;
  char sip[100], sor[100], pcg1[200], pcg2[200];
  std::snprintf(sip, sizeof sip, "%10d%10d\n%10.1f%10.7f%10d%10.1f%10d\n", 500, 5, 1.0, close, 1,
                0.0, 0);
  std::snprintf(sor, sizeof sor, "%10d\n%10.1f%10.7f%10d\n", 2000, 1.0, close, 999);
  std::snprintf(pcg1, sizeof pcg1, "%10d%10d%10d\n%10.7f%10.5f%10.1f%10d%10d%10d%10.1f\n", 100, 50,
                1, close, 1e-3, 1.0, 0, 999, 0, 1.0);
  std::snprintf(pcg2, sizeof pcg2, "%10d%10d%10d\n%10.7f%10.5f%10.1f%10d%10d%10d%10.1f\n", 100, 80,
                2, close, 1e-3, 1.0, 0, 999, 0, 1.0);
  const struct {
    const char* name;
    const char* key;
    const char* input;
  } solvers[] = {{"SIP5", "SIP", sip},
                 {"SOR5", "SOR", sor},
                 {"PCG2 type 1", "PCG", pcg1},
                 {"PCG2 type 2", "PCG", pcg2}};
  for (const RowDeck& deck : decks) {
    SCOPED_TRACE(deck.name);
    std::vector<std::vector<double>> heads;
    for (const auto& s : solvers) {
      SCOPED_TRACE(s.name);
      std::string listing;
      heads.push_back(runRowDeck(deck, s.key, s.input, listing));
      ASSERT_EQ(heads.back().size(), static_cast<std::size_t>(deck.numCols));
      EXPECT_LE(std::fabs(percentDiscrepancy(listing)), 0.05);
    }
    for (std::size_t s = 1; s < heads.size(); ++s) {
      SCOPED_TRACE(solvers[s].name);
      expectHeadsNear(heads[s], heads[0], 10 * close);
    }
  }
}

// An active cell between two inactive ones in a steady row has no conductance and no
// storage. The slice solver would divide by its zero pivot; it stops and names the cell.
// The conjugate-gradient solver takes the cell out of the model and solves the rest.
TEST(SolverRuns, ActiveCellWithoutConductancesStopsSorAndLeavesPcg) {
  const RowDeck deck{
      "isolated cell",
      7,
      freeRow("1", {-1, 1, 0, 1, 0, 1, -1}),
      freeRow("1.0", {10, 5, 5, 5, 5, 5, 0}),
      "         1         0\n 0\nCONSTANT 1.0\nCONSTANT 10.0\nCONSTANT 10.0\nCONSTANT 100.0\n",
      "       1.0         1       1.0\n",
      "HEAD SAVE UNIT 30\nPERIOD 1 STEP 1\n SAVE HEAD\n PRINT BUDGET\n"};
  std::string listing;
  runRowDeck(deck, "SOR", "        50\n       1.0    0.0001         1\n", listing, 1);
  // I3 and I4 fields after the literals of the record.
  expectLinesInOrder(
      listing, {
                   " DIVIDE BY 0 IN SOR AT LAYER  1,  ROW   1,  COLUMN   4",
                   " THE CELL IS ACTIVE BUT HAS NO CONDUCTANCE TO ANY NEIGHBOUR AND NO",
                   " STORAGE OR HEAD-DEPENDENT TERM.  CHECK ITS IBOUND AND AQUIFER PROPERTIES.",
               });
  const std::vector<double> heads =
      runRowDeck(deck, "PCG", pcgInput(20, 30, 1, 1e-4, 1e-3, 0, 1, 0), listing);
  ASSERT_EQ(heads.size(), 7u);
  EXPECT_EQ(heads[3], 5.0) << "the isolated cell keeps its head";
  EXPECT_NEAR(heads[1], 10.0, 1e-4); // hangs on its fixed neighbour alone
  EXPECT_NEAR(heads[5], 0.0, 1e-4);
}

// One unknown between fixed heads 10 and 0 with conductances of 1: the first inner
// iteration is exact (r = -10, pivot -2, z = p = 5, q = -10, alpha = 1, change 5, residual
// 0). The second inner iteration and the next call change nothing, and an iteration in which
// no cell beats 0 keeps the position found before. Derived from the entry format
// 2X,I1,1X,G12.4,' (',3(I3,...),')': G12.4 of 5 is F8.3 and four blanks.
TEST(SolverRuns, HistoryEntriesKeepThePositionFoundBefore) {
  const RowDeck deck{
      "one unknown",
      3,
      freeRow("1", {-1, 1, -1}),
      freeRow("1.0", {10, 0, 0}),
      "         1         0\n 0\nCONSTANT 1.0\nCONSTANT 10.0\nCONSTANT 10.0\nCONSTANT 1.0\n",
      "       1.0         1       1.0\n",
      "PERIOD 1 STEP 1\n PRINT BUDGET\n"};
  std::string listing, console;
  runRowDeck(deck, "PCG", pcgInput(5, 10, 1, 1e-4, 1e-3, 0, 1, 0), listing, 0, &console);
  // One console line per inner iteration; G11.3 of 5 is F7.2 and four blanks.
  expectLinesInOrder(
      console,
      {
          " Outer Iter  1 Inner Iter  1:  Max DH=   5.00      Max Flow Residual=   0.00    ",
          " Outer Iter  1 Inner Iter  2:  Max DH=   0.00      Max Flow Residual=   0.00    ",
          " Outer Iter  2 Inner Iter  1:  Max DH=   0.00      Max Flow Residual=   0.00    ",
      });
  // Blanks that the repeated group leaves after the last entry are not part of the check.
  std::string trimmed;
  for (std::string l : splitLines(listing)) {
    l.erase(l.find_last_not_of(' ') + 1);
    trimmed += l + "\n";
  }
  expectLinesInOrder(
      trimmed,
      {
          "0",
          "     2 CALLS TO PCG ROUTINE FOR TIME STEP   1 IN STRESS PERIOD  1",
          "     3 TOTAL ITERATIONS",
          "0MAXIMUM HEAD CHANGE FOR EACH ITERATION (1 INDICATES THE FIRST INNER ITERATION):",
          "0    HEAD CHANGE  LAYER,ROW,COL    HEAD CHANGE  LAYER,ROW,COL    HEAD CHANGE  LAYER,ROW,COL    HEAD CHANGE  LAYER,ROW,COL",
          " " + std::string(120, '-'),
          "   1    5.000     (  1,  1,  2)  0    0.000     (  1,  1,  2)  1    0.000     (  1,  1,  2)",
          "0",
          "0MAXIMUM RESIDUAL FOR EACH ITERATION (1 INDICATES THE FIRST INNER ITERATION):",
          "0     RESIDUAL    LAYER,ROW,COL     RESIDUAL    LAYER,ROW,COL     RESIDUAL    LAYER,ROW,COL     RESIDUAL    LAYER,ROW,COL",
          " " + std::string(120, '-'),
          "   1    0.000     (  0,  0,  0)  0    0.000     (  0,  0,  0)  1    0.000     (  0,  0,  0)",
          "0",
      });
}

// Heads that already solve the equations leave a zero residual, so pAp is 0: with one call
// allowed the run stops with the failure message; with more the step is taken with alpha 1.
TEST(SolverRuns, ZeroCurvatureStopsOnlyWithOneCall) {
  const RowDeck deck{
      "solved already",
      3,
      freeRow("1", {-1, 1, -1}),
      freeRow("1.0", {10, 5, 0}),
      "         1         0\n 0\nCONSTANT 1.0\nCONSTANT 10.0\nCONSTANT 10.0\nCONSTANT 1.0\n",
      "       1.0         1       1.0\n",
      "PERIOD 1 STEP 1\n PRINT BUDGET\n"};
  std::string listing;
  runRowDeck(deck, "PCG", pcgInput(1, 10, 1, 1e-4, 1e-3, 0, 1, 0), listing, 1);
  expectLinesInOrder(listing, {
                                  " CONJUGATE-GRADIENT METHOD FAILED.",
                                  " SET MXITER GREATER THAN ONE AND TRY AGAIN.  STOP EXECUTION",
                              });
  runRowDeck(deck, "PCG", pcgInput(2, 10, 1, 1e-4, 1e-3, 0, 1, 0), listing, 0);
  EXPECT_EQ(listing.find("CONJUGATE-GRADIENT METHOD FAILED"), std::string::npos);
}

// Every name file of every bundled example, solved with the solver it ships with and again
// with SOR5, both PCG2 preconditioners and DE45 iterating externally at the same closure
// criterion: the saved heads agree within ten times the criterion and every budget closes.
TEST(SolverRuns, AllSolversAgreeOnTheExamples) {
  // SOR5's over-relaxation: without it the slice passes on the regional model stop on a
  // small change still far from the solution; with it the drying and re-wetting cells of
  // the second example cycle.
  // The heads agree within ten times the closure, or within the tolerance a row gives: on
  // the compacting clay, whose heads fall to 23 m below their start (a 32-bit step of 2e-6
  // there), SOR5's change criterion stops up to 4e-5 short on the slowest steps.
  const struct {
    const char* dir;
    double close, sorAccel;
    double headTolerance = 0.0;
  } examples[] = {
      {"regional-steady", 1e-6, 1.8},       {"drying-rewetting", 1e-4, 1.0},
      {"river-valley", 1e-5, 1.5},          {"radial-well", 1e-6, 1.5},
      {"reservoir-valley", 1e-5, 1.8},      {"stream-valley", 1e-5, 1.5},
      {"compacting-clay", 1e-6, 1.9, 5e-5},
  };
  const std::filesystem::path all = std::filesystem::path(KELDRAN_SOURCE_DIR) / "examples";
  std::size_t examplesSeen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(all))
    examplesSeen += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(examplesSeen, std::size(examples)) << "an example without a row here";
  for (const auto& ex : examples) {
    const std::filesystem::path from = all / ex.dir;
    // The name files of the example as it ships (not one a user added to its folder).
    std::vector<std::filesystem::path> nameFiles;
    for (const std::string& name : exampleNameFiles(ex.dir))
      nameFiles.push_back(from / name);
    std::sort(nameFiles.begin(), nameFiles.end());
    ASSERT_FALSE(nameFiles.empty()) << ex.dir;
    char pcg1[200], pcg2[200], sor[100];
    std::snprintf(pcg1, sizeof pcg1, "%10d%10d%10d\n%10.7f%10.5f%10.1f%10d%10d%10d%10.1f\n", 100,
                  50, 1, ex.close, 1e-3, 1.0, 0, 999, 0, 1.0);
    std::snprintf(pcg2, sizeof pcg2, "%10d%10d%10d\n%10.7f%10.5f%10.1f%10d%10d%10d%10.1f\n", 100,
                  80, 2, ex.close, 1e-3, 1.0, 0, 999, 0, 1.0);
    std::snprintf(sor, sizeof sor, "%10d\n%10.1f%10.7f%10d\n", 2000, ex.sorAccel, ex.close, 999);
    char de4[100];
    std::snprintf(de4, sizeof de4, "100 0 0 0\n3 0 1.0 %.7f 999\n", ex.close);
    for (const std::filesystem::path& namePath : nameFiles) {
      SCOPED_TRACE(namePath.filename().string());
      const std::string stem = namePath.stem().string();
      std::string shippedSolver, shippedKey;
      for (const std::string& l : splitLines(readFile(namePath.string()))) {
        std::istringstream line(l);
        std::string key, unit, file;
        if (line >> key >> unit >> file && (key == "SIP" || key == "DE4")) {
          shippedSolver = readFile((from / file).string());
          shippedKey = key;
        }
      }
      ASSERT_FALSE(shippedSolver.empty()) << "the example ships with SIP5 or DE45";
      const struct {
        const char* name;
        const char* key;
        std::string input;
      } solvers[] = {
          {"as shipped", shippedKey.c_str(), shippedSolver},
          {"SOR5", "SOR", sor},
          {"PCG2 type 1", "PCG", pcg1},
          {"PCG2 type 2", "PCG", pcg2},
          {"DE45 external", "DE4", de4},
      };
      std::vector<std::vector<double>> heads;
      for (const auto& s : solvers) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        copyExample(ex.dir, dir.path());
        std::string nam;
        for (const std::string& l : splitLines(readFile(namePath.string())))
          nam += (l.rfind(shippedKey + " ", 0) == 0 ? std::string(s.key) + " 19 " + stem + ".slv"
                                                    : l) +
                 "\n";
        writeFile(dir.file(stem + ".nam"), nam);
        writeFile(dir.file(stem + ".slv"), s.input);
        std::string console;
        ASSERT_EQ(runKeldran(dir.path().string(), stem + ".nam", "", &console), 0) << console;
        const std::string listing = readFile(dir.file(stem + ".lst"));
        heads.push_back(savedHeads(dir.file(stem + ".hds")));
        ASSERT_FALSE(heads.back().empty());
        std::size_t budgets = 0;
        for (std::size_t at = listing.find("PERCENT DISCREPANCY ="); at != std::string::npos;
             at = listing.find("PERCENT DISCREPANCY =", at + 1), ++budgets)
          EXPECT_LE(std::fabs(std::stod(listing.substr(at + 21, 20))), 0.05);
        EXPECT_GT(budgets, 0u);
      }
      for (std::size_t s = 1; s < heads.size(); ++s) {
        SCOPED_TRACE(solvers[s].name);
        expectHeadsNear(heads[s], heads[0],
                        ex.headTolerance > 0.0 ? ex.headTolerance : 10 * ex.close);
      }
    }
  }
}

} // namespace
} // namespace keldran::testing
