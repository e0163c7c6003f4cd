// Times the solvers on steady heterogeneous confined aquifers of about 1e5, 1e6 and 4e6
// cells and compares the conjugate-gradient inner iteration with a memory-traffic bound.
//
// The model is the one the confined-aquifer deck generator writes: square 100 m cells,
// layers of log-normal transmissivity (ln T ~ N(ln 100, 1)), a vertical leakance of 1e-3
// between layers, fixed heads of 100 m on the first column and 0 m on the last, starting
// heads of 50 m; here it is steady, and the cell equations are built directly, as the
// block-centred flow package would build them (harmonic-mean conductances).
//
// Usage: solver_bench [LAYERSxROWSxCOLUMNS ...] [--all]
//   default sizes 4x158x158 4x500x500 4x1000x1000; the strongly implicit and slice solvers
//   run only up to 1e6 cells unless --all is given (they need thousands of iterations on
//   the largest grid);
//   --mic-only times the modified incomplete Cholesky alone (for profiling).
#include "bench/confined_model.hpp"
#include "solver/pcg.hpp"
#include "solver/sip.hpp"
#include "solver/sor.hpp"
#include "tests/solver/equations.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using keldran::PcgArrays;
using keldran::PcgFailure;
using keldran::PcgPackage;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The cell equations and heads, held as the solver tests hold them.
using Model = keldran::testing::Equations;

// --- Memory-traffic bound --------------------------------------------------------------

// One streaming pass that reads and writes once each the arrays a conjugate-gradient inner
// iteration must touch: three conductances, hcof, IBOUND, the residual, the four work
// vectors and the 64-bit heads. `one` and `zero` are read at run time so the pass cannot
// be optimized away.
double streamingPass(Model& m, std::vector<float>& v1, std::vector<float>& v2,
                     std::vector<float>& v3, std::vector<float>& v4, float one, std::int32_t zero,
                     double oneD) {
  const std::size_t n = static_cast<std::size_t>(m.cells());
  float* __restrict cr = m.cr.data();
  float* __restrict cc = m.cc.data();
  float* __restrict cv = m.cv.data();
  float* __restrict hc = m.hcof.data();
  float* __restrict r = m.rhs.data();
  std::int32_t* __restrict ib = m.ibound.data();
  double* __restrict h = m.head.data();
  float* __restrict a = v1.data();
  float* __restrict b = v2.data();
  float* __restrict c = v3.data();
  float* __restrict d = v4.data();
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    cr[i] *= one;
    cc[i] *= one;
    cv[i] *= one;
    hc[i] *= one;
    r[i] *= one;
    ib[i] ^= zero;
    a[i] *= one;
    b[i] *= one;
    c[i] *= one;
    d[i] *= one;
    h[i] *= oneD;
  }
  return seconds(t0, Clock::now());
}

// --- Solvers -----------------------------------------------------------------------------

struct Result {
  std::int32_t outer = 0;
  std::int64_t inner = 0;
  double secs = 0;
  bool converged = false;
};

Result runPcg(const Model& start, std::int32_t type) {
  Model m = start;
  PcgPackage pcg;
  pcg.MXITER = 100;
  pcg.innerIterMax = 50;
  pcg.precondType = type;
  pcg.headClose = 1e-3f;
  pcg.residClose = 1.0f;
  pcg.relaxFactor = 1.0f;
  pcg.polyBoundFlag = 1;
  pcg.dampFactor = 1.0f;
  keldran::testing::PcgWork work;
  const PcgArrays a = keldran::testing::pcgArrays(m, work, pcg);
  Result res;
  for (std::int32_t it = 1; it <= pcg.MXITER; ++it) {
    // What the formulate phase of a steady confined model leaves: no storage, no sources.
    std::fill(m.hcof.begin(), m.hcof.end(), 0.0f);
    std::fill(m.rhs.begin(), m.rhs.end(), 0.0f);
    std::int32_t converged = 0, inner = 0;
    const auto t0 = Clock::now();
    const PcgFailure f = keldran::pcgSolveCore(pcg, a, it, converged, inner);
    res.secs += seconds(t0, Clock::now());
    res.outer = it;
    res.inner += inner;
    if (f != PcgFailure::None)
      break;
    if (converged) {
      res.converged = true;
      break;
    }
  }
  return res;
}

Result runSor(const Model& start, std::int32_t maxPasses) {
  Model m = start;
  keldran::testing::SorWork work;
  const keldran::SorArrays a = keldran::testing::sorArrays(m, work);
  Result res;
  const auto t0 = Clock::now();
  for (std::int32_t it = 1; it <= maxPasses; ++it) {
    const keldran::SorPassResult r = keldran::sorPass(1.9f, a);
    res.outer = it;
    res.inner = it;
    if (std::fabs(r.bigChange) <= 1e-3f) {
      res.converged = true;
      break;
    }
  }
  res.secs = seconds(t0, Clock::now());
  return res;
}

