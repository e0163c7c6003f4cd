// The multigrid solver: its outer iterations held against the conjugate-gradient solver on
// seeded heterogeneous models, the cells it must not move, and its input checks.
#include "solver/hmg.hpp"
#include "tests/solver/equations.hpp"
#include "tests/support/model_rig.hpp"
#include "tests/support/testing.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

constexpr ModelLook kLook{100.0, 100.0, 3, 11, 0.1f, 2.0f, 0.9f, 0.05f};
constexpr float kHeadClose = 1e-5f;
constexpr float kResidClose = 1e-4f;

HmgPackage hmgPackage(HmgMethod method) {
  HmgPackage p;
  p.MXITER = 30;
  p.innerIterMax = 200;
  p.method = method;
  p.headClose = kHeadClose;
  p.residClose = kResidClose;
  p.printInterval = 1;
  return p;
}

// Outer iterations on a copy of `f` until the solver reports closure; the number of calls.
int solveWithHmg(HmgPackage& hmg, Equations& e) {
  for (int call = 1; call <= hmg.MXITER; ++call) {
    std::int32_t converged = 0;
    const HmgCallOutcome out = hmgOuterIteration(hmg, cellEquations(e), call, converged);
    EXPECT_LT(out.singularCell, 0);
    EXPECT_FALSE(out.failed) << out.failure;
    if (converged == 1)
      return call;
  }
  return 0;
}

// The conjugate-gradient solver with modified incomplete Cholesky, its own closures equal
// to the multigrid solver's. Each call finds the formulated equations again, as after a
// formulate phase.
std::vector<double> solveWithPcg(const Equations& f) {
  Equations e = f;
  PcgPackage pcg;
  pcg.MXITER = 50;
  pcg.innerIterMax = 200;
  pcg.precondType = 1;
  pcg.headClose = kHeadClose;
  pcg.residClose = kResidClose;
  pcg.relaxFactor = 1.0f;
  pcg.printInterval = 1;
  pcg.dampFactor = 1.0f;
  PcgWork w;
  for (std::int32_t call = 1; call <= pcg.MXITER; ++call) {
    e.hcof = f.hcof;
    e.rhs = f.rhs;
    std::int32_t converged = 0, inner = 0;
    EXPECT_EQ(pcgSolveCore(pcg, pcgArrays(e, w, pcg), call, converged, inner), PcgFailure::None);
    if (converged == 1)
      return e.head;
  }
  ADD_FAILURE() << "the conjugate-gradient solver did not converge";
  return e.head;
}

bool hmgReady() {
  return hmgBuilt();
}

HmgStepMethod otherMethodOf(HmgStepMethod m) {
  return m == HmgStepMethod::Mic ? HmgStepMethod::Multigrid : HmgStepMethod::Mic;
}

// Every cell of `e` that is not variable-head keeps its head to the bit, and the boundary
// array, hcof and RHS are as in `f`.
void expectFixedCellsAndEquationsKept(const Equations& f, const Equations& e) {
  for (std::size_t n = 0; n < e.head.size(); ++n) {
    if (f.ibound[n] <= 0) {
      ASSERT_EQ(e.head[n], f.head[n]) << "cell " << n << " is not variable-head";
    }
  }
  EXPECT_EQ(e.ibound, f.ibound);
  EXPECT_EQ(e.rhs, f.rhs);
  EXPECT_EQ(e.hcof, f.hcof);
}

// Both methods on seeded three-dimensional models with a conductance contrast of 10^3, with
// and without storage and inactive cells: the heads agree with the conjugate-gradient
// solver's within ten times the head closure, the equations are met to the residual closure,
// and fixed-head and inactive cells keep their heads to the bit.
TEST(HmgCore, AgreesWithConjugateGradientsOnHeterogeneousModels) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  const struct {
    HmgMethod method;
    std::int32_t nl, nr, nc;
    std::uint32_t seed;
    bool storage, holes;
  } cases[] = {
      {HmgMethod::Pfmg, 4, 17, 23, 11u, false, false},
      {HmgMethod::Pfmg, 3, 20, 9, 12u, true, true},
      // On this one the red-black smoother stalls; the solve must fall back to Jacobi.
      {HmgMethod::Pfmg, 1, 30, 31, 13u, false, true},
      {HmgMethod::Amg, 4, 17, 23, 11u, false, false},
      {HmgMethod::Amg, 3, 20, 9, 12u, true, true},
      {HmgMethod::Amg, 5, 6, 40, 14u, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "method " << static_cast<int>(c.method) << ", " << c.nl
                                      << "x" << c.nr << "x" << c.nc << ", seed " << c.seed);
    const Equations f = makeModel(kLook, c.nl, c.nr, c.nc, c.seed, 1000.0f, c.storage, c.holes);
    const std::vector<double> reference = solveWithPcg(f);
    Equations e = f;
    HmgPackage hmg = hmgPackage(c.method);
    EXPECT_GT(solveWithHmg(hmg, e), 0);
    expectHeadsNear(e.head, reference, 10.0 * static_cast<double>(kHeadClose));
    EXPECT_LE(trueResidual(f, e.head), 10.0 * static_cast<double>(kResidClose));
    expectFixedCellsAndEquationsKept(f, e);
  }
}

