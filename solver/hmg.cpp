// Multigrid solver: each outer iteration forms the residual of the cell equations in 64 bits
// and solves for the head correction with multigrid-preconditioned conjugate gradients.
#include "solver/hmg.hpp"

#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"
#include "util/words.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace keldran {
namespace {

// The largest absolute value of a scan, signed, with its cell; the first cell wins a tie.
struct Largest {
  // Only a value strictly greater in size replaces the 0 held at the start, so cell stays -1 when
  // every offered value is 0 or none is offered. Offers of -3, 3 and 2 leave -3 with the cell of
  // the first.
  double value = 0.0;
  std::int32_t cell = -1;
  void offer(double v, std::size_t n) {
    if (std::fabs(v) > std::fabs(value)) {
      value = v;
      cell = static_cast<std::int32_t>(n);
    }
  }
};

// The words of one cell that the fingerprint of the equations takes in: the boundary value
// with condRow, condCol with condVert (0 past the last layer), and hcof.
struct CellWords {
  std::uint64_t a, b, c;
};

inline std::uint32_t bitsOf(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// `cv` is 0 for a cell of the last layer (it has no conductance below).
inline CellWords cellWords(std::int32_t ib, float cr, float cc, float cv, float hcof) {
  return {static_cast<std::uint32_t>(ib) | (static_cast<std::uint64_t>(bitsOf(cr)) << 32),
          bitsOf(cc) | (static_cast<std::uint64_t>(bitsOf(cv)) << 32), bitsOf(hcof)};
}

// A position-weighted sum of words (the second sum adds the first after every word), so
// that a changed word, or two words that trade places, change the result. Cheap enough to
// ride along the residual's pass over the cells.
struct Fingerprint {
  std::uint64_t s1 = 0x9E3779B97F4A7C15ull, s2 = 0;
  void take(const CellWords& w) {
    s1 += w.a;
    s2 += s1;
    s1 += w.b;
    s2 += s1;
    s1 += w.c;
    s2 += s1;
  }
  std::uint64_t value() const { return (s1 * 0xD6E8FEB86659FD93ull) ^ s2; }
};

// What the residual's pass over the cells finds besides the residual.
struct ResidualScan {
  Largest big;
  double sumOfSquares = 0.0;
  double storage = 0.0, conductance = 0.0; // sums of |hcof| and of conductances, variable cells
  Fingerprint fingerprint;
  Fingerprint iboundPrint;        // of the boundary array alone
  std::int32_t singularCell = -1; // the first cell whose equation has no term at all
  double storageRatio() const {
    return conductance > 0.0 ? storage / conductance : storage > 0.0 ? 1.0 : 0.0;
  }
};

// The residual of every variable-head cell's equation at the current heads, in 64 bits:
// RHS minus the flows from the neighbours (west, east, north, south, above, below, in that
// order) minus hcof times the head. Conductances toward inactive cells do not count. Every
// row is done by a loop made for which of its neighbour rows exist, so that the cells inside
// a row test nothing but the boundary array.
template <class Real> struct ResidualPass {
  std::size_t row, ls, vertCells;
  const std::int32_t* __restrict ib;
  const double* __restrict h;
  const float* __restrict cr;
  const float* __restrict cc;
  const float* __restrict cv;
  const float* __restrict hc;
  const float* __restrict rhs;
  Real* __restrict out;
  double sum = 0.0, storage = 0.0, conductance = 0.0;
  Fingerprint print;
  std::uint64_t ib1 = 0, ib2 = 0; // the same sums over the boundary array alone
  Largest big;
  std::int32_t singularCell = -1;

  ResidualPass(const CellEquations& eq, std::span<Real> res)
      : row(static_cast<std::size_t>(eq.numCols)),
        ls(static_cast<std::size_t>(eq.numRows) * static_cast<std::size_t>(eq.numCols)),
        vertCells(eq.condVert.size()), ib(eq.ibound.data()), h(eq.headNew.data()),
        cr(eq.condRow.data()), cc(eq.condCol.data()), cv(eq.condVert.data()), hc(eq.hcof.data()),
        rhs(eq.rhs.data()), out(res.data()) {}

  // One cell; false when its equation has no term at all.
  template <bool kNorth, bool kSouth, bool kAbove, bool kBelow>
  [[gnu::always_inline]] inline bool cell(std::size_t n, bool west, bool east) {
    print.take(cellWords(ib[n], cr[n], cc[n], n < vertCells ? cv[n] : 0.0f, hc[n]));
    ib1 += static_cast<std::uint32_t>(ib[n]);
    ib2 += ib1;
    if (ib[n] <= 0) {
      out[n] = Real(0);
      return true;
    }
    const double hn = h[n];
    double r = static_cast<double>(rhs[n]);
    double open = 0.0; // the sum of the conductances to open neighbours, as magnitudes
    const auto flow = [&](float c, std::size_t m) {
      const bool on = ib[m] != 0;
      const double term = static_cast<double>(c) * (h[m] - hn);
      r -= on ? term : 0.0;
      open += on ? std::fabs(static_cast<double>(c)) : 0.0;
    };
    if (west)
      flow(cr[n - 1], n - 1);
    if (east)
      flow(cr[n], n + 1);
    if constexpr (kNorth)
      flow(cc[n - row], n - row);
    if constexpr (kSouth)
      flow(cc[n], n + row);
    if constexpr (kAbove)
      flow(cv[n - ls], n - ls);
    if constexpr (kBelow)
      flow(cv[n], n + ls);
    if (hc[n] == 0.0f && open == 0.0) {
      singularCell = static_cast<std::int32_t>(n);
      return false;
    }
    r -= static_cast<double>(hc[n]) * hn;
    out[n] = static_cast<Real>(r);
    sum += r * r;
    storage += std::fabs(static_cast<double>(hc[n]));
    conductance += open;
    big.offer(r, n);
    return true;
  }

  template <bool kNorth, bool kSouth, bool kAbove, bool kBelow> bool cells(std::size_t first) {
    if (!cell<kNorth, kSouth, kAbove, kBelow>(first, false, row > 1))
      return false;
    const std::size_t last = first + row - 1;
    for (std::size_t n = first + 1; n < last; ++n)
      if (!cell<kNorth, kSouth, kAbove, kBelow>(n, true, true))
        return false;
    return row == 1 || cell<kNorth, kSouth, kAbove, kBelow>(last, true, false);
  }

  bool rowAt(std::size_t first, bool north, bool south, bool above, bool below) {
    switch ((north ? 8 : 0) | (south ? 4 : 0) | (above ? 2 : 0) | (below ? 1 : 0)) {
    case 0:
      return cells<false, false, false, false>(first);
    case 1:
      return cells<false, false, false, true>(first);
    case 2:
      return cells<false, false, true, false>(first);
    case 3:
      return cells<false, false, true, true>(first);
    case 4:
      return cells<false, true, false, false>(first);
    case 5:
      return cells<false, true, false, true>(first);
    case 6:
      return cells<false, true, true, false>(first);
    case 7:
      return cells<false, true, true, true>(first);
    case 8:
      return cells<true, false, false, false>(first);
    case 9:
      return cells<true, false, false, true>(first);
    case 10:
      return cells<true, false, true, false>(first);
    case 11:
      return cells<true, false, true, true>(first);
    case 12:
      return cells<true, true, false, false>(first);
    case 13:
      return cells<true, true, false, true>(first);
    case 14:
      return cells<true, true, true, false>(first);
    default:
      return cells<true, true, true, true>(first);
    }
  }
};

template <class Real>
[[gnu::noinline]] ResidualScan formResidual(const CellEquations& eq, std::span<Real> res) {
  ResidualPass<Real> pass(eq, res);
  ResidualScan scan;
  const std::int32_t nl = eq.numLayers, nr = eq.numRows;
  std::size_t first = 0;
  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int32_t i = 0; i < nr; ++i, first += pass.row) {
      const bool north = i > 0, south = i + 1 < nr, above = k > 0, below = k + 1 < nl;
      if (!pass.rowAt(first, north, south, above, below)) {
        scan.singularCell = pass.singularCell;
        return scan;
      }
    }
  scan.big = pass.big;
  scan.sumOfSquares = pass.sum;
  scan.storage = pass.storage;
  scan.conductance = pass.conductance;
  scan.fingerprint = pass.print;
  scan.iboundPrint.s1 = pass.ib1;
  scan.iboundPrint.s2 = pass.ib2;
  return scan;
}

// The correction equations applied to x and y (0 away from the variable-head cells; y may
// be null): for each variable-head cell, the sum over its open neighbours of
// C (x(m) - x(n)) plus hcof x(n), the operator whose solution the residual asks for.
// `cell(n, Ax, Ay)` gets each result (Ay 0 without y).
template <class Cell>
void applyEquations(const CellEquations& eq, const float* x, const float* y, Cell&& cell) {
  const std::int32_t nl = eq.numLayers, nr = eq.numRows, nc = eq.numCols;
  const std::size_t row = static_cast<std::size_t>(nc);
  const std::size_t ls = static_cast<std::size_t>(nr) * row;
  const std::int32_t* ib = eq.ibound.data();
  const float* cr = eq.condRow.data();
  const float* cc = eq.condCol.data();
  const float* cv = eq.condVert.data();
  std::size_t n = 0;
  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j, ++n) {
        if (ib[n] <= 0)
          continue;
        const double xn = static_cast<double>(x[n]);
        const double yn = y != nullptr ? static_cast<double>(y[n]) : 0.0;
        const double hc = static_cast<double>(eq.hcof[n]);
        double qx = hc * xn, qy = hc * yn;
        const auto flow = [&](float c, std::size_t m) {
          if (ib[m] == 0)
            return;
          const bool variable = ib[m] > 0;
          const double xm = variable ? static_cast<double>(x[m]) : 0.0;
          qx += static_cast<double>(c) * (xm - xn);
          if (y != nullptr) {
            const double ym = variable ? static_cast<double>(y[m]) : 0.0;
            qy += static_cast<double>(c) * (ym - yn);
          }
        };
        if (j > 0)
          flow(cr[n - 1], n - 1);
        if (j < nc - 1)
          flow(cr[n], n + 1);
        if (i > 0)
          flow(cc[n - row], n - row);
        if (i < nr - 1)
          flow(cc[n], n + row);
        if (k > 0)
          flow(cv[n - ls], n - ls);
        if (k < nl - 1)
          flow(cv[n], n + ls);
        cell(n, qx, qy);
      }
}

