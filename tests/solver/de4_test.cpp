// The direct solver: its ordering, one elimination held against the 64-bit residual and
// against the conjugate-gradient solver, the reuse of its factors, the models without a
// lower part, and its stops and listing lines.
#include "solver/de4.hpp"
#include "solver/pcg.hpp"
#include "tests/solver/equations.hpp"
#include "tests/support/model_rig.hpp"
#include "tests/support/testing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

constexpr ModelLook kLook{100.0, 100.0, 3, 11, 0.1f, 2.0f, 0.9f, 0.05f};

TEST(De4Ordering, DirectionBandAndRowWidthFollowTheGridShape) {
  const struct {
    std::int32_t nl, nr, nc, direction, band, rowWidth;
  } cases[] = {
      {2, 2, 2, 1, 5, 7}, // equal dimensions: layers outermost, rows in the middle
      {1, 4, 6, 1, 5, 5}, {1, 6, 4, 2, 5, 5}, {3, 2, 4, 3, 7, 7}, {4, 2, 3, 4, 7, 7},
      {3, 4, 2, 5, 7, 7}, {4, 3, 2, 6, 7, 7}, {5, 6, 1, 5, 6, 5}, // one column: the outer dimension
                                                                  // is 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector{c.nl, c.nr, c.nc}));
    De4Package p;
    de4ApplySizeDefaults(p, c.nl, c.nr, c.nc);
    EXPECT_EQ(p.d4Direction, c.direction);
    EXPECT_EQ(p.MXBW, c.band);
    EXPECT_EQ(p.upperRowWidth, c.rowWidth);
    const std::int32_t n = c.nl * c.nr * c.nc;
    EXPECT_EQ(p.MXUP, (n + 1) / 2);
    EXPECT_EQ(p.MXLOW, n / 2);
  }
}