// Storage a twentieth of the conductances or so: incomplete Cholesky's kind of model.
constexpr ModelLook kStoredLook{100.0, 100.0, 3, 11, 0.1f, 2.0f, 0.9f, 50.0f};

// The adaptive method solves its first time step with incomplete Cholesky where storage
// holds the equations and with multigrid where there is none; the second step tries the
// other one (its cost set by hand, so that the trial goes ahead). Both agree with the
// conjugate-gradient solver as the fixed methods do, and move neither the fixed cells nor
// the boundary array, hcof or RHS; a run that has not used multigrid has not started it.
TEST(HmgCore, AdaptiveMethodStartsByStorageAndTriesTheOther) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  const struct {
    std::int32_t nl, nr, nc;
    std::uint32_t seed;
    bool storage, holes;
    HmgStepMethod first;
  } cases[] = {{4, 17, 23, 11u, false, false, HmgStepMethod::Multigrid},
               {3, 20, 9, 12u, true, true, HmgStepMethod::Mic},
               {1, 30, 31, 13u, false, true, HmgStepMethod::Multigrid},
               {2, 15, 16, 14u, true, false, HmgStepMethod::Mic}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nl << "x" << c.nr << "x" << c.nc << ", seed " << c.seed);
    const Equations f =
        makeModel(kStoredLook, c.nl, c.nr, c.nc, c.seed, 1000.0f, c.storage, c.holes);
    const std::vector<double> reference = solveWithPcg(f);
    HmgPackage hmg = hmgPackage(HmgMethod::Adaptive);
    for (const HmgStepMethod expected : {c.first, otherMethodOf(c.first)}) {
      Equations e = f;
      EXPECT_GT(solveWithHmg(hmg, e), 0);
      EXPECT_EQ(hmg.stepMethod, expected);
      expectHeadsNear(e.head, reference, 10.0 * static_cast<double>(kHeadClose));
      EXPECT_LE(trueResidual(f, e.head), 10.0 * static_cast<double>(kResidClose));
      expectFixedCellsAndEquationsKept(f, e);
      if (expected == c.first) {
        // MPI and hypre start with the first multigrid solve.
        EXPECT_EQ(hmg.engine == nullptr, c.first == HmgStepMethod::Mic);
      }
      // The first step's cost as if it had been slow in many cheap iterations of one call.
      hmg.stepSeconds = 100.0;
      hmg.stepIterations = 1000;
      hmg.stepCalls = 1;
    }
    EXPECT_EQ(hmg.stepReason, "FIRST TRIAL");
  }
}

// A transient run of six steps of equal length (RHS from the heads of the step before):
// from the second step on the adaptive method starts from the heads moved along the
// changes of the steps before, and needs fewer inner iterations over those steps than when each
// starts without it; every step's heads agree with the conjugate-gradient solver's either way.
TEST(HmgCore, AdaptiveStepStartsAlongTheLastStepsChange) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  constexpr ModelLook kSlowLook{100.0, 100.0, 3, 11, 0.1f, 2.0f, 0.9f, 2.0f};
  const Equations start = makeModel(kSlowLook, 4, 30, 30, 15u, 100.0f, true, false);
  const auto stepEquations = [&](const std::vector<double>& old) {
    Equations e = start;
    e.head = old;
    for (std::size_t n = 0; n < e.head.size(); ++n)
      if (e.ibound[n] > 0)
        e.rhs[n] = start.rhs[n] + start.hcof[n] * static_cast<float>(old[n] - kSlowLook.startHead);
    return e;
  };
  HmgPackage hmg = hmgPackage(HmgMethod::Adaptive);
  std::vector<double> heads = start.head;
  std::int32_t guided = 0, unguidedTotal = 0;
  for (int step = 1; step <= 6; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const Equations f = stepEquations(heads);
    const std::vector<double> reference = solveWithPcg(f);
    // The same step without the start guess, on a copy of the solver's state.
    HmgPackage unguided = hmg;
    unguided.summingStep = false;
    Equations u = f;
    ASSERT_GT(solveWithHmg(unguided, u), 0);
    Equations e = f;
    ASSERT_GT(solveWithHmg(hmg, e), 0);
    EXPECT_EQ(hmg.stepMethod, HmgStepMethod::Mic);
    expectHeadsNear(e.head, reference, 10.0 * static_cast<double>(kHeadClose));
    expectHeadsNear(u.head, reference, 10.0 * static_cast<double>(kHeadClose));
    if (step > 1) {
      guided += hmg.innerIterTotal;
      unguidedTotal += unguided.innerIterTotal;
    }
    hmg.innerIterTotal = 0;
    heads = e.head;
  }
  EXPECT_LT(guided, unguidedTotal);
}