// The start guess of a time step: the combination s1 x + s2 y of the last step's change x
// and the one before it y (when there is one) that minimizes the energy norm of the error
// left, taken out of the residual: r - A (s1 x + s2 y), with A the operator above. The
// lengths solve the 2 x 2 system (x.Ax x.Ay; x.Ay y.Ay) s = (x.r, y.r); when the two
// changes are nearly parallel, x alone is taken. Both 0 when x is no use (zero, or the
// equations are not definite along it). The residual's largest value and sum of squares
// are found again.
struct StartGuess {
  double x = 0.0, y = 0.0;
  bool taken() const { return x != 0.0 || y != 0.0; }
};

template <class Real>
StartGuess takeStartGuess(const CellEquations& eq, const std::vector<float>& x,
                          const std::vector<float>* y, std::span<Real> res, Largest& big,
                          double& sumOfSquares) {
  const float* yp = y != nullptr ? y->data() : nullptr;
  double xr = 0.0, yr = 0.0, xAx = 0.0, xAy = 0.0, yAy = 0.0;
  applyEquations(eq, x.data(), yp, [&](std::size_t n, double qx, double qy) {
    const double xn = static_cast<double>(x[n]);
    const double yn = yp != nullptr ? static_cast<double>(yp[n]) : 0.0;
    const double rn = static_cast<double>(res[n]);
    xr += xn * rn;
    yr += yn * rn;
    xAx += xn * qx;
    xAy += xn * qy;
    yAy += yn * qy;
  });
  StartGuess s;
  const double det = xAx * yAy - xAy * xAy;
  if (yp != nullptr && xAx < 0.0 && yAy < 0.0 && det > 1e-6 * xAx * yAy) {
    s.x = (xr * yAy - yr * xAy) / det;
    s.y = (xAx * yr - xAy * xr) / det;
  } else if (xAx < 0.0) {
    s.x = xr / xAx;
  }
  if (!std::isfinite(s.x) || !std::isfinite(s.y) || !s.taken())
    return {};
  // Cells that are not variable-head keep their residual of 0.
  big = Largest{};
  double sum = 0.0;
  applyEquations(eq, x.data(), yp, [&](std::size_t n, double qx, double qy) {
    const double r = static_cast<double>(res[n]) - (s.x * qx + s.y * qy);
    res[n] = static_cast<Real>(r);
    sum += r * r;
    big.offer(r, n);
  });
  sumOfSquares = sum;
  return s;
}

