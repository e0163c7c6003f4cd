// The basic package: the model definition, the basic arrays, time steps and the end-of-step report.
#include "basic/bas.hpp"

#include "basic/budget.hpp"
#include "basic/headout.hpp"
#include "basic/oc.hpp"
#include "core/cell_equations.hpp"
#include "core/workarray.hpp"
#include "util/arrays.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"
#include "util/words.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace keldran {
namespace {

// The report lines of the basic arrays' reservation.
constexpr ReservationLines kBasReservationLines = {
    "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY BAS')",
    "(1X,I10,' ELEMENTS OF X ARRAY USED OUT OF ',I10)",
    "(1X,'   ***X ARRAY MUST BE DIMENSIONED LARGER***')"};

// Title lines and the grid and option records are read as lines of this many columns.
constexpr std::size_t kRecordColumns = 80;

// Heads that mark a cell as dry or outside the aquifer in decks of long standing.
constexpr float kDryHeadMark = 1.0E30f;
constexpr float kOldNoFlowMark = 888.88f;

std::string readTextRecord(Units& units, int unit) {
  std::string text(kRecordColumns, ' ');
  readRecord(units, unit, "(A)", text);
  return text;
}

// The option words of record 4, in any order; other words are ignored. FREE is echoed as
// soon as it is met.
void readOptionWords(Model& model, Units& units, const std::string& options) {
  model.crossSection = 0;
  model.chToCh = 0;
  model.freeFormat = 0;
  WordCursor words(units, options, model.basUnit, model.listUnit);
  while (!words.atEnd()) {
    const std::string word = words.upperWord();
    if (word == "XSECTION")
      model.crossSection = 1;
    if (word == "CHTOCH")
      model.chToCh = 1;
    if (word == "FREE") {
      model.freeFormat = 1;
      writeRecord(units, model.listUnit, "(1X,'THE FREE FORMAT OPTION HAS BEEN SELECTED')");
    }
  }
}

// Record 3: the grid size, the stress periods and the time unit.
void readGridRecord(Model& model, Units& units, const std::string& grid, const std::string& where) {
  std::int32_t values[5] = {0, 0, 0, 0, 0};
  if (model.freeFormat == 0) {
    const ReadResult r =
        parseRecord(grid, "(5I10)", values[0], values[1], values[2], values[3], values[4]);
    if (!r.ok())
      stopWithMessage(
          units,
          {" ERROR READING LAYERS, ROWS, COLUMNS, STRESS PERIODS AND TIME UNIT WITH (5I10): \"" +
               r.badField + "\" IS NOT AN INTEGER",
           " IN " + where});
  } else {
    // The word reader's own message would name the line read last (record 4), so a bad
    // number is reported here with the place of record 3.
    WordCursor words(units, grid, model.basUnit, model.listUnit);
    for (std::int32_t& value : values) {
      if (words.tryInteger(value))
        continue;
      writeRecord(units, model.listUnit,
                  "(1X/1X,'FILE UNIT',I4,' : ERROR CONVERTING \"',A,'\" TO ',A,' IN LINE:'/1X,A)",
                  model.basUnit, words.lastWord(), "AN INTEGER", words.line());
      units.writeLine(model.listUnit, " " + where);
      stopRun();
    }
  }
  model.numLayers = values[0];
  model.numRows = values[1];
  model.numCols = values[2];
  model.numPeriods = values[3];
  model.timeUnit = values[4];
}

// Every array of the pool is sized from the grid, so a dimension below 1 would make
// reservations overlap, and a cell count past 32 bits could not be numbered.
void checkGridSize(const Model& model, Units& units, const std::string& where) {
  if (model.numLayers < 1 || model.numRows < 1 || model.numCols < 1)
    stopWithMessage(
        units,
        {formatRecord(
             "(1X,'THE GRID NEEDS AT LEAST ONE LAYER, ROW AND COLUMN; READ',I11,' LAYERS',I11,' ROWS',I11,' COLUMNS')",
             model.numLayers, model.numRows, model.numCols),
         " IN " + where});
  // A cross section is read as one array whose rows are the layers, which fills a grid of
  // one row only; further rows would be left unread and hold whatever the pool held.
  if (model.crossSection != 0 && model.numRows != 1)
    stopWithMessage(
        units,
        {formatRecord("(1X,'THE CROSS SECTION OPTION NEEDS A GRID OF ONE ROW; READ',I11,' ROWS')",
                      model.numRows),
         " IN " + where});
  // Rows times columns always fits in 64 bits, the layers on top may not, so the count is
  // written out in two parts of nine digits and more.
  const std::uint64_t plane =
      static_cast<std::uint64_t>(model.numRows) * static_cast<std::uint64_t>(model.numCols);
  const auto layers = static_cast<std::uint64_t>(model.numLayers);
  constexpr std::uint64_t kBillion = 1000000000;
  const std::uint64_t low = (plane % kBillion) * layers;
  const std::uint64_t high = (plane / kBillion) * layers + low / kBillion;
  const std::uint64_t rest = low % kBillion;
  if (high > 2 || high * kBillion + rest >
                      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    std::string digits = std::to_string(rest);
    if (high != 0)
      digits = std::to_string(high) + std::string(9 - digits.size(), '0') + digits;
    stopWithMessage(units,
                    {" THE GRID HAS " + digits + " CELLS; AT MOST 2147483647 CELLS CAN BE NUMBERED",
                     " IN " + where});
  }
}

void writeTimeUnit(Model& model, Units& units) {
  if (model.timeUnit < 0 || model.timeUnit > 5)
    model.timeUnit = 0;
  const int out = model.listUnit;
  switch (model.timeUnit) {
  case 0:
    writeRecord(units, out, "(1X,'MODEL TIME UNITS ARE UNDEFINED')");
    return;
  case 1:
    writeRecord(units, out, "(1X,'MODEL TIME UNIT IS SECONDS')");
    return;
  case 2:
    writeRecord(units, out, "(1X,'MODEL TIME UNIT IS MINUTES')");
    return;
  case 3:
    writeRecord(units, out, "(1X,'MODEL TIME UNIT IS HOURS')");
    return;
  case 4:
    writeRecord(units, out, "(1X,'MODEL TIME UNIT IS DAYS')");
    return;
  case 5:
    writeRecord(units, out, "(1X,'MODEL TIME UNIT IS YEARS')");
    return;
  }
}

// Reads a per-cell array layer by layer with `read` (the real or the integer reader), or a
// cross section as one array whose rows are the layers.
template <class T>
void readCellArray(Model& model, Units& units, std::span<T> values, std::string_view title,
                   void (*read)(Units&, std::span<T>, std::string_view, std::int32_t, std::int32_t,
                                std::int32_t, int, int)) {
  if (model.crossSection != 0) {
    read(units,
         values.first(static_cast<std::size_t>(model.numLayers) *
                      static_cast<std::size_t>(model.numCols)),
         title, model.numLayers, model.numCols, -1, model.basUnit, model.listUnit);
    return;
  }
  const std::size_t layerCells =
      static_cast<std::size_t>(model.numRows) * static_cast<std::size_t>(model.numCols);
  for (std::int32_t k = 0; k < model.numLayers; ++k)
    read(units, values.subspan(static_cast<std::size_t>(k) * layerCells, layerCells), title,
         model.numRows, model.numCols, k + 1, model.basUnit, model.listUnit);
}

void readCellIntArray(Model& model, Units& units, IntView values, std::string_view title) {
  readCellArray(model, units, values, title, readIntArray);
}

void readCellRealArray(Model& model, Units& units, RealView values, std::string_view title) {
  readCellArray(model, units, values, title, readRealArray);
}

// One of the period checks failed: its message, then the record it came from.
[[noreturn]] void periodRecordError(Model& model, Units& units) {
  units.writeLine(
      model.listUnit,
      formatRecord(
          "(1X,'STRESS PERIOD',I4,': PERLEN =',1P,G15.7,', NSTP =',I11,', TSMULT =',G15.7)",
          model.periodIndex, model.PERLEN, model.numSteps, model.TSMULT));
  units.writeLine(model.listUnit, " IN " + units.describe(model.basUnit));
  stopRun();
}

} // namespace