// What a step would cost with each preconditioner, from what was measured of it: a linear
// step's first call does the work and the second only confirms it, so a trial stopped after
// its first call is compared with the other's first call and its further calls are taken in
// the other's proportion (8 ranks, 10^6 cells: multigrid 0.072 s for its first call against
// incomplete Cholesky's 0.090 s + 0.008 s is the cheaper step, where seconds per call, 0.072
// against 0.049, said the opposite).
TEST(HmgCore, StepCostsCompareFirstCallsAndFurtherCallsApart) {
  const auto cost = [](double seconds, double first, std::int32_t calls) {
    HmgStepCost c;
    c.seconds = seconds;
    c.first = first;
    c.calls = calls;
    return c;
  };
  const HmgStepCost mic = cost(0.098, 0.090, 2), stoppedTrial = cost(0.072, 0.072, 1);
  const HmgStepCost nonlinear = cost(1.0, 0.2, 5), single = cost(0.5, 0.5, 1);
  const struct {
    HmgStepCost c, other;
    std::int32_t calls;
    double expected;
  } cases[] = {
      {mic, stoppedTrial, 1, 0.090},
      {mic, stoppedTrial, 2, 0.098},
      {mic, stoppedTrial, 4, 0.114},
      {stoppedTrial, mic, 1, 0.072},
      {stoppedTrial, mic, 2, 0.072 + 0.072 * 0.008 / 0.090},
      {nonlinear, mic, 5, 1.0},
      {nonlinear, mic, 3, 0.6},
      {single, stoppedTrial, 3, 1.5}, // neither measured a further call: as the first
      {mic, stoppedTrial, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.c.seconds << " s in " << c.c.calls << " calls, " << c.calls << " asked");
    EXPECT_NEAR(hmgStepCostOf(c.c, c.other, c.calls), c.expected, 1e-12);
  }
  EXPECT_LT(hmgStepCostOf(stoppedTrial, mic, 2), hmgStepCostOf(mic, stoppedTrial, 2));
}

// The adaptive method keeps to the preconditioner that was cheaper on its last
// step and tries the slower one again after 16 steps times how many times slower it was;
// each trial that confirms it is slower doubles the wait. Multigrid is first tried only
// when it could be faster at its best (three incomplete-Cholesky iterations for each of
// at least eight iterations). The cost of each step is set by hand before the next one
// starts: multigrid 1 s in 10 iterations, incomplete Cholesky 0.5 s in 100 (or in 10).
TEST(HmgCore, AdaptiveMethodChoosesTheFasterAndTriesTheOtherAgain) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  const Equations f = makeModel(kStoredLook, 2, 6, 7, 21u, 100.0f, true, false);
  for (const std::int32_t micIterations : {100, 10}) {
    SCOPED_TRACE(::testing::Message() << micIterations << " iterations");
    HmgPackage hmg = hmgPackage(HmgMethod::Adaptive);
    std::string trace;
    std::map<int, std::string> reasons;
    for (int step = 1; step <= 100; ++step) {
      if (step > 1) {
        const bool mic = hmg.stepMethod == HmgStepMethod::Mic;
        hmg.stepSeconds = mic ? 0.5 : 1.0;
        hmg.stepIterations = mic ? micIterations : 10;
        hmg.stepCalls = 1;
      }
      Equations e = f;
      std::int32_t converged = 0;
      hmgOuterIteration(hmg, cellEquations(e), 1, converged);
      trace += hmg.stepMethod == HmgStepMethod::Mic ? 'C' : 'M';
      reasons[step] = hmg.stepReason;
    }
    EXPECT_EQ(reasons[1].rfind("FIRST TIME STEP, STORAGE", 0), 0u) << reasons[1];
    std::string expected(100, 'C');
    if (micIterations == 100) { // multigrid could be 0.12 s a step: tried on steps 2, 34, 98
      expected[1] = expected[33] = expected[97] = 'M';
      EXPECT_EQ(reasons[2], "FIRST TRIAL");
      EXPECT_EQ(reasons[3], "FASTER ON ITS LAST STEP");
      EXPECT_EQ(reasons[34], "TRIED AGAIN AFTER 32 STEPS");
      EXPECT_EQ(reasons[98], "TRIED AGAIN AFTER 64 STEPS");
    } else { // at best 1.2 s: never tried
      EXPECT_EQ(reasons[2], "MULTIGRID WOULD TAKE AT LEAST 1.200E+00 S");
    }
    EXPECT_EQ(trace, expected);
  }
}

