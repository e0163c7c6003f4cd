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
  double value = 0.0;
  std::int32_t cell = -1;
  void offer(double v, std::size_t n) {
    if (std::fabs(v) > std::fabs(value)) {
      value = v;
      cell = static_cast<std::int32_t>(n);
    }
  }
};

// The residual of every variable-head cell's equation at the current heads, in 64 bits:
// RHS minus the flows from the neighbours minus hcof times the head. Conductances toward
// inactive cells do not count. -1, or the first cell whose equation has no term at all.
template <class Real>
std::int32_t formResidual(const CellEquations& eq, std::span<Real> res, Largest& big,
                          double& sumOfSquares) {
  const std::int32_t nl = eq.numLayers, nr = eq.numRows, nc = eq.numCols;
  const std::size_t row = static_cast<std::size_t>(nc);
  const std::size_t ls = static_cast<std::size_t>(nr) * row;
  const std::int32_t* ib = eq.ibound.data();
  const double* h = eq.headNew.data();
  const float* cr = eq.condRow.data();
  const float* cc = eq.condCol.data();
  const float* cv = eq.condVert.data();
  Real* out = res.data();
  double sum = 0.0;
  std::size_t n = 0;
  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j, ++n) {
        if (ib[n] <= 0) {
          out[n] = Real(0);
          continue;
        }
        // Locals rather than a closure over them keep this loop, which runs over every cell
        // in every call, in registers.
        const double hn = h[n];
        double r = static_cast<double>(eq.rhs[n]);
        bool anyTerm = eq.hcof[n] != 0.0f;
        // Written as selections rather than branches: the boundary array decides the term.
        const auto flow = [hn, h, ib](double& acc, bool& any, float c, std::size_t m) {
          const bool open = ib[m] != 0;
          any = any || (open && c != 0.0f);
          const double term = static_cast<double>(c) * (h[m] - hn);
          acc -= open ? term : 0.0;
        };
        if (j > 0)
          flow(r, anyTerm, cr[n - 1], n - 1);
        if (j < nc - 1)
          flow(r, anyTerm, cr[n], n + 1);
        if (i > 0)
          flow(r, anyTerm, cc[n - row], n - row);
        if (i < nr - 1)
          flow(r, anyTerm, cc[n], n + row);
        if (k > 0)
          flow(r, anyTerm, cv[n - ls], n - ls);
        if (k < nl - 1)
          flow(r, anyTerm, cv[n], n + ls);
        if (!anyTerm)
          return static_cast<std::int32_t>(n);
        r -= static_cast<double>(eq.hcof[n]) * hn;
        out[n] = static_cast<Real>(r);
        sum += r * r;
        big.offer(r, n);
      }
  sumOfSquares += sum;
  return -1;
}

// Adds the correction to the heads of the variable-head cells (it is 0 at every other cell)
// and clears it for the next call; returns the largest change, the first cell winning a tie.
// The largest is searched block by block: only a block whose largest magnitude beats the one
// found so far is scanned cell by cell.
Largest applyCorrection(const CellEquations& eq, std::span<double> correction) {
  constexpr std::size_t kBlock = 1024;
  Largest change;
  const std::int32_t* __restrict ib = eq.ibound.data();
  double* __restrict h = eq.headNew.data();
  double* __restrict d = correction.data();
  const std::size_t n = correction.size();
  for (std::size_t b = 0; b < n; b += kBlock) {
    const std::size_t e = std::min(n, b + kBlock);
    double most = 0.0;
    for (std::size_t c = b; c < e; ++c)
      most = std::max(most, std::fabs(d[c]));
    if (most > std::fabs(change.value))
      for (std::size_t c = b; c < e; ++c)
        if (ib[c] > 0)
          change.offer(d[c], c);
    for (std::size_t c = b; c < e; ++c) {
      h[c] = ib[c] > 0 ? h[c] + d[c] : h[c];
      d[c] = 0.0;
    }
  }
  return change;
}

// Four lanes of a multiply-rotate hash over the 64-bit words of an array, so that the lanes
// go side by side; the tail is padded with zeros.
void mixInto(std::uint64_t (&lanes)[4], const void* data, std::size_t bytes) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  const auto* p = static_cast<const unsigned char*>(data);
  const auto take = [](std::uint64_t lane, std::uint64_t word) {
    lane ^= word;
    lane *= kMultiplier;
    return (lane << 29) | (lane >> 35);
  };
  std::size_t at = 0;
  for (; at + 32 <= bytes; at += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + at, sizeof w);
    for (int l = 0; l < 4; ++l)
      lanes[l] = take(lanes[l], w[l]);
  }
  std::uint64_t tail[4] = {0, 0, 0, 0};
  std::memcpy(tail, p + at, bytes - at);
  for (int l = 0; l < 4; ++l)
    lanes[l] = take(lanes[l], tail[l] ^ bytes);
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