void basDefine(Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  const int in = model.basUnit;
  writeRecord(units, out,
              "('1',33X,'KELDRAN'/6X,'TARN MODULAR',' FINITE-DIFFERENCE GROUND-WATER FLOW MODEL')");

  model.heading[0] = readTextRecord(units, in);
  model.heading[1] = readTextRecord(units, in);
  writeRecord(units, out, "(1X/1X,A)", model.heading[0]);
  writeRecord(units, out, "(1X,A)", model.heading[1]);

  // Record 4 decides whether record 3 is free format, so both are read first.
  const std::string grid = readTextRecord(units, in);
  const std::string gridWhere = units.describe(in);
  const std::string options = readTextRecord(units, in);
  readOptionWords(model, units, options);
  readGridRecord(model, units, grid, gridWhere);

  writeRecord(units, out, "(1X,I4,' LAYERS',I10,' ROWS',I10,' COLUMNS')", model.numLayers,
              model.numRows, model.numCols);
  writeRecord(units, out, "(1X,I3,' STRESS PERIOD(S) IN SIMULATION')", model.numPeriods);
  writeTimeUnit(model, units);
  if (model.crossSection != 0)
    writeRecord(units, out, "(1X,'CROSS SECTION OPTION IS SPECIFIED')");
  if (model.chToCh != 0)
    writeRecord(units, out, "(1X,'CALCULATE FLOW BETWEEN ADJACENT CONSTANT-HEAD CELLS')");

  checkGridSize(model, units, gridWhere);
  model.numCells = model.numCols * model.numRows * model.numLayers;
  model.totalTime = 0.0f;
  X.xNext = 1;
}