// A trial that has cost more than as many calls of the other preconditioner did hands the
// rest of its step to the other one, which still closes the step, and keeps that cost as
// the trial's: multigrid between two calls, incomplete Cholesky within its own call.
TEST(HmgCore, AdaptiveTrialSlowerThanTheOtherHandsOver) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  for (const bool storage : {true, false}) {
    SCOPED_TRACE(storage ? "multigrid tried" : "incomplete Cholesky tried");
    const Equations f = makeModel(kStoredLook, 3, 20, 9, 12u, 1000.0f, storage, true);
    const std::vector<double> reference = solveWithPcg(f);
    HmgPackage hmg = hmgPackage(HmgMethod::Adaptive);
    Equations e = f;
    ASSERT_GT(solveWithHmg(hmg, e), 0); // by storage
    const HmgStepMethod first = hmg.stepMethod;
    const HmgStepMethod tried = otherMethodOf(first);
    // The first step cheap per call, in many iterations, so that the other one is tried.
    hmg.stepSeconds = 1e-9;
    hmg.stepIterations = 1000;
    e = f;
    std::int32_t converged = 0;
    hmgOuterIteration(hmg, cellEquations(e), 1, converged);
    if (tried == HmgStepMethod::Multigrid) { // stopped at the next call
      ASSERT_EQ(hmg.stepMethod, HmgStepMethod::Multigrid);
      ASSERT_EQ(converged, 0);
      hmgOuterIteration(hmg, cellEquations(e), 2, converged);
    }
    EXPECT_EQ(hmg.stepMethod, first);
    EXPECT_EQ(hmg.stepReason, std::string("TRIAL OF ") +
                                  (storage ? "MULTIGRID" : "INCOMPLETE CHOLESKY") +
                                  " STOPPED AS SLOWER (FIRST TRIAL)");
    EXPECT_GT(hmg.costs[static_cast<std::size_t>(tried)].seconds, 0.0);
    for (std::int32_t call = 2; call <= hmg.MXITER && converged == 0; ++call)
      hmgOuterIteration(hmg, cellEquations(e), call, converged);
    EXPECT_EQ(converged, 1);
    expectHeadsNear(e.head, reference, 10.0 * static_cast<double>(kHeadClose));
    expectFixedCellsAndEquationsKept(f, e);
  }
}

// A linear system is solved in the first call; the second finds the equations met, takes a
// single inner iteration to measure the head change left, and closes.
TEST(HmgCore, LinearSystemClosesOnTheSecondCallWithOneInnerIteration) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  Equations e = makeModel(kLook, 2, 12, 14, 21u, 100.0f, true, false);
  HmgPackage hmg = hmgPackage(HmgMethod::Pfmg);
  std::int32_t converged = 0;
  hmgOuterIteration(hmg, cellEquations(e), 1, converged);
  EXPECT_EQ(converged, 0);
  EXPECT_GT(hmg.innerIters, 1);
  hmgOuterIteration(hmg, cellEquations(e), 2, converged);
  EXPECT_EQ(converged, 1);
  EXPECT_EQ(hmg.innerIters, 1);
  EXPECT_LE(std::fabs(hmg.bigResid), kResidClose);
}

