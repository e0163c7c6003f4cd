// Times the direct solver on the steady heterogeneous confined aquifer of the solver
// benchmarks at about 1e3, 1e4 and 1e5 cells: the elimination (numbering, assembly, the
// upper-part elimination and the band factorization), one solution with the stored factors,
// the memory its arrays take in X and the band width; beside it the conjugate-gradient
// solver (modified incomplete Cholesky, closure 1e-3) on the same models. The last lines
// give the growth exponents t ~ n^p between successive sizes.
//
// Usage: de4_bench [LAYERSxROWSxCOLUMNS ...]   default 4x16x16 4x50x50 4x158x158
#include "bench/confined_model.hpp"
#include "solver/de4.hpp"
#include "solver/pcg.hpp"
#include "tests/solver/equations.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The largest 64-bit residual of the variable-head cells for the heads of `m`, with the
// equations of `f`.
double residual(const keldran::testing::Equations& f, const std::vector<double>& h) {
  const std::int64_t nc = f.nc, ls = static_cast<std::int64_t>(f.nr) * f.nc;
  const auto c = [](const std::vector<float>& v, std::int64_t n) {
    return static_cast<double>(v[static_cast<std::size_t>(n)]);
  };
  const auto x = [&h](std::int64_t n) { return h[static_cast<std::size_t>(n)]; };
  double worst = 0;
  for (std::int32_t k = 0; k < f.nl; ++k)
    for (std::int32_t i = 0; i < f.nr; ++i)
      for (std::int32_t j = 0; j < f.nc; ++j) {
        const std::int64_t n = f.at(k, i, j);
        if (f.ibound[static_cast<std::size_t>(n)] <= 0)
          continue;
        double s = c(f.hcof, n) * x(n) - c(f.rhs, n);
        if (j > 0)
          s += c(f.cr, n - 1) * (x(n - 1) - x(n));
        if (j < f.nc - 1)
          s += c(f.cr, n) * (x(n + 1) - x(n));
        if (i > 0)
          s += c(f.cc, n - nc) * (x(n - nc) - x(n));
        if (i < f.nr - 1)
          s += c(f.cc, n) * (x(n + nc) - x(n));
        if (k > 0)
          s += c(f.cv, n - ls) * (x(n - ls) - x(n));
        if (k < f.nl - 1)
          s += c(f.cv, n) * (x(n + ls) - x(n));
        worst = std::max(worst, std::fabs(s));
      }
  return worst;
}

struct Row {
  std::int64_t cells = 0;
  double factorSecs = 0, solveSecs = 0, pcgSecs = 0, mib = 0, residual = 0, pcgResidual = 0;
  std::int32_t band = 0, pcgInner = 0;
};

// Repeats `body` until it has run for at least 0.2 s and returns the mean time of one run.
template <class Body> double meanTime(Body&& body) {
  std::int32_t runs = 0;
  const auto t0 = Clock::now();
  double total = 0;
  do {
    body();
    ++runs;
    total = seconds(t0, Clock::now());
  } while (total < 0.2);
  return total / runs;
}

Row runSize(std::int32_t nl, std::int32_t nr, std::int32_t nc) {
  using keldran::testing::Equations;
  const Equations start = keldran::bench::confinedModel(nl, nr, nc);
  Row row;
  row.cells = start.cells();

  // One elimination and solution, then solutions alone with the stored factors; the
  // factorization's share is the difference.
  Equations m = start;
  keldran::De4Package de4;
  keldran::testing::De4Work work;
  const keldran::De4Arrays a = keldran::testing::de4Arrays(m, work, de4);
  double both = meanTime([&] {
    m.head = start.head;
    if (keldran::de4Iterate(de4, a, true).outcome != keldran::De4Outcome::Solved)
      std::fprintf(stderr, "de4_bench: the elimination failed at %dx%dx%d\n", nl, nr, nc);
  });
  row.residual = residual(start, m.head);
  row.solveSecs = meanTime([&] {
    m.head = start.head;
    keldran::de4Iterate(de4, a, false);
  });
  row.factorSecs = std::max(both - row.solveSecs, 0.0);
  row.band = de4.bandWidth1;
  row.mib = static_cast<double>(keldran::de4CellsNeeded(de4, m.cells())) * 4.0 / 1048576.0;

  Equations p = start;
  keldran::PcgPackage pcg;
  pcg.MXITER = 100;
  pcg.innerIterMax = 50;
  pcg.precondType = 1;
  pcg.headClose = 1e-3f;
  pcg.residClose = 1.0f;
  pcg.relaxFactor = 1.0f;
  pcg.polyBoundFlag = 1;
  pcg.dampFactor = 1.0f;
  keldran::testing::PcgWork pw;
  const auto t0 = Clock::now();
  for (std::int32_t it = 1; it <= pcg.MXITER; ++it) {
    p.hcof = start.hcof;
    p.rhs = start.rhs;
    std::int32_t converged = 0, inner = 0;
    if (keldran::pcgSolveCore(pcg, keldran::testing::pcgArrays(p, pw, pcg), it, converged, inner) !=
        keldran::PcgFailure::None)
      break;
    row.pcgInner += inner;
    if (converged)
      break;
  }
  row.pcgSecs = seconds(t0, Clock::now());
  row.pcgResidual = residual(start, p.head);
  return row;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sizes;
  for (int a = 1; a < argc; ++a)
    sizes.emplace_back(argv[a]);
  if (sizes.empty())
    sizes = {"4x16x16", "4x50x50", "4x158x158"};
  std::printf("%-10s %9s %6s %10s %10s %9s %11s %10s %6s %11s\n", "size", "cells", "band",
              "factor s", "solve s", "DE4 MiB", "residual", "PCG2 s", "inner", "residual");
  std::vector<Row> rows;
  for (const std::string& s : sizes) {
    int nl = 0, nr = 0, nc = 0;
    if (std::sscanf(s.c_str(), "%dx%dx%d", &nl, &nr, &nc) != 3 || nl < 1 || nr < 1 || nc < 2) {
      std::fprintf(stderr, "de4_bench: a size is LAYERSxROWSxCOLUMNS, not %s\n", s.c_str());
      return 1;
    }
    const Row r = runSize(nl, nr, nc);
    rows.push_back(r);
    std::printf("%-10s %9lld %6d %10.4f %10.5f %9.1f %11.3g %10.4f %6d %11.3g\n", s.c_str(),
                static_cast<long long>(r.cells), r.band, r.factorSecs, r.solveSecs, r.mib,
                r.residual, r.pcgSecs, r.pcgInner, r.pcgResidual);
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const double dn =
        std::log(static_cast<double>(rows[i].cells) / static_cast<double>(rows[i - 1].cells));
    const auto p = [&](double a, double b) {
      return a > 0 && b > 0 ? std::log(b / a) / dn : std::nan("");
    };
    std::printf(
        "growth %lld -> %lld cells: factor n^%.2f, solve n^%.2f, memory n^%.2f, PCG2 n^%.2f\n",
        static_cast<long long>(rows[i - 1].cells), static_cast<long long>(rows[i].cells),
        p(rows[i - 1].factorSecs, rows[i].factorSecs), p(rows[i - 1].solveSecs, rows[i].solveSecs),
        p(rows[i - 1].mib, rows[i].mib), p(rows[i - 1].pcgSecs, rows[i].pcgSecs));
  }
  return 0;
}