// Under every ordering the odd cells come first, every cell gets one number, the couplings
// of an upper row are ascending lower equations, and the band fits the default.
TEST(De4Ordering, UpperRowsCoupleOnlyToLowerEquationsInAscendingOrder) {
  for (const auto& dims : {std::vector{2, 3, 4}, std::vector{1, 6, 4}, std::vector{3, 2, 4},
                           std::vector{4, 2, 3}, std::vector{3, 4, 2}, std::vector{4, 3, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(dims));
    Equations e = makeModel(kLook, dims[0], dims[1], dims[2], 7u, 100.0f, true, false);
    De4Package p;
    De4Work w;
    const De4Arrays a = de4Arrays(e, w, p);
    ASSERT_EQ(de4Iterate(p, a, true).outcome, De4Outcome::Solved);
    std::int32_t variable = 0;
    std::vector<std::int32_t> seen;
    for (std::int32_t k = 0; k < e.nl; ++k)
      for (std::int32_t i = 0; i < e.nr; ++i)
        for (std::int32_t j = 0; j < e.nc; ++j) {
          const std::int32_t n = e.at(k, i, j);
          const std::int32_t number = w.eqNumber[static_cast<std::size_t>(n)];
          if (e.ibound[static_cast<std::size_t>(n)] <= 0) {
            EXPECT_EQ(number, 0);
            continue;
          }
          ++variable;
          seen.push_back(number);
          EXPECT_EQ(number <= p.upperEqCount, (k + i + j + 3) % 2 == 1) << "cell " << n;
        }
    std::sort(seen.begin(), seen.end());
    for (std::size_t s = 0; s < seen.size(); ++s)
      ASSERT_EQ(seen[s], static_cast<std::int32_t>(s + 1));
    EXPECT_EQ(p.upperEqCount + p.lowerEqCount, variable);
    const auto W = static_cast<std::size_t>(p.upperRowWidth);
    for (std::int32_t row = 0; row < p.upperEqCount; ++row) {
      const std::int32_t* index = w.upperIndex.data() + static_cast<std::size_t>(row) * W;
      for (std::int32_t m = 1; m < index[0]; ++m) {
        EXPECT_GT(index[m], p.upperEqCount);
        if (m > 1) {
          EXPECT_GT(index[m], index[m - 1]);
        }
      }
    }
    EXPECT_LE(p.bandWidth1, p.MXBW);
  }
}

// A linear model: one elimination leaves a 64-bit residual at the level of 32-bit rounding
// of the terms, six orders below the starting residual; iterating externally it agrees with
// the conjugate-gradient solver within ten times the closure.
TEST(De4Solution, OneEliminationSolvesALinearModelToItsRounding) {
  for (const bool holes : {false, true}) {
    SCOPED_TRACE(holes ? "with inactive cells" : "all active");
    const Equations start = makeModel(kLook, 3, 9, 12, 11u, 1000.0f, true, holes);
    Equations e = start;
    // Inactive cells shift the numbering, so the band reaches past the default reservation.
    De4Package p;
    p.MXBW = 60;
    De4Work w;
    const De4Arrays a = de4Arrays(e, w, p);
    const double before = trueResidual(start, start.head);
    ASSERT_EQ(de4Iterate(p, a, true).outcome, De4Outcome::Solved);
    // The scale of the terms of an equation: conductance times head summed over the cell's
    // faces, with heads near 100 and conductances up to 1000.
    double scale = 0.0;
    for (std::size_t n = 0; n < e.cr.size(); ++n)
      scale = std::max(scale, 100.0 * (static_cast<double>(e.cr[n]) + static_cast<double>(e.cc[n]) +
                                       static_cast<double>(e.cv[n]) +
                                       std::fabs(static_cast<double>(e.hcof[n]))));
    const double after = trueResidual(e, e.head);
    EXPECT_LE(after, 1e-5 * scale);
    EXPECT_LE(after, 1e-6 * before);

    Equations iterated = start;
    De4Package q;
    q.MXBW = 60;
    q.iterMax = 20;
    q.accelParam = 1.0f;
    De4Work wq;
    const De4Arrays aq = de4Arrays(iterated, wq, q);
    const float close = 1e-6f;
    std::int32_t calls = 0;
    for (bool done = false; !done && calls < 20; ++calls) {
      const De4IterationResult r = de4Iterate(q, aq, true);
      done = std::fabs(r.change) <= close;
    }
    EXPECT_LT(calls, 20);

    Equations viaPcg = start;
    PcgPackage pcg;
    pcg.MXITER = 50;
    pcg.innerIterMax = 100;
    pcg.precondType = 1;
    pcg.headClose = close;
    pcg.residClose = 1e-3f;
    pcg.relaxFactor = 1.0f;
    pcg.printInterval = 999;
    pcg.dampFactor = 1.0f;
    PcgWork pw;
    std::int32_t converged = 0;
    for (std::int32_t call = 1; call <= pcg.MXITER && converged == 0; ++call) {
      // The solver works on its copy of the equations: each call starts from them afresh,
      // as after a formulate step.
      viaPcg.hcof = start.hcof;
      viaPcg.rhs = start.rhs;
      std::int32_t inner = 0;
      ASSERT_EQ(pcgSolveCore(pcg, pcgArrays(viaPcg, pw, pcg), call, converged, inner),
                PcgFailure::None);
    }
    ASSERT_EQ(converged, 1);
    expectHeadsNear(iterated.head, viaPcg.head, 10 * static_cast<double>(close));
  }
}

// Models with no lower-part equation: one active cell (an odd plane), a row whose even cell
// is a fixed head, and a grid without any variable-head cell. Each is solved exactly, or
// left as it is, without touching a lower row.
TEST(De4Solution, ModelsWithoutALowerPartAreSolvedByTheUpperPartAlone) {
  {
    Equations e = blankEquations(1, 1, 1, 0.0);
    e.hcof[0] = -2.0f;
    e.rhs[0] = -10.0f;
    De4Package p;
    De4Work w;
    const De4IterationResult r = de4Iterate(p, de4Arrays(e, w, p), true);
    ASSERT_EQ(r.outcome, De4Outcome::Solved);
    EXPECT_EQ(p.lowerEqCount, 0);
    EXPECT_DOUBLE_EQ(e.head[0], 5.0);
    EXPECT_EQ(r.changeCell, 0);
  }
  {
    // Cells 1 and 3 hang on the fixed head 8 of cell 2 by conductances 1 and 3; cell 3
    // also drains 4 away.
    Equations e = blankEquations(1, 1, 3, 0.0);
    e.ibound[1] = -1;
    e.head[1] = 8.0;
    e.cr = {1.0f, 3.0f, 0.0f};
    e.rhs[2] = 4.0f;
    De4Package p;
    De4Work w;
    ASSERT_EQ(de4Iterate(p, de4Arrays(e, w, p), true).outcome, De4Outcome::Solved);
    EXPECT_EQ(p.upperEqCount, 2);
    EXPECT_EQ(p.lowerEqCount, 0);
    EXPECT_LT(p.bandWidth1, 0); // no upper row has a coupling
    EXPECT_NEAR(e.head[0], 8.0, 1e-6);
    EXPECT_NEAR(e.head[2], 8.0 - 4.0 / 3.0, 1e-6);
  }
  {
    Equations e = blankEquations(2, 2, 2, 3.0);
    std::fill(e.ibound.begin(), e.ibound.end(), -1);
    De4Package p;
    De4Work w;
    const De4IterationResult r = de4Iterate(p, de4Arrays(e, w, p), true);
    ASSERT_EQ(r.outcome, De4Outcome::Solved);
    EXPECT_EQ(p.upperEqCount + p.lowerEqCount, 0);
    EXPECT_EQ(r.changeCell, -1);
    EXPECT_EQ(e.head, std::vector<double>(8, 3.0));
  }
}

// --- The package in a model: reuse of the factors, stops and listing lines ---------------

// A rig with the solver's input, allocated, with a small confined model in its arrays:
// 1 x 3 x 4 cells, a fixed head at the first column, conductances of 2 and storage.
struct De4Rig {
  ModelRig r{1, 3, 4};
  De4Package p;

  explicit De4Rig(const std::string& input) {
    r.input(Slot::DE4, input);
    r.reserveBasic();
    r.allocatePackage(Slot::DE4, [&] { return de4Allocate(p, r.model, r.X, r.units); });
    r.allocate();
    for (std::size_t n = 0; n < 12; ++n) {
      r.condRow()[n] = n % 4 == 3 ? 0.0f : 2.0f;
      r.condCol()[n] = n >= 8 ? 0.0f : 2.0f;
      r.hcof()[n] = -0.5f;
      r.rhs()[n] = -0.5f * 10.0f + (n == 11 ? 3.0f : 0.0f); // a well pumps 3 at the far corner
    }
    for (std::size_t i = 0; i < 3; ++i) {
      r.ibound()[4 * i] = -1;
      r.setHead(4 * i, 10.0);
    }
  }
  int readPrepare() {
    return stopStatus(
        [&] { applyRunChange(r.model, Slot::DE4, de4ReadPrepare(p, r.model, r.X, r.units)); });
  }
  int solve(std::int32_t period, std::int32_t step, float delt) {
    r.model.periodIndex = period;
    r.model.stepIndex = step;
    r.model.DELT = delt;
    r.model.iterIndex = 1;
    return stopStatus([&] { de4Solve(p, r.model, r.X, r.units); });
  }
};

TEST(De4Package, FactorsAreReusedAsIfreqAsks) {
  struct Call {
    std::int32_t period, step;
    float delt;
  };
  const std::vector<Call> steady{{1, 1, 1.0f}, {1, 2, 1.0f}, {2, 1, 1.0f}, {2, 2, 1.0f}};
  const std::vector<Call> growing{{1, 1, 1.0f}, {1, 2, 1.5f}, {1, 3, 2.25f}, {2, 1, 2.25f}};
  const struct {
    const char* input;
    const std::vector<Call>* calls;
    std::int64_t eliminations;
  } cases[] = {
      {"0 0 0 0\n1 0 1.0 0.001 1\n", &steady, 1},  // only the first
      {"0 0 0 0\n1 0 1.0 0.001 1\n", &growing, 3}, // and each new step length
      {"0 0 0 0\n2 0 1.0 0.001 1\n", &steady, 2},  // the first step of each period
      {"0 0 0 0\n3 0 1.0 0.001 1\n", &steady, 4},  // every call
      {"5 0 0 0\n1 0 1.0 1e-5 1\n", &steady, 1},   // internal iterations reuse them too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    De4Rig d(c.input);
    ASSERT_EQ(d.readPrepare(), -1);
    for (const Call& call : *c.calls) {
      ASSERT_EQ(d.solve(call.period, call.step, call.delt), -1);
      EXPECT_EQ(d.r.model.converged, 1);
    }
    EXPECT_EQ(d.p.eliminations, c.eliminations);
    // The heads solve the equations after every call: 10 at the fixed column, the drain of
    // 3 at the far corner pulling its neighbourhood down.
    EXPECT_LT(d.r.headNew().get(11), 10.0);
    EXPECT_GT(d.r.headNew().get(1), d.r.headNew().get(11));
  }
}

// Stored factors belong to one set of variable-head cells: when a cell becomes a fixed head
// (or leaves the model) the matrix is eliminated anew, so that its head is not moved by an
// equation it no longer has; afterwards the new factors are reused again.
TEST(De4Package, ChangedVariableHeadCellsAreEliminatedAnew) {
  De4Rig d("0 0 0 0\n1 0 1.0 0.001 1\n");
  ASSERT_EQ(d.readPrepare(), -1);
  ASSERT_EQ(d.solve(1, 1, 1.0f), -1);
  d.r.ibound()[5] = -1;
  d.r.setHead(5, 7.0);
  ASSERT_EQ(d.solve(1, 2, 1.0f), -1);
  EXPECT_EQ(d.p.eliminations, 2);
  EXPECT_EQ(d.r.headNew().get(5), 7.0);
  EXPECT_EQ(d.p.upperEqCount + d.p.lowerEqCount, 8);
  d.r.ibound()[6] = 0;
  d.r.setHead(6, -5.0);
  ASSERT_EQ(d.solve(1, 3, 1.0f), -1);
  ASSERT_EQ(d.solve(1, 4, 1.0f), -1);
  EXPECT_EQ(d.p.eliminations, 3);
  EXPECT_EQ(d.r.headNew().get(6), -5.0);
}

TEST(De4Package, ReadPrepareReportsTheModeAndRejectsABadIfreq) {
  const struct {
    const char* input;
    int status;
    std::int32_t mxiter;
    std::vector<std::string> lines;
  } cases[] = {
      {"7 0 0 0\n2 1 0.0 0.01 0\n",
       -1,
       1,
       {"                     SOLUTION BY D4 DIRECT SOLVER WITH INTERNAL ITERATION",
        "                     " + std::string(52, '-'), " MAXIMUM ITERATIONS =  7",
        " RELAXATION-ACCELERATION PARAMETER =  1.000000",
        " HEAD CHANGE CRITERION FOR CLOSURE =    0.10000E-01", " D4 PRINTOUT INTERVAL = 999",
        " CONVERGENCE PRINTOUT WILL SHOW ONLY THE NUMBER OF ITERATIONS",
        " LINEAR PROBLEM -- [A] MATRIX ELIMINATED ONLY WHEN IT CHANGES -- IFREQ=2"}},
      {"7 0 0 0\n3 -1 1.5 0.01 3\n",
       -1,
       7,
       {"                     SOLUTION BY D4 DIRECT SOLVER WITH EXTERNAL ITERATION",
        " MAXIMUM ITERATIONS =  7", " RELAXATION-ACCELERATION PARAMETER =  1.500000",
        " NON-LINEAR PROBLEM -- [A] MATRIX ELIMINATED EVERY TIME EQUATIONS ARE REFORMULATED"}},
      {"0 0 0 0\n1 2 0.5 0.01 3\n",
       -1,
       1,
       {"                     SOLUTION BY D4 DIRECT SOLVER WITH NO ITERATION",
        "                     " + std::string(46, '-'),
        " PRINTOUT OF MAXIMUM HEAD CHANGE WILL BE SUPPRESSED"}},
      {"0 0 0 0\n4 0 1.0 0.01 1\n", 1, 0, {" INVALID VALUE FOR IFREQ PARAMETER:       4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    De4Rig d(c.input);
    EXPECT_EQ(d.readPrepare(), c.status);
    expectLinesInOrder(d.r.listing(), c.lines);
    if (c.status < 0) {
      EXPECT_EQ(d.r.model.MXITER, c.mxiter);
    }
  }
  De4Rig d("0 0 0 0\n1 0 0.5 0.01 1\n");
  ASSERT_EQ(d.readPrepare(), -1);
  EXPECT_EQ(d.p.accelParam, 1.0f) << "no iteration takes the whole correction";
}

// The reserved sizes are checked against what the model needs, which the messages name; a
// cell with nothing to hold its head stops with the cell named.
TEST(De4Package, TooSmallReservationsAndZeroPivotsStopWithTheirMessages) {
  const struct {
    const char* input;
    bool isolate;
    std::vector<std::string> lines;
  } cases[] = {
      {"1 3 0 0\n1 0 1.0 0.01 1\n",
       false,
       {" INSUFFICIENT MEMORY FOR DE4 SOLVER:", " MXUP MUST BE AT LEAST       4",
        " MXLOW MUST BE AT LEAST       5"}},
      {"1 0 4 0\n1 0 1.0 0.01 1\n",
       false,
       {" MXUP MUST BE AT LEAST       4", " MXLOW MUST BE AT LEAST       5"}},
      {"1 0 0 3\n1 0 1.0 0.01 1\n",
       false,
       {"       4 UPPER PART EQS.         5 LOWER PART EQS.    BAND WIDTH + 1 =    4",
        " INSUFFICIENT MEMORY FOR DE4 SOLVER:", " MXBW MUST BE AT LEAST    4"}},
      {"1 0 0 0\n1 0 1.0 0.01 1\n",
       true,
       {" DE45: ZERO PIVOT AT LAYER   1, ROW    2, COLUMN    3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    De4Rig d(c.input);
    ASSERT_EQ(d.readPrepare(), -1);
    if (c.isolate) {
      // Row 2, column 3 (cell 6) loses its four faces and its storage.
      d.r.condRow()[5] = d.r.condRow()[6] = 0.0f;
      d.r.condCol()[2] = d.r.condCol()[6] = 0.0f;
      d.r.hcof()[6] = 0.0f;
      d.r.rhs()[6] = 0.0f;
    }
    EXPECT_EQ(d.solve(1, 1, 1.0f), 1);
    expectLinesInOrder(d.r.listing(), c.lines);
  }
}

// The lines of a time step: the structure, then by mode the largest change or the
// iteration count and the table of changes (derived from the record formats).
TEST(De4Package, StepReportsFollowTheMode) {
  De4Rig none("0 0 0 0\n1 0 1.0 0.01 1\n");
  ASSERT_EQ(none.readPrepare(), -1);
  ASSERT_EQ(none.solve(1, 1, 1.0f), -1);
  const std::string listing = none.r.listing();
  // Upper (odd) cells 4 of the 9 variable-head ones; their couplings reach from 3 to 6
  // equations ahead, so the band is 6 - 3 + 1 wide.
  expectLinesInOrder(
      listing, {"       4 UPPER PART EQS.         5 LOWER PART EQS.    BAND WIDTH + 1 =    4"});
  const std::vector<std::string> change =
      linesStartingWith(listing, " MAXIMUM HEAD CHANGE IN TIME STEP  1 OF STRESS PERIOD  1 =");
  ASSERT_EQ(change.size(), 1u);
  EXPECT_NE(change[0].find(" AT LAYER =  1, ROW =  1, COL=  2"), std::string::npos) << change[0];

  De4Rig inner("4 0 0 0\n1 0 1.0 1e-4 1\n");
  ASSERT_EQ(inner.readPrepare(), -1);
  inner.r.model.numSteps = 1;
  ASSERT_EQ(inner.solve(1, 1, 1.0f), -1);
  const std::string text = inner.r.listing();
  expectLinesInOrder(
      text, {"     2 INTERNAL ITERATIONS FOR TIME STEP   1 IN STRESS PERIOD  1",
             " MAXIMUM HEAD CHANGE FOR EACH ITERATION:",
             "   HEAD CHANGE  LAY,ROW,COL  HEAD CHANGE  LAY,ROW,COL  HEAD CHANGE  LAY,ROW,COL",
             " " + std::string(79, '-')});
  const std::vector<std::string> entries = linesStartingWith(text, "    ");
  bool found = false;
  for (const std::string& line : entries)
    found = found || line.find(" (  1,  1,  2)") != std::string::npos;
  EXPECT_TRUE(found) << text;
}

} // namespace
} // namespace keldran::testing