// Adds the correction (and the start guess, when the call took one: `guess` times the
// step's change and the one before) to the heads of the variable-head cells (it is 0 at
// every other cell), clears it for the next call and, when `change` is given, adds the
// call's change to the step's (`first`: the step's first call, which starts it, the last
// step's change moving to `before`); returns the largest change, the first cell winning a
// tie. The largest is searched block by block: only a block whose largest magnitude beats
// the one found so far is scanned cell by cell.
[[gnu::noinline]] Largest applyCorrection(const CellEquations& eq, std::span<double> correction,
                                          StartGuess guess, std::vector<float>* change,
                                          std::vector<float>* before, bool first) {
  constexpr std::size_t kBlock = 1024;
  Largest most;
  const std::int32_t* __restrict ib = eq.ibound.data();
  double* __restrict h = eq.headNew.data();
  double* __restrict d = correction.data();
  float* __restrict step = change != nullptr ? change->data() : nullptr;
  float* __restrict older = before != nullptr ? before->data() : nullptr;
  const std::size_t n = correction.size();
  for (std::size_t b = 0; b < n; b += kBlock) {
    const std::size_t e = std::min(n, b + kBlock);
    if (guess.x != 0.0)
      for (std::size_t c = b; c < e; ++c)
        d[c] = ib[c] > 0 ? d[c] + guess.x * static_cast<double>(step[c]) : 0.0;
    if (guess.y != 0.0)
      for (std::size_t c = b; c < e; ++c)
        d[c] = ib[c] > 0 ? d[c] + guess.y * static_cast<double>(older[c]) : 0.0;
    double largest = 0.0;
    for (std::size_t c = b; c < e; ++c)
      largest = std::max(largest, std::fabs(d[c]));
    if (largest > std::fabs(most.value))
      for (std::size_t c = b; c < e; ++c)
        if (ib[c] > 0)
          most.offer(d[c], c);
    if (step != nullptr) {
      if (first) {
        if (older != nullptr)
          std::copy(step + b, step + e, older + b);
        for (std::size_t c = b; c < e; ++c)
          step[c] = ib[c] > 0 ? static_cast<float>(d[c]) : 0.0f;
      } else {
        for (std::size_t c = b; c < e; ++c)
          step[c] = ib[c] > 0 ? step[c] + static_cast<float>(d[c]) : 0.0f;
      }
    }
    for (std::size_t c = b; c < e; ++c) {
      h[c] = ib[c] > 0 ? h[c] + d[c] : h[c];
      d[c] = 0.0;
    }
  }
  return most;
}

const char* methodText(HmgMethod method) {
  switch (method) {
  case HmgMethod::Pfmg:
    return "PFMG-PCG (CONJUGATE GRADIENTS, STRUCTURED MULTIGRID)";
  case HmgMethod::Amg:
    return "BOOMERAMG-PCG (CONJUGATE GRADIENTS, ALGEBRAIC MULTIGRID)";
  case HmgMethod::Adaptive:
    return "ADAPTIVE (CONJUGATE GRADIENTS; PER TIME STEP STRUCTURED MULTIGRID OR MODIFIED INCOMPLETE CHOLESKY, WHICHEVER MEASURED FASTER)";
  }
  unreachable("every method has a text");
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A kept multigrid hierarchy preconditions well enough while it needs at most this many
// times the inner iterations per tenfold fall of the residual that a fresh one needed.
constexpr double kKeepSlack = 1.5;
// The steps a slower preconditioner waits before it is tried again, times how many times
// slower it was; the wait doubles each time a trial confirms it is slower, up to the
// longest.
constexpr std::int64_t kFirstRetry = 16;
constexpr std::int64_t kLongestRetry = 128;
// Before multigrid has been measured, what it would cost at best, for the decision to try
// it at all: one of its iterations costs at least this many incomplete-Cholesky iterations
// on one process, spread over the ranks, and a time step takes at least this many of them
// (a full solve and the closing cycle), and at least this many a call (one iteration, and
// a hierarchy to set up or carry over when the equations change from call to call).
constexpr double kMgIterationCost = 3.0;
constexpr double kMgFewestIterations = 8.0;
constexpr double kMgFewestPerCall = 3.0;

std::size_t costIndex(HmgStepMethod m) {
  return static_cast<std::size_t>(m);
}

HmgStepMethod otherMethod(HmgStepMethod m) {
  return m == HmgStepMethod::Mic ? HmgStepMethod::Multigrid : HmgStepMethod::Mic;
}

bool isTrial(const std::string& reason) {
  return reason == "FIRST TRIAL" || reason.rfind("TRIED AGAIN", 0) == 0;
}

// The end of a time step: what its preconditioner cost, and whether a trial of the slower
// one confirmed it (it waits longer before the next) or overturned the choice.
void recordStepCost(HmgPackage& hmg, bool retried) {
  HmgStepCost& mine = hmg.costs[costIndex(hmg.stepMethod)];
  HmgStepCost& other = hmg.costs[1 - costIndex(hmg.stepMethod)];
  mine.seconds = hmg.stepSeconds;
  mine.first =
      hmg.stepCalls <= 1 ? hmg.stepSeconds : std::min(hmg.stepFirstSeconds, hmg.stepSeconds);
  mine.iterations = hmg.stepIterations;
  mine.calls = hmg.stepCalls;
  mine.step = hmg.stepCount;
  if (!retried || other.seconds < 0.0)
    return;
  const std::int32_t calls = std::max(mine.calls, 1);
  if (hmgStepCostOf(mine, other, calls) < hmgStepCostOf(other, mine, calls))
    other.retryAfter = kFirstRetry;
  else
    mine.retryAfter = std::min(2 * mine.retryAfter, kLongestRetry);
}

void dropMicVectors(HmgPackage& hmg) {
  for (std::vector<float>* v :
       {&hmg.micResid, &hmg.micWork, &hmg.micPrecond, &hmg.micSearch, &hmg.micPivots})
    std::vector<float>().swap(*v);
  hmg.micPivotsValid = false;
}

// How strongly storage holds the equations: the sum of |hcof| over the sum of the
// conductances to open neighbours, over the variable-head cells.
double storageRatioOf(const CellEquations& eq) {
  const std::int32_t nl = eq.numLayers, nr = eq.numRows, nc = eq.numCols;
  const std::size_t row = static_cast<std::size_t>(nc);
  const std::size_t ls = static_cast<std::size_t>(nr) * row;
  double storage = 0.0, conductance = 0.0;
  std::size_t n = 0;
  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j, ++n) {
        if (eq.ibound[n] <= 0)
          continue;
        const auto open = [&](float c, std::size_t m) {
          return eq.ibound[m] != 0 ? static_cast<double>(c) : 0.0;
        };
        storage += std::fabs(static_cast<double>(eq.hcof[n]));
        if (j > 0)
          conductance += open(eq.condRow[n - 1], n - 1);
        if (j < nc - 1)
          conductance += open(eq.condRow[n], n + 1);
        if (i > 0)
          conductance += open(eq.condCol[n - row], n - row);
        if (i < nr - 1)
          conductance += open(eq.condCol[n], n + row);
        if (k > 0)
          conductance += open(eq.condVert[n - ls], n - ls);
        if (k < nl - 1)
          conductance += open(eq.condVert[n], n + ls);
      }
  return conductance > 0.0 ? storage / conductance : storage > 0.0 ? 1.0 : 0.0;
}

