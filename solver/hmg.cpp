// Multigrid solver: each outer iteration forms the residual of the cell equations in 64 bits
// and solves for the head correction with multigrid-preconditioned conjugate gradients.
#include "solver/hmg.hpp"

#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"
#include "util/words.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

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
std::int32_t formResidual(const CellEquations& eq, std::span<double> res, Largest& big,
                          double& sumOfSquares) {
  const std::int32_t nl = eq.numLayers, nr = eq.numRows, nc = eq.numCols;
  const std::size_t row = static_cast<std::size_t>(nc);
  const std::size_t ls = static_cast<std::size_t>(nr) * row;
  const std::int32_t* ib = eq.ibound.data();
  const double* h = eq.headNew.data();
  const float* cr = eq.condRow.data();
  const float* cc = eq.condCol.data();
  const float* cv = eq.condVert.data();
  double* out = res.data();
  double sum = 0.0;
  std::size_t n = 0;
  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j, ++n) {
        if (ib[n] <= 0) {
          out[n] = 0.0;
          continue;
        }
        // Locals rather than a closure over them keep this loop, which runs over every cell
        // in every call, in registers.
        const double hn = h[n];
        double r = static_cast<double>(eq.rhs[n]);
        bool anyTerm = eq.hcof[n] != 0.0f;
        const auto flow = [hn, h, ib](double& acc, bool& any, float c, std::size_t m) {
          if (ib[m] == 0)
            return;
          any = any || c != 0.0f;
          acc -= static_cast<double>(c) * (h[m] - hn);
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
        out[n] = r;
        sum += r * r;
        big.offer(r, n);
      }
  sumOfSquares += sum;
  return -1;
}

const char* methodText(HmgMethod method) {
  switch (method) {
  case HmgMethod::Pfmg:
    return "PFMG-PCG (CONJUGATE GRADIENTS, STRUCTURED MULTIGRID)";
  case HmgMethod::Amg:
    return "BOOMERAMG-PCG (CONJUGATE GRADIENTS, ALGEBRAIC MULTIGRID)";
  }
  unreachable("every method has a text");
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
  if (hmg.printMode == 1)
    return;
  if (model.converged == 0 || model.stepIndex == model.numSteps ||
      model.stepIndex % hmg.printInterval == 0)
    printHistory(hmg, model, X, units);
}

} // namespace

HmgCallOutcome hmgOuterIteration(HmgPackage& hmg, const CellEquations& eq,
                                 std::int32_t& converged) {
  HmgCallOutcome outcome;
  converged = 0;
  const std::size_t n = eq.ibound.size();
  hmg.residual.resize(n);
  hmg.delta.resize(n);
  Largest resid;
  double sumOfSquares = 0.0;
  outcome.singularCell = formResidual(eq, hmg.residual, resid, sumOfSquares);
  if (outcome.singularCell >= 0)
    return outcome;
  hmg.bigResid = static_cast<float>(resid.value);
  hmg.bigResidCell = resid.cell;

  // A full solve goes on until the 2-norm of the residual, which bounds every cell's
  // residual, is half the closure: the next call then finds the equations met. Once they
  // are, one multigrid cycle measures how far the heads still are from their solution; a
  // full solve would only polish them further.
  const bool residualMet = std::fabs(resid.value) <= static_cast<double>(hmg.residClose);
  const double norm = std::sqrt(sumOfSquares);
  const double reduction = norm > 0.0 ? std::clamp(0.5 * static_cast<double>(hmg.residClose) / norm,
                                                   kHmgSmallestReduction, kHmgLargestReduction)
                                      : kHmgLargestReduction;
  const std::int32_t maxIterations = residualMet ? 0 : hmg.innerIterMax;
  assert(hmg.engine && "the read-prepare phase made the engine");
  const HmgSolveResult solved =
      hmgSolveCorrection(*hmg.engine, eq, hmg.residual, hmg.delta, maxIterations, reduction);
  if (solved.failed) {
    outcome.failed = true;
    outcome.failure = solved.failure;
    return outcome;
  }

  Largest change;
  double* h = eq.headNew.data();
  for (std::size_t c = 0; c < n; ++c) {
    if (eq.ibound[c] <= 0)
      continue;
    h[c] += hmg.delta[c];
    change.offer(hmg.delta[c], c);
  }
  hmg.bigHeadChange = static_cast<float>(change.value);
  hmg.bigHeadChangeCell = change.cell;
  hmg.innerIters = solved.iterations;
  hmg.innerIterTotal += solved.iterations;
  if (residualMet && std::fabs(change.value) <= static_cast<double>(hmg.headClose))
    converged = 1;
  return outcome;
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
  if (method.empty() || method == "PFMG") {
    hmg.method = HmgMethod::Pfmg;
  } else if (method == "AMG" || method == "BOOMERAMG") {
    hmg.method = HmgMethod::Amg;
  } else {
    writeRecord(
        units, out,
        "(1X,'HMG: UNKNOWN METHOD \"',A,'\"; THE METHODS ARE PFMG (STRUCTURED MULTIGRID) AND AMG (ALGEBRAIC MULTIGRID)')",
        method);
    stopOnInput(units, out, in);
  }
  writeRecord(units, out, "(1X,'METHOD: ',A)", methodText(hmg.method));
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
  WordCursor words = readRecordLine(units, in, out, 2);
  hmg.headClose = readClosure(units, words, out, "HCLOSE");
  hmg.residClose = readClosure(units, words, out, "RCLOSE");
  hmg.printInterval = readLimit(units, words, out, "IPRINT");
  hmg.printMode = readLimit(units, words, out, "MUTPRT");
  if (hmg.printInterval < 1)
    hmg.printInterval = 999;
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
  const HmgCallOutcome outcome = hmgOuterIteration(hmg, eq, model.converged);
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