// Between two fixed heads 10 and 0 across five uniform cells the head falls by 2 a cell.
TEST(HmgCore, HeadFallsLinearlyBetweenFixedHeads) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  for (HmgMethod method : {HmgMethod::Pfmg, HmgMethod::Amg}) {
    Equations e = blankEquations(1, 1, 6, 3.0);
    e.ibound[0] = -1;
    e.ibound[5] = -1;
    e.head[0] = 10.0;
    e.head[5] = 0.0;
    for (int j = 0; j < 5; ++j)
      e.cr[static_cast<std::size_t>(j)] = 2.5f;
    HmgPackage hmg = hmgPackage(method);
    EXPECT_EQ(solveWithHmg(hmg, e), 2);
    expectHeadsNear(e.head, {10.0, 8.0, 6.0, 4.0, 2.0, 0.0}, 1e-9);
  }
}

// An active cell without any term in its equation cannot be solved for; the call names it.
TEST(HmgCore, ActiveCellWithoutAnyTermIsNamed) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  Equations e = blankEquations(1, 2, 3, 1.0);
  e.ibound[0] = -1;
  e.cr[0] = e.cr[1] = 1.0f;
  e.cc[0] = e.cc[1] = 1.0f;
  e.cr[3] = 1.0f;
  HmgPackage hmg = hmgPackage(HmgMethod::Pfmg);
  std::int32_t converged = 0;
  EXPECT_EQ(hmgOuterIteration(hmg, cellEquations(e), 1, converged).singularCell, 5);
}

// --- Input --------------------------------------------------------------------------------

constexpr int kHmgUnit = 19;

struct HmgDeck : ModelRig {
  HmgPackage hmg;
  explicit HmgDeck(const std::string& records, std::int32_t rows = 2, std::int32_t columns = 3) {
    grid(1, rows, columns);
    input(Slot::HMG, records, true, kHmgUnit);
  }
  int read() {
    return stopStatus([&] {
      allocatePackage(Slot::HMG, [&] { return hmgAllocate(hmg, model, X, units); });
      allocate();
      hmgReadPrepare(hmg, model, units);
    });
  }
};

TEST(HmgInput, ParametersAreEchoedAndDefaultsApplied) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  HmgDeck adaptive("20 150\n1e-4 0.01 0 1\n");
  ASSERT_EQ(adaptive.read(), -1);
  EXPECT_EQ(adaptive.hmg.method, HmgMethod::Adaptive); // the default
  expectLinesInOrder(adaptive.listing(),
                     {" METHOD: ADAPTIVE (CONJUGATE GRADIENTS; PER TIME STEP STRUCTURED MULTIGRID "
                      "OR MODIFIED INCOMPLETE CHOLESKY, WHICHEVER MEASURED FASTER)"});
  HmgDeck d("20 150 amg\n1e-4 0.01 0 1\n");
  ASSERT_EQ(d.read(), -1);
  EXPECT_EQ(d.model.MXITER, 20);
  EXPECT_EQ(d.hmg.method, HmgMethod::Amg);
  EXPECT_EQ(d.hmg.printInterval, 999);
  // 9 cells per call: two logs, two cell logs of three and the inner counts.
  expectLinesInOrder(
      d.listing(),
      {" HMG1 -- MULTIGRID SOLUTION PACKAGE ON HYPRE, VERSION 1, 12/22/26 INPUT READ FROM UNIT 19",
       " MAXIMUM OF    20 CALLS OF SOLUTION ROUTINE",
       " MAXIMUM OF   150 INNER ITERATIONS PER CALL TO SOLUTION ROUTINE",
       " METHOD: BOOMERAMG-PCG (CONJUGATE GRADIENTS, ALGEBRAIC MULTIGRID)",
       "        180 ELEMENTS IN X ARRAY ARE USED BY HMG",
       cat("0", blanks(38), "MAXIMUM NUMBER OF CALLS TO HMG ROUTINE =       20"),
       cat(" ", blanks(43), "HEAD CHANGE CRITERION FOR CLOSURE =    0.10000E-03"),
       cat(" ", blanks(46), "RESIDUAL CRITERION FOR CLOSURE =    0.10000E-01"),
       cat(" ", blanks(37), "HMG HEAD AND RESIDUAL PRINTOUT INTERVAL =      999")});
}