// The start of a time step: the last step's record, and this step's preconditioner.
void beginStep(HmgPackage& hmg, const CellEquations& eq) {
  const bool retried = hmg.stepReason.rfind("TRIED AGAIN", 0) == 0;
  if (hmg.stepCount >= 1 && hmg.method == HmgMethod::Adaptive && !hmg.trialStopped)
    recordStepCost(hmg, retried);
  hmg.trialStopped = false;
  if (hmg.stepCount >= 1)
    hmg.lastStepCalls = std::max(hmg.stepCalls, 1);
  hmg.stepCount += 1;
  hmg.stepSeconds = 0.0;
  hmg.stepFirstSeconds = 0.0;
  hmg.stepIterations = 0;
  hmg.stepCalls = 0;
  hmg.nonlinear = hmg.changedInStep;
  hmg.changedInStep = false;
  const HmgStepCost& mg = hmg.costs[costIndex(HmgStepMethod::Multigrid)];
  const HmgStepCost& mic = hmg.costs[costIndex(HmgStepMethod::Mic)];
  const double ranks = static_cast<double>(hmgRankCount());
  HmgStepMethod choice = HmgStepMethod::Multigrid;
  if (hmg.method != HmgMethod::Adaptive) {
    hmg.stepReason.clear();
  } else if (!hmg.micUsable) {
    hmg.stepReason = "INCOMPLETE CHOLESKY CANNOT FACTOR THE MATRIX";
  } else if (mg.seconds < 0.0 && mic.seconds < 0.0) {
    // Nothing measured yet: storage decides. The more of each equation storage holds, the
    // fewer iterations incomplete Cholesky needs, while multigrid needs about as many with
    // storage as without.
    hmg.storageRatio = storageRatioOf(eq);
    const double enough = ranks > 1.0 ? kHmgStorageForMicOnRanks : kHmgStorageForMic;
    choice = hmg.storageRatio >= enough ? HmgStepMethod::Mic : HmgStepMethod::Multigrid;
    hmg.stepReason = formatRecord("('FIRST TIME STEP, STORAGE',1P,E9.2,' OF THE CONDUCTANCES')",
                                  hmg.storageRatio);
  } else if (mg.seconds < 0.0) {
    // Multigrid is tried only if it could be faster at its best.
    const double perIteration = mic.seconds / std::max(mic.iterations, 1);
    const double iterations = std::max(kMgFewestIterations, kMgFewestPerCall * mic.calls);
    const double best = kMgIterationCost * iterations * perIteration / ranks;
    if (best < mic.seconds) {
      hmg.stepReason = "FIRST TRIAL";
    } else {
      choice = HmgStepMethod::Mic;
      hmg.stepReason = formatRecord("('MULTIGRID WOULD TAKE AT LEAST',1P,E10.3,' S')", best);
    }
  } else if (mic.seconds < 0.0) {
    // A trial of incomplete Cholesky stops once it has cost what multigrid's step did.
    choice = HmgStepMethod::Mic;
    hmg.stepReason = "FIRST TRIAL";
  } else {
    const std::int32_t calls = hmg.lastStepCalls;
    const double micCost = hmgStepCostOf(mic, mg, calls), mgCost = hmgStepCostOf(mg, mic, calls);
    const HmgStepMethod faster = micCost < mgCost ? HmgStepMethod::Mic : HmgStepMethod::Multigrid;
    const HmgStepMethod slower = otherMethod(faster);
    // A trial costs what the slower one loses, so the wait grows with how much slower it
    // was.
    const HmgStepCost& waiting = hmg.costs[costIndex(slower)];
    const double ratio = std::max(micCost, mgCost) / std::max(std::min(micCost, mgCost), 1e-12);
    const auto wait = static_cast<std::int64_t>(
        std::min(static_cast<double>(kLongestRetry),
                 std::ceil(static_cast<double>(waiting.retryAfter) * std::max(1.0, ratio))));
    if (hmg.stepCount - waiting.step >= wait) {
      choice = slower;
      hmg.stepReason =
          "TRIED AGAIN AFTER " + std::to_string(hmg.stepCount - waiting.step) + " STEPS";
    } else {
      choice = faster;
      hmg.stepReason = "FASTER ON ITS LAST STEP";
    }
  }
  hmg.stepMethod = choice;
  if (choice == HmgStepMethod::Multigrid)
    dropMicVectors(hmg);
}

// Within a step that tries a preconditioner: once its calls have cost more than as many
// calls of the other one did on its last step, the trial has shown it is slower, and the
// rest of the step goes to the other one. The trial's cost so far (or `estimate`, what its
// calls would have cost, when the trial was stopped within a call) is recorded as its cost.
void stopLosingTrial(HmgPackage& hmg, double estimate = 0.0) {
  const HmgStepMethod other = otherMethod(hmg.stepMethod);
  const HmgStepCost& faster = hmg.costs[costIndex(other)];
  if (!isTrial(hmg.stepReason) || faster.seconds < 0.0 ||
      hmg.stepSeconds <= hmgStepCostOf(faster, hmg.costs[costIndex(hmg.stepMethod)], hmg.stepCalls))
    return;
  const double spent = hmg.stepSeconds;
  hmg.stepSeconds = std::max(spent, estimate);
  recordStepCost(hmg, hmg.stepReason != "FIRST TRIAL");
  hmg.stepSeconds = spent;
  hmg.trialStopped = true;
  hmg.stepReason = std::string("TRIAL OF ") +
                   (hmg.stepMethod == HmgStepMethod::Mic ? "INCOMPLETE CHOLESKY" : "MULTIGRID") +
                   " STOPPED AS SLOWER (" + hmg.stepReason + ")";
  hmg.stepMethod = other;
  if (other == HmgStepMethod::Multigrid)
    dropMicVectors(hmg);
}

// How a solve with incomplete Cholesky ended.
struct MicOutcome {
  bool factored = true;      // false: the matrix cannot be factored
  bool outOfTime = false;    // stopped at its time limit before its closure
  double fractionDone = 1.0; // of the way in orders of magnitude of the residual, when stopped
};

