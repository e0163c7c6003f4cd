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
  p.engine = hmgEngine(method);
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
    for (std::size_t n = 0; n < e.head.size(); ++n) {
      if (f.ibound[n] <= 0) {
        ASSERT_EQ(e.head[n], f.head[n]) << "cell " << n << " is not variable-head";
      }
    }
    EXPECT_EQ(e.ibound, f.ibound);
    EXPECT_EQ(e.rhs, f.rhs);
    EXPECT_EQ(e.hcof, f.hcof);
  }
}

// The adaptive method solves its first time step with multigrid and tries incomplete
// Cholesky on the second (no trial can stop for time before a step of each is measured); started
// again from the same heads, the second step's heads agree with the conjugate-gradient solver's as
// the first step's do, and it moves neither the fixed cells nor the boundary array, hcof or RHS.
TEST(HmgCore, AdaptiveMethodTriesIncompleteCholeskyOnItsSecondStep) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  const struct {
    std::int32_t nl, nr, nc;
    std::uint32_t seed;
    bool storage, holes;
  } cases[] = {
      {4, 17, 23, 11u, false, false}, {3, 20, 9, 12u, true, true}, {1, 30, 31, 13u, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nl << "x" << c.nr << "x" << c.nc << ", seed " << c.seed);
    const Equations f = makeModel(kLook, c.nl, c.nr, c.nc, c.seed, 1000.0f, c.storage, c.holes);
    const std::vector<double> reference = solveWithPcg(f);
    HmgPackage hmg = hmgPackage(HmgMethod::Adaptive);
    for (const HmgStepMethod expected : {HmgStepMethod::Multigrid, HmgStepMethod::Mic}) {
      Equations e = f;
      EXPECT_GT(solveWithHmg(hmg, e), 0);
      EXPECT_EQ(hmg.stepMethod, expected);
      expectHeadsNear(e.head, reference, 10.0 * static_cast<double>(kHeadClose));
      EXPECT_LE(trueResidual(f, e.head), 10.0 * static_cast<double>(kResidClose));
      for (std::size_t n = 0; n < e.head.size(); ++n) {
        if (f.ibound[n] <= 0) {
          ASSERT_EQ(e.head[n], f.head[n]) << "cell " << n << " is not variable-head";
        }
      }
      EXPECT_EQ(e.ibound, f.ibound);
      EXPECT_EQ(e.rhs, f.rhs);
      EXPECT_EQ(e.hcof, f.hcof);
    }
  }
}

// The adaptive method compares no cost of the first step; it tries incomplete Cholesky on
// the second and multigrid on the third, then keeps to the one that was faster on its last
// step and tries the slower one again after 8 steps times how many times slower it was;
// each trial that confirms it is slower doubles the wait. The seconds of each step are set
// by hand before the next one starts: multigrid 1 s, incomplete Cholesky 0.5 s.
TEST(HmgCore, AdaptiveMethodChoosesTheFasterAndTriesTheOtherAgain) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  const Equations f = makeModel(kLook, 2, 6, 7, 21u, 100.0f, true, false);
  HmgPackage hmg = hmgPackage(HmgMethod::Adaptive);
  const auto cost = [](HmgStepMethod m) { return m == HmgStepMethod::Mic ? 0.5 : 1.0; };
  const std::map<int, std::string> reasons = {{1, "FIRST TIME STEP"},
                                              {2, "FIRST TRIAL"},
                                              {3, "FIRST TRIAL"},
                                              {4, "FASTER ON ITS LAST STEP"},
                                              {19, "TRIED AGAIN AFTER 16 STEPS"},
                                              {51, "TRIED AGAIN AFTER 32 STEPS"}};
  std::string trace;
  for (int step = 1; step <= 52; ++step) {
    if (step > 1)
      hmg.stepSeconds = cost(hmg.stepMethod);
    Equations e = f;
    std::int32_t converged = 0;
    hmgOuterIteration(hmg, cellEquations(e), 1, converged);
    trace += hmg.stepMethod == HmgStepMethod::Mic ? 'C' : 'M';
    const auto reason = reasons.find(step);
    if (reason != reasons.end()) {
      EXPECT_EQ(hmg.stepReason, reason->second) << "step " << step;
    }
  }
  std::string expected(52, 'C'); // multigrid on steps 1, 3, 19 and 51
  expected[0] = expected[2] = expected[18] = expected[50] = 'M';
  EXPECT_EQ(trace, expected);
}

// A trial that has cost more than the other preconditioner's whole last step hands the
// rest of its step to the other one, which still closes the step, and keeps that cost as
// the trial's.
TEST(HmgCore, AdaptiveTrialSlowerThanTheOtherStepHandsOver) {
  if (!hmgReady())
    GTEST_SKIP() << "built without hypre";
  const Equations f = makeModel(kLook, 3, 20, 9, 12u, 1000.0f, true, true);
  const std::vector<double> reference = solveWithPcg(f);
  HmgPackage hmg = hmgPackage(HmgMethod::Adaptive);
  for (int step = 1; step <= 2; ++step) { // multigrid, then incomplete Cholesky
    Equations e = f;
    ASSERT_GT(solveWithHmg(hmg, e), 0);
  }
  hmg.stepSeconds = 1.0; // incomplete Cholesky's step
  Equations e = f;
  std::int32_t converged = 0;
  hmgOuterIteration(hmg, cellEquations(e), 1, converged); // step 3 tries multigrid
  ASSERT_EQ(hmg.stepMethod, HmgStepMethod::Multigrid);
  ASSERT_EQ(converged, 0);
  hmg.stepSeconds = 5.0;
  for (std::int32_t call = 2; call <= hmg.MXITER && converged == 0; ++call)
    hmgOuterIteration(hmg, cellEquations(e), call, converged);
  EXPECT_EQ(converged, 1);
  EXPECT_EQ(hmg.stepMethod, HmgStepMethod::Mic);
  EXPECT_EQ(hmg.stepReason, "TRIAL OF MULTIGRID STOPPED AS SLOWER (FIRST TRIAL)");
  EXPECT_GE(hmg.costs[static_cast<std::size_t>(HmgStepMethod::Multigrid)].seconds, 4.0);
  expectHeadsNear(e.head, reference, 10.0 * static_cast<double>(kHeadClose));
  e = f;
  hmgOuterIteration(hmg, cellEquations(e), 1, converged); // step 4
  EXPECT_EQ(hmg.stepMethod, HmgStepMethod::Mic);
  EXPECT_EQ(hmg.stepReason, "FASTER ON ITS LAST STEP");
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