void basAllocate(Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  const int in = model.basUnit;
  writeRecord(units, out,
              "(1X/1X,'BAS5 -- BASIC MODEL PACKAGE, VERSION 5, 1/1/95',' INPUT READ FROM UNIT',I3)",
              in);
  readFixedOrFree(units, in, model.freeFormat, "(2I10)", model.IAPART, model.ISTRT);

  if (model.IAPART != 0)
    writeRecord(units, out, "(1X,'ARRAYS RHS AND BUFF WILL HAVE SEPARATE MEMORY ALLOCATIONS')");
  else
    writeRecord(units, out, "(1X,'ARRAYS RHS AND BUFF WILL SHARE MEMORY')");
  if (model.ISTRT != 0)
    writeRecord(units, out, "(1X,'INITIAL HEAD WILL BE KEPT THROUGHOUT THE SIMULATION')");
  else
    writeRecord(
        units, out,
        "(1X,'INITIAL HEAD WILL NOT BE KEPT THROUGHOUT THE',' SIMULATION, WHICH MEANS'/1X,'DRAWDOWN CANNOT BE CALCULATED')");

  const std::int64_t start = X.xNext;
  const std::int64_t n = model.numCells;
  const std::int64_t layerCells = static_cast<std::int64_t>(model.numCols) * model.numRows;
  model.locHeadNew = X.reserve(2 * n); // 64-bit; first in the pool, so it is 8-byte aligned
  model.locHeadOld = X.reserve(n);
  model.locIBOUND = X.reserve(n);
  model.locCondRow = X.reserve(n);
  model.locCondCol = X.reserve(n);
  model.locCondVert = X.reserve(layerCells * (model.numLayers - 1)); // none with one layer
  model.locHcof = X.reserve(n);
  model.locRHS = X.reserve(n);
  model.locBUFF = model.locRHS;
  model.locDELR = X.reserve(model.numCols);
  model.locDELC = X.reserve(model.numRows);
  model.locIOFLG = X.reserve(4 * static_cast<std::int64_t>(model.numLayers));
  if (model.IAPART != 0)
    model.locBUFF = X.reserve(n);
  model.locSTRT = X.reserve(model.ISTRT != 0 ? n : 0);
  reportReservation(units, out, "BAS", kBasReservationLines, start, X.xNext, X.cellLimit);
}