// The correction by conjugate gradients with modified incomplete Cholesky, through the
// conjugate-gradient solver's own kernels: the residual in 32 bits (`hmg.micResid`, formed
// by the caller), the correction in `hmg.delta`. With `maxIterations` 0 a single preconditioned
// step (the estimate of the change left once the equations are met); otherwise until the largest
// residual is at most `residTarget` and the largest step at most the head closure, or until
// `seconds` have passed. `residualAfter` is the largest residual the iterations leave. The pivots
// of an earlier call are used again while the equations are those they were factored from.
MicOutcome micSolve(HmgPackage& hmg, const CellEquations& eq, std::int32_t maxIterations,
                    float residTarget, double startResidual, double seconds,
                    std::int32_t& iterations, double& residualAfter) {
  const Clock::time_point start = Clock::now();
  // The correction is 0 here: applyCorrection cleared it after the last call.
  PcgArrays a;
  a.eq = eq;
  a.eq.rhs = hmg.micResid;
  a.eq.headNew = hmg.delta;
  a.pcgWork = hmg.micWork;
  a.precondResid = hmg.micPrecond;
  a.searchDir = hmg.micSearch;
  a.cholDiag = hmg.micPivots;
  PcgPackage& mic = hmg.mic;
  mic.MXITER = 2; // several calls: the inner loop ends on its own closure
  mic.innerIterMax = std::max(maxIterations, 1);
  mic.precondType = 1;
  mic.relaxFactor = 1.0f;
  mic.dampFactor = 1.0f;
  mic.headClose = hmg.headClose;
  mic.residClose = residTarget;
  mic.innerIterTotal = 0;
  // Within a nonlinear step the pivots of an earlier call also serve while the boundary
  // array is the same: factored from nearly the same matrix, they still give a definite
  // preconditioner, and each call asks only a tenfold fall of the residual.
  const bool keep = hmg.micPivotsValid && (hmg.micPivotsFingerprint == hmg.fingerprint ||
                                           (hmg.nonlinear && hmg.micPivotsStep == hmg.stepCount &&
                                            hmg.micPivotsIbound == hmg.iboundPrint));
  pcgBeginCorrection(mic, a, keep);
  MicOutcome outcome;
  iterations = 0;
  for (std::int32_t m = 1;; ++m) {
    std::int32_t closed = 0;
    bool done = false;
    if (pcgInnerIteration(mic, a, m, closed, done) != PcgFailure::None) {
      hmg.micPivotsValid = false;
      outcome.factored = false;
      return outcome;
    }
    if (m == 1 && !keep) {
      hmg.micPivotsValid = true;
      hmg.micPivotsFingerprint = hmg.fingerprint;
      hmg.micPivotsIbound = hmg.iboundPrint;
      hmg.micPivotsStep = hmg.stepCount;
    }
    iterations = m;
    residualAfter = std::fabs(static_cast<double>(mic.bigResid));
    if (done)
      return outcome;
    if (secondsSince(start) > seconds) {
      outcome.outOfTime = true;
      const double wanted = std::log(startResidual / static_cast<double>(residTarget));
      const double made = std::log(startResidual / std::max(residualAfter, 1e-300));
      outcome.fractionDone = wanted > 0.0 ? std::clamp(made / wanted, 0.05, 1.0) : 1.0;
      return outcome;
    }
  }
}

// The correction by multigrid, with the hierarchy kept across a changed matrix while it
// preconditions nearly as well as a fresh one. The engine, and with it MPI and hypre, is
// made for the first multigrid solve of the run.
HmgSolveResult multigridSolve(HmgPackage& hmg, const CellEquations& eq, std::int32_t maxIterations,
                              double reduction) {
  if (!hmg.engine) {
    hmg.engine = hmgEngine(hmg.method);
    assert(hmg.engine && "the allocate phase stops a program built without hypre");
    hmgPrepare(*hmg.engine, eq.numLayers, eq.numRows, eq.numCols);
  }
  HmgMatrixUse use;
  use.fingerprint = hmg.fingerprint;
  use.keepHierarchy = hmg.method != HmgMethod::Amg && hmg.freshRate > 0.0 &&
                      hmg.keptRate <= kKeepSlack * hmg.freshRate;
  // The adaptive method's own iteration ends once the largest residual, not only its
  // 2-norm, leaves the next call the equations met.
  use.ownIteration = hmg.method == HmgMethod::Adaptive;
  use.largestResidual = 0.5 * static_cast<double>(hmg.residClose);
  const HmgSolveResult solved =
      hmgSolveCorrection(*hmg.engine, eq, hmg.residual, hmg.delta, maxIterations, reduction, use);
  if (maxIterations > 0 && solved.achieved > 0.0 && solved.achieved < 1.0) {
    const double rate = solved.iterations / std::max(0.5, -std::log10(solved.achieved));
    if (solved.setUp) {
      hmg.freshRate = rate;
      hmg.keptRate = 0.0;
    } else if (hmg.fingerprint != hmg.setupFingerprint) {
      hmg.keptRate = std::max(hmg.keptRate, rate);
    }
  } else if (solved.setUp) {
    hmg.keptRate = 0.0;
  }
  if (solved.setUp)
    hmg.setupFingerprint = hmg.fingerprint;
  return solved;
}

// Names the input line of a bad value and stops.
[[noreturn]] void stopOnInput(Units& units, int listUnit, int inUnit) {
  units.beginStopMessage(1); // the message of one line its caller wrote
  units.writeLine(listUnit, " HMG INPUT: " + units.describe(inUnit));
  stopRun(kExitError);
}

// The next record of the input file as a word cursor; the end of the file stops the run.
WordCursor readRecordLine(Units& units, int in, int out, std::int32_t record) {
  std::string text;
  if (!units.readLine(in, text)) {
    writeRecord(units, out, "(1X,'HMG: THE INPUT FILE ENDS BEFORE RECORD',I2)", record);
    stopOnInput(units, out, in);
  }
  return WordCursor(units, lineBuffer(text), in, out, text.size());
}

// Accepts any integer, including zero and negative ones; the callers check the range or substitute
// a default. A word that is not an integer is quoted in the listing and stops the run.
std::int32_t readLimit(Units& units, WordCursor& words, int out, const char* name) {
  std::int32_t value = 0;
  if (!words.tryInteger(value)) {
    writeRecord(units, out, "(1X,'HMG: ',A,' MUST BE AN INTEGER, NOT \"',A,'\"')", name,
                words.lastWord());
    stopOnInput(units, out, words.inUnit());
  }
  return value;
}

float readClosure(Units& units, WordCursor& words, int out, const char* name) {
  float value = 0.0f;
  if (!words.tryReal(value)) {
    writeRecord(units, out, "(1X,'HMG: ',A,' MUST BE A NUMBER, NOT \"',A,'\"')", name,
                words.lastWord());
    stopOnInput(units, out, words.inUnit());
  }
  // The negated comparison also turns away a NaN, which a test for value <= 0 would let through.
  if (!(value > 0.0f)) {
    // A closure of 0 can never be met: every time step would run to MXITER and fail.
    writeRecord(units, out,
                "(1X,'HMG: THE CLOSURE CRITERION ',A,' IS',G12.4,'; IT MUST BE ABOVE 0')", name,
                value);
    stopOnInput(units, out, words.inUnit());
  }
  return value;
}

// Writes entry (0-based) of a log holding three numbers per call. On layers of 3 rows by 4
// columns, flat cell 17 gives layer 17 / 12 + 1 = 2, row 5 / 4 + 1 = 2 and column 17 % 4 + 1 = 2.
// A cell of -1 is logged as 0, 0, 0.
void logCell(IntView log, std::size_t entry, std::int32_t cell, const CellEquations& eq) {
  const std::int64_t ls = eq.layerCells();
  const bool found = cell >= 0;
  log[3 * entry] = found ? static_cast<std::int32_t>(cell / ls) + 1 : 0;
  log[3 * entry + 1] = found ? static_cast<std::int32_t>((cell % ls) / eq.numCols) + 1 : 0;
  log[3 * entry + 2] = found ? cell % eq.numCols + 1 : 0;
}