// A kept multigrid hierarchy preconditions well enough while it needs at most this many
// times the inner iterations per tenfold fall of the residual that a fresh one needed.
constexpr double kKeepSlack = 1.5;
// The steps a slower preconditioner waits before it is tried again, times how many times
// slower it was; the wait doubles each time a trial confirms it is slower, up to the
// longest.
constexpr std::int64_t kFirstRetry = 8;
constexpr std::int64_t kLongestRetry = 64;

std::size_t costIndex(HmgStepMethod m) {
  return static_cast<std::size_t>(m);
}

// The end of a time step: what its preconditioner cost, and whether a trial of the slower
// one confirmed it (it waits longer before the next) or overturned the choice.
void recordStepCost(HmgPackage& hmg, bool retried) {
  HmgStepCost& mine = hmg.costs[costIndex(hmg.stepMethod)];
  HmgStepCost& other = hmg.costs[1 - costIndex(hmg.stepMethod)];
  mine.seconds = hmg.stepSeconds;
  mine.iterations = hmg.stepIterations;
  mine.step = hmg.stepCount;
  if (!retried || other.seconds < 0.0)
    return;
  if (mine.seconds < other.seconds)
    other.retryAfter = kFirstRetry;
  else
    mine.retryAfter = std::min(2 * mine.retryAfter, kLongestRetry);
}

void dropMicVectors(HmgPackage& hmg) {
  for (std::vector<float>* v :
       {&hmg.micResid, &hmg.micWork, &hmg.micPrecond, &hmg.micSearch, &hmg.micPivots})
    std::vector<float>().swap(*v);
}