void basReadPrepare(Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  const int in = model.basUnit;
  const std::int64_t n = model.numCells;
  writeRecord(units, out, "('1'/1X,A)", model.heading[0]);
  writeRecord(units, out, "(1X,A)", model.heading[1]);

  IntView ibound = X.intView(model.locIBOUND, n);
  readCellIntArray(model, units, ibound, "          BOUNDARY ARRAY");

  readFixedOrFree(units, in, model.freeFormat, "(F10.0)", model.noFlowHead);
  writeRecord(units, out,
              "(1X/1X,'AQUIFER HEAD WILL BE SET TO ',1P,G11.5,' AT ALL NO-FLOW NODES (IBOUND=0).')",
              model.noFlowHead);

  RealView headOld = X.realView(model.locHeadOld, n);
  readCellRealArray(model, units, headOld, "            INITIAL HEAD");

  // A cell whose starting head carries one of the no-flow marks is taken out of the model.
  for (std::int64_t c = 0; c < n; ++c) {
    const auto i = static_cast<std::size_t>(c);
    if (ibound[i] == 0)
      continue;
    const float h = headOld[i];
    if (h == kDryHeadMark || h == kOldNoFlowMark || h == model.noFlowHead)
      ibound[i] = 0;
  }

  DoubleView headNew = X.doubleView(model.locHeadNew, n);
  const double noFlowHead = static_cast<double>(model.noFlowHead);
  for (std::int64_t c = 0; c < n; ++c) {
    const auto i = static_cast<std::size_t>(c);
    headNew.set(i, ibound[i] == 0 ? noFlowHead : static_cast<double>(headOld[i]));
  }

  if (model.ISTRT != 0) {
    RealView strt = X.realView(model.locSTRT, n);
    std::copy(headOld.begin(), headOld.end(), strt.begin());
  }

  for (BudgetEntry& entry : model.budgetTable) {
    entry.cumulativeIn = 0.0f;
    entry.cumulativeOut = 0.0f;
    entry.rateIn = 0.0f;
    entry.rateOut = 0.0f;
  }
  ocSetup(model, X, units);
}

void basStressPeriod(Model& model, Units& units) {
  const int out = model.listUnit;
  const int in = model.basUnit;
  // A free-format record ended early by a slash keeps the previous period's values.
  readFixedOrFree(units, in, model.freeFormat, "(F10.0,I10,F10.0)", model.PERLEN, model.numSteps,
                  model.TSMULT);
  writeRecord(
      units, out,
      "('1'/28X,'STRESS PERIOD NO.',I4,', LENGTH =',G15.7/28X,46('-')//30X,'NUMBER OF TIME STEPS =',I6//31X,'MULTIPLIER FOR DELT =',F10.3)",
      model.periodIndex, model.PERLEN, model.numSteps, model.TSMULT);

  if (model.numSteps < 1) {
    writeRecord(units, out, "(1X/1X,'THERE MUST BE AT LEAST ONE TIME STEP')");
    periodRecordError(model, units);
  }
  if (model.PERLEN <= 0.0f) {
    writeRecord(units, out, "(1X/1X,'PERLEN MUST BE GREATER THAN 0.0')");
    periodRecordError(model, units);
  }
  if (model.TSMULT <= 0.0f) {
    writeRecord(units, out, "(1X/1X,'TSMULT MUST BE GREATER THAN 0.0')");
    periodRecordError(model, units);
  }

  // The steps DELT, DELT*TSMULT, ... form a geometric series that adds up to PERLEN.
  model.DELT = model.PERLEN / static_cast<float>(model.numSteps);
  if (model.TSMULT != 1.0f) {
    float power = 1.0f;
    for (std::int32_t s = 0; s < model.numSteps; ++s)
      power *= model.TSMULT;
    model.DELT = model.PERLEN * (1.0f - model.TSMULT) / (1.0f - power);
  }
  writeRecord(units, out, "(1X/28X,'INITIAL TIME STEP SIZE =',G15.7)", model.DELT);
  // TSMULT to the power NSTP can leave the range of 32-bit reals, and the series then gives
  // a first step of 0 (or no number), which the storage terms divide by.
  if (!(model.DELT > 0.0f) || !std::isfinite(model.DELT)) {
    writeRecord(units, out,
                "(1X/1X,'THE FIRST TIME STEP OF THE PERIOD IS NOT A POSITIVE FINITE LENGTH:',"
                "' TSMULT RAISED TO NSTP IS OUT OF RANGE')");
    periodRecordError(model, units);
  }
  model.periodTime = 0.0f;
}