// The history of the step: per call its inner iterations, the largest head change and the
// largest residual with their cells.
void printHistory(HmgPackage& hmg, const Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  // These view lengths must match the reservations made in hmgAllocate: one number per call, or
  // three for a cell.
  const RealView changes = X.realView(hmg.locHeadChangeLog, hmg.MXITER);
  const IntView changeCells = X.intView(hmg.locHeadChangeCellLog, 3 * hmg.MXITER);
  const RealView resids = X.realView(hmg.locResidLog, hmg.MXITER);
  const IntView residCells = X.intView(hmg.locResidCellLog, 3 * hmg.MXITER);
  const IntView inner = X.intView(hmg.locInnerLog, hmg.MXITER);
  writeRecord(
      units, out,
      "('0','MAXIMUM HEAD CHANGE AND RESIDUAL FOR EACH CALL:'/'0','  CALL  INNER    HEAD CHANGE LAYER,ROW,COL       RESIDUAL LAYER,ROW,COL'/1X,72('-',))");
  // Only the first iterIndex entries belong to this time step; those beyond may still hold an
  // earlier, longer step's values, since hmgSolve overwrites the logs from the start at each step.
  for (std::int32_t t = 0; t < model.iterIndex; ++t) {
    const auto u = static_cast<std::size_t>(t);
    writeRecord(units, out,
                "(1X,I6,I7,G15.4,' (',I3,',',I3,',',I3,')',G15.4,' (',I3,',',I3,',',I3,')')", t + 1,
                inner[u], changes[u], changeCells[3 * u], changeCells[3 * u + 1],
                changeCells[3 * u + 2], resids[u], residCells[3 * u], residCells[3 * u + 1],
                residCells[3 * u + 2]);
  }
  writeRecord(units, out, "('0')");
}

void report(HmgPackage& hmg, const Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  if (hmg.printMode > 1)
    return;
  if (model.stepIndex == 1)
    writeRecord(units, out, "('0')");
  writeRecord(
      units, out,
      "(1X,I5,' CALLS TO HMG ROUTINE FOR TIME STEP',I4,' IN STRESS PERIOD',I3/1X,I5,' TOTAL ITERATIONS')",
      model.iterIndex, model.stepIndex, model.periodIndex, hmg.innerIterTotal);
  if (hmg.method == HmgMethod::Adaptive)
    for (const std::string& line : hmgChoiceLines(hmg))
      units.writeLine(out, line);
  if (hmg.printMode == 1)
    return;
  if (model.converged == 0 || model.stepIndex == model.numSteps ||
      model.stepIndex % hmg.printInterval == 0)
    printHistory(hmg, model, X, units);
}

} // namespace

double hmgStepCostOf(const HmgStepCost& c, const HmgStepCost& other, std::int32_t calls) {
  if (calls <= 0)
    return 0.0;
  double further = c.first;
  if (c.calls > 1)
    further = (c.seconds - c.first) / static_cast<double>(c.calls - 1);
  else if (other.calls > 1 && other.first > 0.0)
    further = c.first * (other.seconds - other.first) /
              (other.first * static_cast<double>(other.calls - 1));
  return c.first + further * static_cast<double>(calls - 1);
}

std::uint64_t hmgFingerprint(const CellEquations& eq) {
  Fingerprint print;
  for (std::size_t n = 0; n < eq.ibound.size(); ++n)
    print.take(cellWords(eq.ibound[n], eq.condRow[n], eq.condCol[n],
                         n < eq.condVert.size() ? eq.condVert[n] : 0.0f, eq.hcof[n]));
  return print.value();
}