// Every bad value stops with our message and the line it was read from.
TEST(HmgInput, BadValuesStopWithALocatedMessage) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  const struct {
    const char* records;
    const char* message;
    int line;
  } cases[] = {
      {"20 100 MULTIGRID\n1e-4 1e-2 1 0\n",
       " HMG: UNKNOWN METHOD \"MULTIGRID\"; THE METHODS ARE ADAPTIVE (MULTIGRID OR INCOMPLETE CHOLESKY, PER TIME STEP), PFMG (STRUCTURED MULTIGRID) AND AMG (ALGEBRAIC MULTIGRID)",
       1},
      {"-3 100\n1e-4 1e-2 1 0\n",
       " HMG: THE MAXIMUM NUMBER OF CALLS MXITER IS         -3; IT MUST BE AT LEAST 1", 1},
      {"20 -1 PFMG\n1e-4 1e-2 1 0\n",
       " HMG: THE MAXIMUM NUMBER OF INNER ITERATIONS ITER1 IS         -1; IT MUST BE AT LEAST 1",
       1},
      {"20 x2 PFMG\n1e-4 1e-2 1 0\n", " HMG: ITER1 MUST BE AN INTEGER, NOT \"x2\"", 1},
      {"20 100 PFMG\n0.0 1e-2 1 0\n",
       " HMG: THE CLOSURE CRITERION HCLOSE IS   0.000    ; IT MUST BE ABOVE 0", 2},
      {"20 100 PFMG\n1e-4 -1e-2 1 0\n",
       " HMG: THE CLOSURE CRITERION RCLOSE IS -0.1000E-01; IT MUST BE ABOVE 0", 2},
      {"20 100 PFMG\n", " HMG: THE INPUT FILE ENDS BEFORE RECORD 2", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    HmgDeck d(c.records);
    EXPECT_EQ(d.read(), 1);
    const std::string file = d.dir.file("input" + std::to_string(kHmgUnit) + ".txt");
    expectLinesInOrder(d.listing(), {c.message, cat(" HMG INPUT: FILE ", file, " (UNIT 19), LINE ",
                                                    std::to_string(c.line))});
  }
}

// One row of two cells: a fixed head of 10 joined by a conductance of 1 to an active cell
// at 0. The first call starts from the residual 0 - 1 * (10 - 0) = -10 and moves the head by
// 10 in one conjugate-gradient iteration (one unknown); the second finds the equation met,
// measures the change left with one cycle, and closes the step.
TEST(HmgReport, StepSummaryAndHistoryTable) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  HmgDeck d("20 100 PFMG\n1e-4 1e-2 1 0\n", 1, 2);
  ASSERT_EQ(d.read(), -1);
  d.ibound()[0] = -1;
  d.setHead(0, 10.0);
  d.condRow()[0] = 1.0f;
  d.model.stepIndex = 1, d.model.periodIndex = 1, d.model.numSteps = 1;
  for (std::int32_t iter = 1; iter <= 2; ++iter) {
    d.model.iterIndex = iter;
    hmgSolve(d.hmg, d.model, d.X, d.units);
  }
  EXPECT_EQ(d.model.converged, 1);
  EXPECT_EQ(d.headNew().get(1), 10.0);
  // (1X,I6,I7,G15.4,' (',I3,',',I3,',',I3,')',G15.4,' (',I3,',',I3,',',I3,')'): G15.4 writes
  // 10 as F11.2 and four blanks.
  expectLinesInOrder(d.listing(),
                     {"0", "     2 CALLS TO HMG ROUTINE FOR TIME STEP   1 IN STRESS PERIOD  1",
                      "     2 TOTAL ITERATIONS", "0MAXIMUM HEAD CHANGE AND RESIDUAL FOR EACH CALL:",
                      "0  CALL  INNER    HEAD CHANGE LAYER,ROW,COL       RESIDUAL LAYER,ROW,COL",
                      cat(" ", std::string(72, '-')),
                      "      1      1      10.00     (  1,  1,  2)     -10.00     (  1,  1,  2)"});
}

// Without hypre the deck stops at once and says how to get the solver.
TEST(HmgInput, ProgramWithoutHypreSaysHowToGetIt) {
  if (hmgBuilt())
    GTEST_SKIP() << "built with hypre";
  HmgDeck d("20 100 PFMG\n1e-4 1e-2 1 0\n");
  EXPECT_EQ(d.read(), 1);
  expectLinesInOrder(
      d.listing(), {" PACKAGE HMG (THE MULTIGRID SOLVER) IS NOT BUILT INTO THIS PROGRAM: IT NEEDS "
                    "THE HYPRE AND MPI LIBRARIES"});
}

} // namespace
} // namespace keldran::testing