void basAdvance(Model& model, WorkArray& X) {
  if (model.stepIndex != 1)
    model.DELT *= model.TSMULT;
  model.totalTime += model.DELT;
  model.periodTime += model.DELT;

  const std::int64_t n = model.numCells;
  const DoubleView headNew = X.doubleView(model.locHeadNew, n);
  RealView headOld = X.realView(model.locHeadOld, n);
  for (std::size_t c = 0; c < headOld.size(); ++c)
    headOld[c] = static_cast<float>(headNew.get(c));
}

void basFormulate(const Model& model, WorkArray& X) {
  RealView hcof = X.realView(model.locHcof, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);
  std::fill(hcof.begin(), hcof.end(), 0.0f);
  std::fill(rhs.begin(), rhs.end(), 0.0f);
}

namespace {

std::string cellText(const Model& model, std::int64_t n) {
  const std::int64_t layerCells = static_cast<std::int64_t>(model.numRows) * model.numCols;
  return formatRecord("('LAYER',I4,', ROW',I5,', COLUMN',I5)",
                      static_cast<std::int32_t>(n / layerCells + 1),
                      static_cast<std::int32_t>(n % layerCells / model.numCols + 1),
                      static_cast<std::int32_t>(n % model.numCols + 1));
}

std::string stepText(const Model& model) {
  return formatRecord("(' IN ITERATION',I6,' OF TIME STEP',I6,' OF STRESS PERIOD',I6)",
                      model.iterIndex, model.stepIndex, model.periodIndex);
}

} // namespace

void basCheckEquations(Model& model, WorkArray& X, Units& units) {
  const NonFiniteValue bad = firstNonFiniteTerm(cellEquations(model, X));
  if (bad.cell < 0)
    return;
  stopWithMessage(units, {" THE EQUATION OF " + cellText(model, bad.cell) + " HAS " + bad.array +
                              " = " + formatRecord("(1PE13.5)", static_cast<float>(bad.value)),
                          " A STORAGE, CONDUCTANCE, RECHARGE OR TIME-STEP LENGTH OF THE MODEL "
                          "IS OUT OF THE RANGE OF 32-BIT REALS",
                          stepText(model)});
}

bool basHeadsFinite(Model& model, WorkArray& X, Units& units, std::string* message) {
  const NonFiniteValue bad = firstNonFiniteHead(cellEquations(model, X));
  if (bad.cell < 0)
    return true;
  const std::string head = " THE HEAD OF " + cellText(model, bad.cell) + " IS " +
                           (std::isnan(bad.value) ? "NOT A NUMBER" : "INFINITE") +
                           ": THE SOLUTION HAS DIVERGED";
  units.writeLine(model.listUnit, head);
  units.writeLine(model.listUnit, stepText(model));
  if (message != nullptr)
    *message = head + stepText(model);
  model.converged = 0;
  return false;
}

void basOutput(Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  if (model.converged == 0)
    writeRecord(units, out,
                "(1X/11X,'****FAILED TO CONVERGE IN TIME STEP',I3,' OF STRESS PERIOD',I3,'****')",
                model.stepIndex, model.periodIndex);
  bool printed = false;
  if (model.headDrawdownFlag != 0) {
    printed = headOutput(model, X, units);
    printed = drawdownOutput(model, X, units) || printed;
  }
  // A model without flow terms has no budget to print, and then no summary either.
  if (model.budgetFlag != 0)
    printed = printBudget(units, model) || printed;
  if (printed) {
    timeSummary(units, model);
    writeRecord(units, out, "('1')");
  }
}

} // namespace keldran