// The start of a time step: the last step's record, and this step's preconditioner.
void beginStep(HmgPackage& hmg) {
  // The first step is not compared: its starting heads lie further from the solution than
  // any later step's, and its first solve pays what is paid once.
  const bool retried = hmg.stepReason.rfind("TRIED AGAIN", 0) == 0;
  if (hmg.stepCount > 1 && hmg.method == HmgMethod::Adaptive && !hmg.trialStopped)
    recordStepCost(hmg, retried);
  hmg.trialStopped = false;
  hmg.stepCount += 1;
  hmg.stepSeconds = 0.0;
  hmg.stepIterations = 0;
  hmg.nonlinear = hmg.changedInStep;
  hmg.changedInStep = false;
  const HmgStepCost& mg = hmg.costs[costIndex(HmgStepMethod::Multigrid)];
  const HmgStepCost& mic = hmg.costs[costIndex(HmgStepMethod::Mic)];
  HmgStepMethod choice = HmgStepMethod::Multigrid;
  if (hmg.method != HmgMethod::Adaptive) {
    hmg.stepReason.clear();
  } else if (!hmg.micUsable) {
    hmg.stepReason = "INCOMPLETE CHOLESKY CANNOT FACTOR THE MATRIX";
  } else if (hmg.stepCount == 1) {
    hmg.stepReason = "FIRST TIME STEP";
  } else if (mic.seconds < 0.0) {
    choice = HmgStepMethod::Mic;
    hmg.stepReason = "FIRST TRIAL";
  } else if (mg.seconds < 0.0) {
    hmg.stepReason = "FIRST TRIAL";
  } else {
    const HmgStepMethod faster =
        mic.seconds < mg.seconds ? HmgStepMethod::Mic : HmgStepMethod::Multigrid;
    const HmgStepMethod slower =
        faster == HmgStepMethod::Mic ? HmgStepMethod::Multigrid : HmgStepMethod::Mic;
    // A trial costs what the slower one loses, so the wait grows with how much slower it
    // was.
    const HmgStepCost& waiting = hmg.costs[costIndex(slower)];
    const double ratio = waiting.seconds / std::max(hmg.costs[costIndex(faster)].seconds, 1e-9);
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

// Within a step that tries a preconditioner: once the step has cost more than the other
// one's whole last step, the trial has shown it is slower, and the rest of the step goes to
// the other one. The trial's cost so far is recorded as its cost (it is at least that).
void stopLosingTrial(HmgPackage& hmg) {
  const bool trial = hmg.stepReason == "FIRST TRIAL" || hmg.stepReason.rfind("TRIED AGAIN", 0) == 0;
  const HmgStepMethod other =
      hmg.stepMethod == HmgStepMethod::Mic ? HmgStepMethod::Multigrid : HmgStepMethod::Mic;
  const HmgStepCost& faster = hmg.costs[costIndex(other)];
  if (!trial || faster.seconds < 0.0 || hmg.stepSeconds <= faster.seconds)
    return;
  recordStepCost(hmg, hmg.stepReason != "FIRST TRIAL");
  hmg.trialStopped = true;
  hmg.stepReason = std::string("TRIAL OF ") +
                   (hmg.stepMethod == HmgStepMethod::Mic ? "INCOMPLETE CHOLESKY" : "MULTIGRID") +
                   " STOPPED AS SLOWER (" + hmg.stepReason + ")";
  hmg.stepMethod = other;
  if (other == HmgStepMethod::Multigrid)
    dropMicVectors(hmg);
}

// The correction by conjugate gradients with modified incomplete Cholesky, through the
// conjugate-gradient solver's own kernels: the residual in 32 bits (`hmg.micResid`, formed
// by the caller), the correction in `hmg.delta`. With `maxIterations` 0 a single preconditioned
// step (the estimate of the change left once the equations are met); otherwise until the largest
// residual is at most `residTarget` and the largest step at most the head closure. `residualAfter`
// is the largest residual the iterations leave. False when the matrix cannot be factored (a pivot
// of the wrong sign beyond the shifts).
bool micSolve(HmgPackage& hmg, const CellEquations& eq, std::int32_t maxIterations,
              float residTarget, std::int32_t& iterations, double& residualAfter) {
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
  pcgBeginCorrection(mic, a);
  iterations = 0;
  for (std::int32_t m = 1;; ++m) {
    std::int32_t closed = 0;
    bool done = false;
    if (pcgInnerIteration(mic, a, m, closed, done) != PcgFailure::None)
      return false;
    iterations = m;
    residualAfter = std::fabs(static_cast<double>(mic.bigResid));
    if (done)
      return true;
  }
}

// The correction by multigrid, with the hierarchy kept across a changed matrix while it
// preconditions nearly as well as a fresh one.
HmgSolveResult multigridSolve(HmgPackage& hmg, const CellEquations& eq, std::int32_t maxIterations,
                              double reduction) {
  HmgMatrixUse use;
  use.fingerprint = hmg.fingerprint;
  use.keepHierarchy = hmg.method != HmgMethod::Amg && hmg.freshRate > 0.0 &&
                      hmg.keptRate <= kKeepSlack * hmg.freshRate;
  assert(hmg.engine && "the read-prepare phase made the engine");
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
  if (!(value > 0.0f)) {
    // A closure of 0 can never be met: every time step would run to MXITER and fail.
    writeRecord(units, out,
                "(1X,'HMG: THE CLOSURE CRITERION ',A,' IS',G12.4,'; IT MUST BE ABOVE 0')", name,
                value);
    stopOnInput(units, out, words.inUnit());
  }
  return value;
}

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
  const RealView changes = X.realView(hmg.locHeadChangeLog, hmg.MXITER);
  const IntView changeCells = X.intView(hmg.locHeadChangeCellLog, 3 * hmg.MXITER);
  const RealView resids = X.realView(hmg.locResidLog, hmg.MXITER);
  const IntView residCells = X.intView(hmg.locResidCellLog, 3 * hmg.MXITER);
  const IntView inner = X.intView(hmg.locInnerLog, hmg.MXITER);
  writeRecord(
      units, out,
      "('0','MAXIMUM HEAD CHANGE AND RESIDUAL FOR EACH CALL:'/'0','  CALL  INNER    HEAD CHANGE LAYER,ROW,COL       RESIDUAL LAYER,ROW,COL'/1X,72('-',))");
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

std::uint64_t hmgFingerprint(const CellEquations& eq) {
  std::uint64_t lanes[4] = {1, 2, 3, 4};
  const auto add = [&lanes](auto span) { mixInto(lanes, span.data(), span.size_bytes()); };
  add(eq.ibound);
  add(eq.condRow);
  add(eq.condCol);
  add(eq.condVert);
  add(eq.hcof);
  std::uint64_t h = 0;
  for (const std::uint64_t l : lanes)
    h = (h ^ l) * 0xD6E8FEB86659FD93ull;
  return h;
}

HmgCallOutcome hmgOuterIteration(HmgPackage& hmg, const CellEquations& eq, std::int32_t iterIndex,
                                 std::int32_t& converged) {
  const Clock::time_point start = Clock::now();
  HmgCallOutcome outcome;
  converged = 0;
  if (iterIndex == 1)
    beginStep(hmg);
  else if (hmg.method == HmgMethod::Adaptive && !hmg.trialStopped)
    stopLosingTrial(hmg);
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
  Largest resid;
  double sumOfSquares = 0.0;
  outcome.singularCell = mic ? formResidual<float>(eq, hmg.micResid, resid, sumOfSquares)
                             : formResidual<double>(eq, hmg.residual, resid, sumOfSquares);
  if (outcome.singularCell >= 0)
    return outcome;
  hmg.bigResid = static_cast<float>(resid.value);
  hmg.bigResidCell = resid.cell;
  const std::uint64_t fingerprint = hmgFingerprint(eq);
  if (iterIndex > 1 && hmg.haveFingerprint && fingerprint != hmg.fingerprint) {
    hmg.changedInStep = true;
    hmg.nonlinear = true;
  }
  hmg.fingerprint = fingerprint;
  hmg.haveFingerprint = true;

  // A full solve goes on until the 2-norm of the residual, which bounds every cell's
  // residual, is half the closure: the next call then finds the equations met. Once they
  // are, one multigrid cycle measures how far the heads still are from their solution; a
  // full solve would only polish them further. A nonlinear step asks less of each call.
  const bool residualMet = std::fabs(resid.value) <= static_cast<double>(hmg.residClose);
  const double largest = hmg.nonlinear ? kHmgNonlinearReduction : kHmgLargestReduction;
  const double norm = std::sqrt(sumOfSquares);
  const double reduction = norm > 0.0 ? std::clamp(0.5 * static_cast<double>(hmg.residClose) / norm,
                                                   kHmgSmallestReduction, largest)
                                      : largest;
  const std::int32_t maxIterations = residualMet ? 0 : hmg.innerIterMax;
  HmgSolveResult solved;
  // What the correction leaves of the residual: the largest value where the solve measures
  // it, else a bound through its 2-norm, else unknown.
  double residualAfter = std::numeric_limits<double>::infinity();
  if (hmg.stepMethod == HmgStepMethod::Mic) {
    // Incomplete Cholesky measures the largest residual in its sweeps, and goes on until
    // that meets the closure itself, as the conjugate-gradient solver does; a nonlinear step
    // asks no more than a fixed fall of it.
    const double close = static_cast<double>(hmg.residClose);
    const double target =
        hmg.nonlinear ? std::max(close, kHmgNonlinearReduction * std::fabs(resid.value)) : close;
    if (!micSolve(hmg, eq, maxIterations, static_cast<float>(target), solved.iterations,
                  residualAfter)) {
      hmg.micUsable = false;
      hmg.stepMethod = HmgStepMethod::Multigrid;
      hmg.stepReason = "INCOMPLETE CHOLESKY CANNOT FACTOR THE MATRIX";
      dropMicVectors(hmg);
      hmg.residual.resize(n);
      resid = Largest{};
      sumOfSquares = 0.0;
      formResidual<double>(eq, hmg.residual, resid, sumOfSquares);
    }
  }
  if (hmg.stepMethod == HmgStepMethod::Multigrid) {
    solved = multigridSolve(hmg, eq, maxIterations, reduction);
    if (maxIterations > 0)
      residualAfter = solved.achieved * norm;
  }
  if (solved.failed) {
    outcome.failed = true;
    outcome.failure = solved.failure;
    return outcome;
  }

  const Largest change = applyCorrection(eq, hmg.delta);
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
  hmg.stepSeconds += std::chrono::duration<double>(Clock::now() - start).count();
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
    return formatRecord("(1X,A,' LAST MEASURED IN STEP',I7,':',1P,E11.3,' S IN',I6,' ITERATIONS')",
                        name, static_cast<std::int32_t>(std::min<std::int64_t>(c.step, 9999999)),
                        c.seconds, c.iterations);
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
  hmg.engine = hmgEngine(hmg.method);
  hmgPrepare(*hmg.engine, model.numLayers, model.numRows, model.numCols);
  hmg.residual.assign(static_cast<std::size_t>(model.numCells), 0.0);
  hmg.delta.assign(static_cast<std::size_t>(model.numCells), 0.0);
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