HmgCallOutcome hmgOuterIteration(HmgPackage& hmg, const CellEquations& eq, std::int32_t iterIndex,
                                 std::int32_t& converged) {
  const Clock::time_point start = Clock::now();
  HmgCallOutcome outcome;
  converged = 0;
  if (iterIndex == 1)
    beginStep(hmg, eq);
  else if (hmg.method == HmgMethod::Adaptive && !hmg.trialStopped)
    stopLosingTrial(hmg);
  const bool adaptive = hmg.method == HmgMethod::Adaptive;
  const std::size_t n = eq.ibound.size();
  hmg.delta.resize(n);
  // The incomplete Cholesky kernels take the residual in 32 bits, multigrid in 64.
  const bool mic = hmg.stepMethod == HmgStepMethod::Mic;
  if (mic) {
    for (std::vector<float>* v :
         {&hmg.micResid, &hmg.micWork, &hmg.micPrecond, &hmg.micSearch, &hmg.micPivots})
      v->resize(n);
    std::vector<double>().swap(hmg.residual);
  } else {
    hmg.residual.resize(n);
  }
  ResidualScan scan = mic ? formResidual<float>(eq, std::span<float>(hmg.micResid))
                          : formResidual<double>(eq, std::span<double>(hmg.residual));
  if (scan.singularCell >= 0) {
    outcome.singularCell = scan.singularCell;
    return outcome;
  }
  const Largest resid = scan.big;
  hmg.bigResid = static_cast<float>(resid.value);
  hmg.bigResidCell = resid.cell;
  hmg.storageRatio = scan.storageRatio();
  const std::uint64_t fingerprint = scan.fingerprint.value();
  if (iterIndex > 1 && hmg.haveFingerprint && fingerprint != hmg.fingerprint) {
    hmg.changedInStep = true;
    hmg.nonlinear = true;
  }
  hmg.fingerprint = fingerprint;
  hmg.iboundPrint = scan.iboundPrint.value();
  hmg.haveFingerprint = true;

  // A time step with storage keeps its change of heads, and the one before, for the next
  // step's start guess.
  if (iterIndex == 1) {
    hmg.haveOlderChange = hmg.haveStepChange && hmg.summingStep;
    hmg.haveStepChange = hmg.summingStep;
    hmg.summingStep = adaptive && scan.storage > 0.0;
    if (hmg.summingStep) {
      hmg.stepChange.resize(n);
      hmg.olderChange.resize(n);
    } else {
      std::vector<float>().swap(hmg.stepChange);
      std::vector<float>().swap(hmg.olderChange);
    }
  }

  // A full solve goes on until the 2-norm of the residual, which bounds every cell's
  // residual, is half the closure: the next call then finds the equations met. Once they
  // are, one multigrid cycle measures how far the heads still are from their solution; a
  // full solve would only polish them further. A nonlinear step asks less of each call.
  const bool residualMet = std::fabs(resid.value) <= static_cast<double>(hmg.residClose);
  Largest working = resid;
  double sumOfSquares = scan.sumOfSquares;
  StartGuess guess;
  if (iterIndex == 1 && hmg.haveStepChange && !residualMet && hmg.stepChange.size() == n) {
    const std::vector<float>* older = hmg.haveOlderChange ? &hmg.olderChange : nullptr;
    guess = mic ? takeStartGuess<float>(eq, hmg.stepChange, older, std::span<float>(hmg.micResid),
                                        working, sumOfSquares)
                : takeStartGuess<double>(eq, hmg.stepChange, older, std::span<double>(hmg.residual),
                                         working, sumOfSquares);
  }
  const double largest = hmg.nonlinear ? kHmgNonlinearReduction : kHmgLargestReduction;
  double norm = std::sqrt(sumOfSquares);
  const auto reductionFor = [&](double size) {
    return size > 0.0 ? std::clamp(0.5 * static_cast<double>(hmg.residClose) / size,
                                   kHmgSmallestReduction, largest)
                      : largest;
  };
  const std::int32_t maxIterations = residualMet ? 0 : hmg.innerIterMax;
  HmgSolveResult solved;
  // What the correction leaves of the residual: the largest value where the solve measures
  // it, else a bound through its 2-norm, else unknown.
  double residualAfter = std::numeric_limits<double>::infinity();
  MicOutcome micOutcome;
  if (mic) {
    // Incomplete Cholesky measures the largest residual in its sweeps, and goes on until
    // that meets the closure itself, as the conjugate-gradient solver does; a nonlinear step
    // asks no more than a fixed fall of it. A trial stops once it has cost what the other
    // preconditioner's whole last step did.
    const double close = static_cast<double>(hmg.residClose);
    const double target =
        hmg.nonlinear ? std::max(close, kHmgNonlinearReduction * std::fabs(resid.value)) : close;
    const HmgStepCost& other = hmg.costs[costIndex(HmgStepMethod::Multigrid)];
    double seconds = std::numeric_limits<double>::infinity();
    if (adaptive && isTrial(hmg.stepReason) && other.seconds >= 0.0 && iterIndex < hmg.MXITER)
      seconds = hmgStepCostOf(other, hmg.costs[costIndex(HmgStepMethod::Mic)], iterIndex) -
                hmg.stepSeconds - secondsSince(start);
    micOutcome = micSolve(hmg, eq, maxIterations, static_cast<float>(target),
                          std::fabs(working.value), seconds, solved.iterations, residualAfter);
    if (!micOutcome.factored) {
      hmg.micUsable = false;
      hmg.stepMethod = HmgStepMethod::Multigrid;
      hmg.stepReason = "INCOMPLETE CHOLESKY CANNOT FACTOR THE MATRIX";
      dropMicVectors(hmg);
      hmg.residual.resize(n);
      scan = formResidual<double>(eq, std::span<double>(hmg.residual));
      guess = StartGuess{};
      norm = std::sqrt(scan.sumOfSquares);
    }
  }
  if (hmg.stepMethod == HmgStepMethod::Multigrid) {
    solved = multigridSolve(hmg, eq, maxIterations, reductionFor(norm));
    if (maxIterations > 0)
      residualAfter = solved.largest >= 0.0 ? solved.largest : solved.achieved * norm;
  }
  if (solved.failed) {
    outcome.failed = true;
    outcome.failure = solved.failure;
    return outcome;
  }

  const Largest change =
      applyCorrection(eq, hmg.delta, guess, hmg.summingStep ? &hmg.stepChange : nullptr,
                      hmg.summingStep ? &hmg.olderChange : nullptr, iterIndex == 1);
  hmg.bigHeadChange = static_cast<float>(change.value);
  hmg.bigHeadChangeCell = change.cell;
  hmg.innerIters = solved.iterations;
  hmg.innerIterTotal += solved.iterations;
  // Closed when the heads moved by at most the head closure in this call and the equations
  // were met at its start or are met after it.
  if (std::fabs(change.value) <= static_cast<double>(hmg.headClose) &&
      (residualMet || residualAfter <= static_cast<double>(hmg.residClose)))
    converged = 1;
  hmg.stepIterations += solved.iterations;
  hmg.stepCalls += 1;
  hmg.stepSeconds += secondsSince(start);
  if (hmg.stepCalls == 1)
    hmg.stepFirstSeconds = hmg.stepSeconds;
  if (micOutcome.outOfTime && converged == 0)
    stopLosingTrial(hmg, hmg.stepSeconds / micOutcome.fractionDone);
  return outcome;
}

std::vector<std::string> hmgChoiceLines(const HmgPackage& hmg) {
  const bool mic = hmg.stepMethod == HmgStepMethod::Mic;
  std::vector<std::string> lines;
  lines.push_back(formatRecord("(1X,'HMG PRECONDITIONER OF THE STEP: ',A,' (',A,')')",
                               mic ? "MODIFIED INCOMPLETE CHOLESKY" : "STRUCTURED MULTIGRID",
                               hmg.stepReason));
  const auto cost = [&](HmgStepMethod m, const char* name) {
    const HmgStepCost& c = hmg.costs[costIndex(m)];
    if (c.seconds < 0.0)
      return std::string();
    return formatRecord(
        "(1X,A,' LAST MEASURED IN STEP',I7,':',1P,E11.3,' S IN',I6,' ITERATIONS OF',I5,' CALLS')",
        name, static_cast<std::int32_t>(std::min<std::int64_t>(c.step, 9999999)), c.seconds,
        c.iterations, c.calls);
  };
  for (const auto& [m, name] : {std::pair{HmgStepMethod::Multigrid, "  MULTIGRID:          "},
                                std::pair{HmgStepMethod::Mic, "  INCOMPLETE CHOLESKY:"}}) {
    const std::string line = cost(m, name);
    if (!line.empty())
      lines.push_back(line);
  }
  return lines;
}

void hmgReadLimits(HmgPackage& hmg, Units& units, int in, int out) {
  WordCursor words = readRecordLine(units, in, out, 1);
  hmg.MXITER = readLimit(units, words, out, "MXITER");
  hmg.innerIterMax = readLimit(units, words, out, "ITER1");
  const std::string method = words.upperWord();
  writeRecord(
      units, out,
      "(1X,'MAXIMUM OF',I6,' CALLS OF SOLUTION ROUTINE'/1X,'MAXIMUM OF',I6,' INNER ITERATIONS PER CALL TO SOLUTION ROUTINE')",
      hmg.MXITER, hmg.innerIterMax);
  // The counts size the history of the time step and bound the driver's loop.
  if (hmg.MXITER < 1) {
    writeRecord(units, out,
                "(1X,'HMG: THE MAXIMUM NUMBER OF CALLS MXITER IS',I11,'; IT MUST BE AT LEAST 1')",
                hmg.MXITER);
    stopOnInput(units, out, in);
  }
  if (hmg.innerIterMax < 1) {
    writeRecord(
        units, out,
        "(1X,'HMG: THE MAXIMUM NUMBER OF INNER ITERATIONS ITER1 IS',I11,'; IT MUST BE AT LEAST 1')",
        hmg.innerIterMax);
    stopOnInput(units, out, in);
  }
  if (method.empty() || method == "ADAPTIVE") {
    hmg.method = HmgMethod::Adaptive;
  } else if (method == "PFMG") {
    hmg.method = HmgMethod::Pfmg;
  } else if (method == "AMG" || method == "BOOMERAMG") {
    hmg.method = HmgMethod::Amg;
  } else {
    writeRecord(
        units, out,
        "(1X,'HMG: UNKNOWN METHOD \"',A,'\"; THE METHODS ARE ADAPTIVE (MULTIGRID OR INCOMPLETE CHOLESKY, PER TIME STEP), PFMG (STRUCTURED MULTIGRID) AND AMG (ALGEBRAIC MULTIGRID)')",
        method);
    stopOnInput(units, out, in);
  }
  writeRecord(units, out, "(1X,'METHOD: ',A)", methodText(hmg.method));
}