Result runSip(const Model& start, std::int32_t maxIters) {
  Model m = start;
  const auto n = static_cast<std::size_t>(m.cells());
  std::vector<float> fc(n), fr(n), fl(n), sv(n), params(5);
  keldran::SipSystem s;
  s.eq = keldran::testing::cellEquations(m);
  s.factorCol = fc.data();
  s.factorRow = fr.data();
  s.factorLay = fl.data();
  s.sweepVec = sv.data();
  float average = 0.0f, minimum = 0.0f;
  keldran::sipSeedFromModel(s, average, minimum);
  keldran::sipParameters(average, params);
  Result res;
  const auto t0 = Clock::now();
  for (std::int32_t it = 1; it <= maxIters; ++it) {
    const keldran::SipIterationResult r =
        keldran::sipIterate(s, it, params[static_cast<std::size_t>((it - 1) % 5)], 1.0f);
    res.outer = it;
    res.inner = it;
    if (std::fabs(r.change) <= 1e-3f) {
      res.converged = true;
      break;
    }
  }
  res.secs = seconds(t0, Clock::now());
  return res;
}

void printRow(const char* name, std::int64_t cells, const Result& r) {
  std::printf(
      "  %-22s %6d %7lld %9.3f %10.2f %s\n", name, r.outer, static_cast<long long>(r.inner), r.secs,
      r.inner > 0 ? r.secs * 1e9 / static_cast<double>(cells) / static_cast<double>(r.inner) : 0.0,
      r.converged ? "" : "(not converged)");
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sizes;
  bool all = false, micOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all") == 0)
      all = true;
    else if (std::strcmp(argv[i], "--mic-only") == 0)
      micOnly = true;
    else
      sizes.emplace_back(argv[i]);
  }
  if (sizes.empty())
    sizes = {"4x158x158", "4x500x500", "4x1000x1000"};

  std::vector<double> cellsSeen, pcgTimes, polyTimes;
  // Run-time constants for the streaming pass.
  volatile float oneV = 1.0f;
  volatile std::int32_t zeroV = 0;
  volatile double oneDV = 1.0;

  for (const std::string& size : sizes) {
    int nl = 0, nr = 0, nc = 0;
    if (std::sscanf(size.c_str(), "%dx%dx%d", &nl, &nr, &nc) != 3 || nl < 1 || nr < 1 || nc < 3) {
      std::fprintf(stderr, "solver_bench: bad size %s (want LAYERSxROWSxCOLUMNS)\n", size.c_str());
      return 1;
    }
    const Model model = keldran::bench::confinedModel(nl, nr, nc);
    const std::int64_t cells = model.cells();
    std::printf("%s: %lld cells\n", size.c_str(), static_cast<long long>(cells));
    std::printf("  %-22s %6s %7s %9s %10s\n", "solver", "outer", "inner", "seconds", "ns/cell/it");

    // The machine is shared: the MIC solve is repeated, each time between streaming passes,
    // and each solve is set against the fastest pass next to it, so that both see the same
    // load. The median of those ratios is reported, with the fastest pass overall.
    Model copy = model;
    const auto n = static_cast<std::size_t>(cells);
    std::vector<float> v1(n, 1.0f), v2(n, 1.0f), v3(n, 1.0f), v4(n, 1.0f);
    const auto bestPass = [&] {
      double b = 1e30;
      for (int k = 0; k < 3; ++k)
        b = std::min(b, streamingPass(copy, v1, v2, v3, v4, oneV, zeroV, oneDV));
      return b;
    };
    double best = 1e30;
    Result mic;
    std::vector<double> ratios;
    for (int rep = 0; rep < 5; ++rep) {
      const double before = bestPass();
      const Result r = runPcg(model, 1);
      const double near = std::min(before, bestPass());
      best = std::min(best, near);
      ratios.push_back(r.secs / static_cast<double>(r.inner) / near);
      if (rep == 0 || r.secs < mic.secs)
        mic = r;
    }
    std::sort(ratios.begin(), ratios.end());
    printRow("PCG2 MIC (type 1)", cells, mic);
    const Result poly = micOnly ? Result{} : runPcg(model, 2);
    if (!micOnly)
      printRow("PCG2 polynomial (2)", cells, poly);
    if (!micOnly && (all || cells <= 1500000)) {
      printRow("SIP5 (5 params, seed)", cells, runSip(model, 5000));
      printRow("SOR5 (accel 1.9)", cells, runSor(model, 5000));
    }

    std::printf("  streaming pass %.3f ms (%.2f GB/s over %lld bytes read and written)\n",
                best * 1e3, 2.0 * 48.0 * static_cast<double>(cells) / best / 1e9,
                static_cast<long long>(96 * cells));
    std::printf("  PCG2 MIC time per inner iteration / streaming pass = %.2f (median of %zu; "
                "range %.2f to %.2f)\n",
                ratios[ratios.size() / 2], ratios.size(), ratios.front(), ratios.back());
    if (!micOnly)
      std::printf("  PCG2 polynomial time per inner iteration / streaming pass = %.2f\n",
                  poly.secs / static_cast<double>(poly.inner) / best);
    cellsSeen.push_back(static_cast<double>(cells));
    pcgTimes.push_back(mic.secs);
    polyTimes.push_back(poly.secs);
  }
  for (std::size_t s = 1; s < cellsSeen.size(); ++s) {
    const double growth = std::log(cellsSeen[s] / cellsSeen[s - 1]);
    std::printf("growth of total PCG2 solve time from %.0f to %.0f cells: MIC exponent %.2f",
                cellsSeen[s - 1], cellsSeen[s], std::log(pcgTimes[s] / pcgTimes[s - 1]) / growth);
    if (!micOnly)  // the polynomial preconditioner was not run
      std::printf(", polynomial exponent %.2f",
                  std::log(polyTimes[s] / polyTimes[s - 1]) / growth);
    std::printf("\n");
  }
  return 0;
}