void hmgReadClosures(HmgPackage& hmg, Units& units, int in, int out) {
  WordCursor words = readRecordLine(units, in, out, 2);
  hmg.headClose = readClosure(units, words, out, "HCLOSE");
  hmg.residClose = readClosure(units, words, out, "RCLOSE");
  hmg.printInterval = readLimit(units, words, out, "IPRINT");
  hmg.printMode = readLimit(units, words, out, "MUTPRT");
  if (hmg.printInterval < 1)
    hmg.printInterval = 999;
}

RunChange hmgAllocate(HmgPackage& hmg, const Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::HMG);
  const int out = model.listUnit;
  if (!hmgBuilt())
    stopWithMessage(units,
                    {" PACKAGE HMG (THE MULTIGRID SOLVER) IS NOT BUILT INTO THIS PROGRAM: IT NEEDS"
                     " THE HYPRE AND MPI LIBRARIES",
                     " INSTALL THEM (DEBIAN: apt-get install libhypre-dev libopenmpi-dev"
                     " openmpi-bin) AND BUILD KELDRAN AGAIN, OR NAME ANOTHER SOLVER",
                     " HMG IS NAMED IN THE NAME FILE FOR UNIT " + std::to_string(in) + ": " +
                         units.fileName(in)});
  writeRecord(
      units, out,
      "(1X/1X,'HMG1 -- MULTIGRID SOLUTION PACKAGE ON HYPRE, VERSION 1, 12/22/26',' INPUT READ FROM UNIT',I3)",
      in);
  hmgReadLimits(hmg, units, in, out);
  // A history longer than the whole work array can never be held.
  if (hmg.MXITER > WorkArray::xLimit / 9) {
    writeRecord(
        units, out,
        "(1X,'HMG: A HISTORY OF',I11,' CALLS DOES NOT FIT IN THE',I10,' CELLS OF THE X ARRAY')",
        hmg.MXITER, WorkArray::xLimit);
    stopOnInput(units, out, in);
  }
  hmg.locHeadChangeLog = X.reserve(hmg.MXITER);
  hmg.locHeadChangeCellLog = X.reserve(3 * static_cast<std::int64_t>(hmg.MXITER));
  hmg.locResidLog = X.reserve(hmg.MXITER);
  hmg.locResidCellLog = X.reserve(3 * static_cast<std::int64_t>(hmg.MXITER));
  hmg.locInnerLog = X.reserve(hmg.MXITER);
  return RunChange::settingIterationLimit(hmg.MXITER);
}

void hmgReadPrepare(HmgPackage& hmg, Model& model, Units& units) {
  const int in = unitOf(model, Slot::HMG);
  const int out = model.listUnit;
  hmgReadClosures(hmg, units, in, out);
  writeRecord(
      units, out,
      "('0'///57X,'SOLUTION BY MULTIGRID-PRECONDITIONED CONJUGATE GRADIENTS'/57X,56('-',))");
  writeRecord(units, out, "('0',38X,'MAXIMUM NUMBER OF CALLS TO HMG ROUTINE =',I9)", hmg.MXITER);
  writeRecord(units, out, "(' ',42X,'MAXIMUM ITERATIONS PER CALL TO HMG =',I9)", hmg.innerIterMax);
  writeRecord(units, out, "(' ',43X,'HEAD CHANGE CRITERION FOR CLOSURE =',E15.5)", hmg.headClose);
  writeRecord(units, out, "(' ',46X,'RESIDUAL CRITERION FOR CLOSURE =',E15.5)", hmg.residClose);
  writeRecord(
      units, out,
      "(' ',37X,'HMG HEAD AND RESIDUAL PRINTOUT INTERVAL =',I9/' ',23X,'PRINTING FROM SOLVER IS LIMITED(1) OR ','SUPPRESSED (>1) =',I9)",
      hmg.printInterval, hmg.printMode);
  writeRecord(units, out, "(' ',27X,'NUMBER OF PROCESSES (MPI RANKS) SHARING THE SOLVE =',I9)",
              hmgRankCount());
  hmg.innerIterTotal = 0;
}

void hmgSolve(HmgPackage& hmg, Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  const std::int32_t iter = model.iterIndex;
  assert(iter >= 1 && iter <= hmg.MXITER && "the driver calls the solver MXITER times at most");
  if (iter == 1)
    hmg.innerIterTotal = 0;
  const CellEquations eq = cellEquations(model, X);
  const HmgCallOutcome outcome = hmgOuterIteration(hmg, eq, iter, model.converged);
  if (outcome.singularCell >= 0) {
    const std::int32_t c = outcome.singularCell;
    const auto ls = static_cast<std::int32_t>(eq.layerCells());
    writeRecord(
        units, out,
        "(1X/1X,'HMG: THE CELL AT LAYER',I4,', ROW',I5,', COLUMN',I5,' IS ACTIVE BUT HAS NO CONDUCTANCE TO ANY ACTIVE'/1X,'NEIGHBOUR AND NO STORAGE OR HEAD-DEPENDENT TERM, SO ITS HEAD CANNOT BE SOLVED FOR.'/1X,'CHECK ITS IBOUND AND AQUIFER PROPERTIES.')",
        c / ls + 1, (c % ls) / model.numCols + 1, c % model.numCols + 1);
    stopRun(kExitError);
  }
  if (outcome.failed) {
    units.beginStopMessage();
    writeRecord(units, out, "(1X,'HMG: ',A)", outcome.failure);
    stopRun(kExitError);
  }

  const auto slot = static_cast<std::size_t>(iter - 1);
  X.realView(hmg.locHeadChangeLog, hmg.MXITER)[slot] = hmg.bigHeadChange;
  logCell(X.intView(hmg.locHeadChangeCellLog, 3 * hmg.MXITER), slot, hmg.bigHeadChangeCell, eq);
  X.realView(hmg.locResidLog, hmg.MXITER)[slot] = hmg.bigResid;
  logCell(X.intView(hmg.locResidCellLog, 3 * hmg.MXITER), slot, hmg.bigResidCell, eq);
  X.intView(hmg.locInnerLog, hmg.MXITER)[slot] = hmg.innerIters;

  writeRecord(
      units, kConsoleUnit,
      "(1X,'Outer Iter',I4,' Inner Iters',I5,':  Max DH=',G11.3,'  Max Flow Residual=',G11.3)",
      iter, hmg.innerIters, hmg.bigHeadChange, hmg.bigResid);
  if (model.converged == 0 && iter < hmg.MXITER)
    return;
  report(hmg, model, X, units);
}

} // namespace keldran
