// Specified flows and heads: flows and heads at listed cells that vary with simulation time
// independently of the stress periods, interpolated linearly between the given times.
#include "boundary/fhb.hpp"

#include "boundary/boundary_list.hpp"
#include "core/budget_table.hpp"
#include "core/save_unit.hpp"
#include "core/workarray.hpp"
#include "util/cbc.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"
#include "util/words.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace keldran {
namespace {

// Layer, row, column and auxiliary code of every cell.
constexpr std::int32_t kCellFields = 4;
// An auxiliary name and weight are read from a line of this width.
constexpr std::size_t kAuxLineWidth = 80;

// Index products are formed in 64 bits and converted here just before use. The argument must not
// be negative, because the unsigned result would then be a huge index.
std::size_t sz(std::int64_t n) {
  return static_cast<std::size_t>(n);
}

// Typed windows onto the blocks that fhbAllocate reserved in the work array. They own nothing, so
// writing through one changes the data the next routine sees.
struct FhbViews {
  RealView times;
  IntView flowCells, headCells;
  RealView flowValues, flowCurrent, headValues, headAuxCurrent;
};

// Rebuilds each window from the stored offsets and counts. Its lengths must match the sizes
// reserved in fhbAllocate, so a change to a block's layout has to be made in both places. With no
// cells of one kind, that kind's windows have length 0.
FhbViews fhbViews(const FhbPackage& fhb, WorkArray& X) {
  const std::int64_t T = fhb.fhbTimeCount;
  return {X.realView(fhb.locFhbTimes, T),
          X.intView(fhb.locFlowCells, kCellFields * fhb.fhbFlowCount),
          X.intView(fhb.locHeadCells, kCellFields * fhb.fhbHeadCount),
          X.realView(fhb.locFlowValues, (fhb.flowAuxCount + 1) * T * fhb.fhbFlowCount),
          X.realView(fhb.locFlowCurrent,
                     static_cast<std::int64_t>(fhb.flowAuxCount + 2) * fhb.fhbFlowCount),
          X.realView(fhb.locHeadValues, (fhb.headAuxCount + 1) * T * fhb.fhbHeadCount),
          X.realView(fhb.locHeadAuxCurrent,
                     static_cast<std::int64_t>(fhb.headAuxCount) * fhb.fhbHeadCount)};
}

// The series of variable v (0 the flow or head, 1.. the auxiliary variables) of cell c.
std::span<float> series(RealView values, std::int32_t timeCount, std::int32_t auxCount,
                        std::int32_t c, std::int32_t v) {
  // Values are grouped by cell, then by variable, then by time. With 3 times and 1 auxiliary
  // variable, variable 1 of cell 2 starts at (2 * 2 + 1) * 3 = 15 and covers elements 15 to 17.
  return values.subspan(sz((static_cast<std::int64_t>(c) * (auxCount + 1) + v) * timeCount),
                        sz(timeCount));
}

// The flat cell of listed cell c (0-based); checked against the grid when read.
std::size_t cellOf(const Model& model, IntView cells, std::int32_t c) {
  // Each listed cell takes four integers, so cell 2 starts at element 8 with its layer, followed
  // by row and column. The fourth, the auxiliary code, plays no part in locating the cell.
  const std::size_t at = sz(static_cast<std::int64_t>(c) * kCellFields);
  return sz(cellIndex(model, cells[at], cells[at + 1], cells[at + 2]));
}

// One lookup: the upper index of the interval used (0-based) and the value.
struct Lookup {
  // Index of the later end of the interval. stepAverage passes it on so that the second search
  // resumes where the first one ended, and uses it to tell whether a step crosses a given time.
  std::int32_t upper;
  float value;
};

// The interval searched from upper index `from` on (at least 1).
Lookup lookupFrom(std::span<const float> times, std::span<const float> values, float t,
                  std::int32_t from) {
  const auto n = static_cast<std::int32_t>(times.size());
  // A single time has no interval to interpolate in, so its value holds for every t. The upper
  // index 0 occurs only here.
  if (n == 1)
    return {0, values[0]};
  // Stopping at n - 1 makes a t past the last time use the last interval, and starting no lower
  // than 1 keeps u - 1 valid. A t equal to times[u] stays in the interval that ends there, unless
  // that time is repeated.
  std::int32_t u = std::max(from, 1);
  while (u < n - 1 && t > times[sz(u)])
    ++u;
  // At a repeated time the later value holds: move to the last of the equal times.
  while (u < n - 1 && t == times[sz(u)] && times[sz(u + 1)] == times[sz(u)])
    ++u;
  // For times 0, 10, 10, 20 with values 1, 2, 5, 6, a lookup at 10 moves u from 1 to 2, finds a
  // zero span and returns 5. Without this test the next division would be by zero.
  const float span = times[sz(u)] - times[sz(u - 1)];
  if (span == 0.0f)
    return {u, values[sz(u)]}; // a sudden change; beyond a last such interval, its later value
  // The fraction is not limited to 0..1, which is what extrapolates. Times 0 and 10 with values 1
  // and 2 give f = 1.5 at t = 15, and so 2.5.
  const float f = (t - times[sz(u - 1)]) / span;
  return {u, values[sz(u - 1)] + (values[sz(u)] - values[sz(u - 1)]) * f};
}

// The average over ts..te of the piecewise-linear series: the integral by trapezoids
// between the given times that fall in the step, divided by the step length.
float stepAverage(std::span<const float> times, std::span<const float> values, float ts, float te,
                  float DELT) {
  // The end is searched from the start's interval, which requires te not to lie before ts. When
  // both fall in one interval the curve is a straight line there, and its average is the mean of
  // the two end values.
  const Lookup start = lookupFrom(times, values, ts, 1);
  const Lookup end = lookupFrom(times, values, te, start.upper);
  if (end.upper == start.upper)
    return (start.value + end.value) * 0.5f;
  // Worked case: times 0, 10, 20, values 0, 10, 30 and a step from 5 to 15. The start value is 5
  // and the end value 20. The loop adds 5 * 0.5 * (5 + 10) = 37.5, the closing piece adds 30 * 0.5
  // * 5 = 75, and 112.5 / 10 gives an average of 11.25.
  float area = 0.0f;
  float previousTime = ts;
  float previousValue = start.value;
  for (std::int32_t j = start.upper; j < end.upper; ++j) {
    // Equal times add an interval of length 0: the curve only jumps there.
    area += (times[sz(j)] - previousTime) * 0.5f * (previousValue + values[sz(j)]);
    // The next trapezoid begins at this given time. At a repeated time the following pass has no
    // width but still replaces the value, so the piece after a jump starts from the later value.
    previousTime = times[sz(j)];
    previousValue = values[sz(j)];
  }
  // Past a zero-length last interval the curve goes on from the value after the change.
  if (times[sz(end.upper)] == times[sz(end.upper - 1)])
    previousValue = values[sz(end.upper)];
  // The last piece runs from the last given time passed to the step's end. The division then needs
  // DELT to equal te - ts, as fhbAdvance arranges by deriving ts from it.
  area += (end.value + previousValue) * 0.5f * (te - previousTime);
  return area / DELT;
}

// Ends the run with the package name before the text and a description of the input unit after it.
// Callers rely on it not returning and have no recovery path behind it.
[[noreturn]] void stopFhb(Units& units, std::string_view text, int unit) {
  stopWithMessage(units, {joinText({" FHB1 ", text}), joinText({" ", units.describe(unit)})});
}

// Reads the names and weights of `count` auxiliary variables into slots first..; each from
// one line, the name in upper case (16 characters) and the weight.
void readAuxNames(FhbPackage& fhb, const Model& model, Units& units, int unit, std::int32_t count,
                  std::size_t first) {
  // Without auxiliary variables no line is read and no table heading is printed, so the input goes
  // straight on to the next record.
  if (count <= 0)
    return;
  writeRecord(units, model.listUnit, "('       NAME      WEIGHTING FACTOR'/1X,32('-'))");
  for (std::int32_t k = 0; k < count; ++k) {
    std::string line;
    if (!units.readLine(unit, line))
      stopFhb(units, "END OF FILE WHILE READING THE AUXILIARY VARIABLES", unit);
    // The line is put into a buffer of fixed width before it is split into words, while its true
    // length is passed on separately.
    WordCursor words(units, lineBuffer(line, kAuxLineWidth), unit, model.listUnit, line.size());
    std::string name = words.upperWord();
    // Shorter names are padded with blanks and longer ones cut, so a stored name has exactly 16
    // characters, as the A16 fields that print it expect.
    name.resize(16, ' ');
    const float weight = words.real();
    // The slot is filled and the row printed before the range check, so the listing shows the
    // offending weight just above the message. Both 0 and 1 are accepted.
    fhb.auxNames[first + sz(k)] = name;
    fhb.auxWeights[first + sz(k)] = weight;
    writeRecord(units, model.listUnit, "(1X,A16,F11.2)", name, weight);
    if (weight < 0.0f || weight > 1.0f) {
      units.beginStopMessage();
      writeRecord(units, model.listUnit, "(1X,A)",
                  " Aborting. Weights for Auxiliary variables cannot");
      writeRecord(units, model.listUnit, "(1X,A)", " be less than 0.0 or greater than 1.0.");
      units.writeLine(model.listUnit, joinText({" ", units.describe(unit)}));
      stopRun();
    }
  }
}

// A group's control record: where its data come from, their multiplier, whether to print.
struct Control {
  std::int32_t unit = 0;
  float multiplier = 1.0f;
  std::int32_t print = 0;
};

// Reads one control record from the package's own unit and checks that the data unit it names is
// open. Checking here lets the message name the faulty control record's unit, before a data read
// is tried.
Control readControl(Units& units, int unit) {
  Control c;
  readFree(units, unit, c.unit, c.multiplier, c.print);
  if (!units.isOpen(c.unit))
    stopFhb(units,
            joinText({"CONTROL RECORD NAMES UNIT ", std::to_string(c.unit), ", WHICH IS NOT OPEN"}),
            unit);
  return c;
}

// Rules off a table heading to the width of the rows below it: 19 columns for the cell and code,
// then 12 per value. Three times give 55 dashes; from five times on it stays at 79, because longer
// rows wrap after five values.
void dashLine(Units& units, const Model& model, std::int32_t timeCount) {
  const std::int64_t dashes =
      std::min<std::int64_t>(12 * static_cast<std::int64_t>(timeCount) + 19, 79);
  writeRecord(units, model.listUnit, "(1X,A)", std::string(sz(dashes), '-'));
}

// Reads, scales, prints and then checks the times. Printing comes before the checks, so a rejected
// series can still be seen in the listing when its print flag is set. fhbAllocate has ensured at
// least one time, which makes times[0] valid.
void readTimes(const FhbPackage& fhb, const Model& model, Units& units, int unit, RealView times) {
  const Control c = readControl(units, unit);
  writeRecord(
      units, model.listUnit,
      "(1X,'TIMES FOR SPECIFIED-FLOW AND HEAD VALUES WILL BE READ',' ON UNIT',I4,' AND'/' MULTIPLIED BY',G12.4,'.')",
      c.unit, c.multiplier);
  readFree(units, c.unit, times);
  for (float& t : times)
    t *= c.multiplier;
  if (c.print > 0) {
    writeRecord(units, model.listUnit, "(1X,I5,' TIMES FOR SPECIFYING FLOWS AND HEADS:')",
                fhb.fhbTimeCount);
    // Column numbers 1 to the time count, printed five to a line so that they stand above the
    // times in the same layout.
    std::vector<std::int32_t> numbers(sz(fhb.fhbTimeCount));
    for (std::size_t n = 0; n < numbers.size(); ++n)
      numbers[n] = static_cast<std::int32_t>(n + 1);
    writeRecord(units, model.listUnit, "(16X,I8,4I12)", std::span<const std::int32_t>(numbers));
    const std::int64_t dashes =
        std::min<std::int64_t>(12 * static_cast<std::int64_t>(fhb.fhbTimeCount), 60);
    writeRecord(units, model.listUnit, "(17X,A)", std::string(sz(dashes), '-'));
    writeRecord(units, model.listUnit, "(17X,5G12.4)", std::span<const float>(times));
  }
  // The checks work on the multiplied times, the ones later lookups use. The flag delays the stop
  // until both checks have run, so a bad start and a decrease are reported together.
  bool bad = false;
  if (times[0] != 0.0f) {
    writeRecord(units, model.listUnit,
                "(1X,'STARTING TIME FOR SPECIFIED FLOWS AND HEADS MUST',' BE ZERO. ABORTING.')");
    bad = true;
  }
  for (std::size_t n = 1; n < times.size(); ++n) {
    // Equal neighbours pass because they describe a sudden change. Order matters: lookupFrom walks
    // forward only and would choose a wrong interval in a decreasing series.
    if (times[n] >= times[n - 1])
      continue;
    units.beginStopMessage();
    writeRecord(units, model.listUnit,
                "(1X,'TIMES FOR SPECIFIED FLOWS MUST INCREASE.','  ABORTING.')");
    bad = true;
    break;
  }
  if (bad) {
    units.writeLine(model.listUnit, joinText({" ", units.describe(c.unit)}));
    stopRun();
  }
}

// Reads cell c's layer, row, column, code and values, checks the cell and multiplies.
void readCellLine(const Model& model, Units& units, int unit, std::string_view kind, std::int32_t c,
                  IntView cells, std::span<float> values, float multiplier) {
  // The location goes into the shared cell table and the values into the caller's series, all from
  // one free-format read. The grid check follows at once, before any code turns the location into
  // an array index. Messages count cells from 1.
  const std::size_t at = sz(static_cast<std::int64_t>(c) * kCellFields);
  readFree(units, unit, cells[at], cells[at + 1], cells[at + 2], cells[at + 3], values);
  checkCellInsideGrid(units, model, "FHB1", joinText({kind, " CELL ", std::to_string(c + 1)}),
                      cells[at], cells[at + 1], cells[at + 2], unit);
  for (float& v : values)
    v *= multiplier;
}

// One table row: layer, row, column and code, then the values as stored, already multiplied.
// Values after the fifth continue on indented lines.
void printCellLine(const Model& model, Units& units, IntView cells, std::int32_t c,
                   std::span<const float> values) {
  const std::size_t at = sz(static_cast<std::int64_t>(c) * kCellFields);
  writeRecord(units, model.listUnit, "(1X,I4,3I5,5G12.4/(20X,5G12.4))", cells[at], cells[at + 1],
              cells[at + 2], cells[at + 3], values);
}

// The auxiliary groups of one cell kind: per variable a control record and, per cell, the
// values at every time.
void readAuxGroups(const FhbPackage& fhb, const Model& model, Units& units, int unit,
                   std::int32_t auxCount, std::size_t firstSlot, Format heading,
                   std::int32_t cellCount, IntView cells, RealView values) {
  // Variable 0 of a series is the flow or head itself, so auxiliary variables count from 1 here
  // while their name slots count from 0. The control record is read even when there are no cells
  // of this kind, so the input must still contain it.
  for (std::int32_t k = 1; k <= auxCount; ++k) {
    const Control c = readControl(units, unit);
    const std::string& name = fhb.auxNames[firstSlot + sz(k - 1)];
    writeRecord(units, model.listUnit, heading, name, c.unit, c.multiplier);
    if (c.print > 0) {
      writeRecord(units, model.listUnit, "(1X,'LAYER  ROW  COL IAUX  ',A16)", name);
      dashLine(units, model, fhb.fhbTimeCount);
    }
    for (std::int32_t cell = 0; cell < cellCount; ++cell) {
      std::span<float> v = series(values, fhb.fhbTimeCount, auxCount, cell, k);
      // These groups hold values only. They must follow the order of the cells read earlier, since
      // the cell number alone links a value to its location.
      readFree(units, c.unit, v);
      for (float& x : v)
        x *= c.multiplier;
      if (c.print > 0)
        printCellLine(model, units, cells, cell, v);
    }
  }
}

void stopNegative(Units& units, int unit, std::string_view what, std::int32_t value) {
  stopFhb(
      units,
      joinText({"DEFINE RECORD: ", what, " (", std::to_string(value), ") MUST NOT BE NEGATIVE"}),
      unit);
}

} // namespace

// Searches from the first interval on each call, so calls need not come in time order.
float fhbLookup(std::span<const float> times, std::span<const float> values, float t) {
  return lookupFrom(times, values, t, 1).value;
}

// Control flows from the define record through its checks to the names, and only then to the
// reservations. Cancelling returns before anything is reserved, leaving the offsets at 0. The
// other routines build their windows from the counts and offsets set here, so this has to run
// first.
RunChange fhbAllocate(FhbPackage& fhb, const FlowLayers& flow, const Model& model, WorkArray& X,
                      Units& units) {
  const int unit = unitOf(model, Slot::FHB);
  const int out = model.listUnit;
  writeRecord(units, out,
              "('0','FHB1 -- SPECIFIED FLOW PACKAGE, VERSION 1,12/3/96',' INPUT READ FROM',I3)",
              unit);
  readFree(units, unit, fhb.fhbTimeCount, fhb.fhbFlowCount, fhb.fhbHeadCount, fhb.fhbSteadyOption,
           fhb.cbcUnit, fhb.flowAuxCount, fhb.headAuxCount);
  // Both counts must be below 1 to cancel. With one kind present and a negative count for the
  // other, the run goes on to the negative-count checks and stops there.
  if (fhb.fhbFlowCount < 1 && fhb.fhbHeadCount < 1) {
    writeRecord(
        units, out,
        "(1X,'SPECIFIED FLOW AND HEAD BOUNDARY OPTION ','CANCELLED.'/1X,'NO BOUNDARY CELLS WERE SPECIFIED.')");
    return RunChange::cancelling();
  }
  // A lookup reads the first value without testing for an empty series, so at least one time is
  // required once there are cells.
  if (fhb.fhbTimeCount < 1) {
    units.beginStopMessage();
    writeRecord(units, out,
                "(1X,'SIMULATION ABORTING.  NOT ENOUGH TIMES ','SPECIFIED FOR FHB1 PACKAGE.')");
    stopWithMessage(units, {joinText({" ", units.describe(unit)})});
  }
  if (fhb.fhbTimeCount == 1)
    writeRecord(
        units, out,
        "(1X,' SPECIFIED FLOW AND HEAD VALUES WILL REMAIN ','CONSTANT FOR ENTIRE SIMULATION.')");
  else
    writeRecord(
        units, out,
        "(' ','TOTAL OF',I5,' TIMES WILL BE USED TO DEFINE ','VARIATIONS IN FLOW AND HEAD.')",
        fhb.fhbTimeCount);
  writeRecord(units, out, "(' ','FLOW WILL BE SPECIFIED AT A TOTAL OF',I5,' CELLS.')",
              fhb.fhbFlowCount);
  writeRecord(units, out, "(' ','HEAD WILL BE SPECIFIED AT A TOTAL OF',I5,' CELLS.')",
              fhb.fhbHeadCount);
  // Negative counts would reserve negative blocks and hand other packages' cells to these.
  if (fhb.fhbFlowCount < 0)
    stopNegative(units, unit, "THE NUMBER OF FLOW CELLS", fhb.fhbFlowCount);
  if (fhb.fhbHeadCount < 0)
    stopNegative(units, unit, "THE NUMBER OF HEAD CELLS", fhb.fhbHeadCount);
  // These messages announce the choice that fhbAdvance makes: a transient run interpolates
  // whatever the option says, a steady one only when the option is not 0.
  if (flow.steadyState == 0)
    writeRecord(
        units, out,
        "(' ','FHB STEADY-STATE OPTION FLAG WILL BE IGNORED,'/' ','SIMULATION IS TRANSIENT.')");
  else if (fhb.fhbSteadyOption == 0)
    writeRecord(
        units, out,
        "(' ','FLOW, HEAD, AND AUX VARIABLES AT TIME=0 WILL BE '/' ','USED IN STEADY-STATE SIMULATIONS.')");
  else
    writeRecord(
        units, out,
        "(' ','FLOW, HEAD, AND AUX VARIABLES WILL BE ','INTERPOLATED'/' ','IN STEADY-STATE SIMULATIONS.')");
  if (fhb.cbcUnit > 0)
    writeRecord(units, out, "(1X,'CELL-BY-CELL FLOWS WILL BE RECORDED ON UNIT',I3)", fhb.cbcUnit);
  if (fhb.cbcUnit < 0)
    writeRecord(units, out, "(1X,'CELL-BY-CELL FLOWS WILL BE PRINTED WHEN ICBCFL NOT 0')");
  checkSaveUnit(model, units, fhb.cbcUnit, {"FHB1", "RECORD 1", "CELL-BY-CELL FLOWS", unit});
  // This check must come before the names are read, because they go into fixed arrays with five
  // slots per cell kind. A sixth flow variable would land in the head cells' slots.
  if (fhb.flowAuxCount > kMaxFhbAux || fhb.headAuxCount > kMaxFhbAux) {
    units.beginStopMessage();
    writeRecord(units, out, "(1X,A,A)", " ABORTING. A MAXIMUM OF 5 AUXILIARY VARIABLES",
                " CAN BE DEFINED BY FHB.");
    stopWithMessage(units, {joinText({" ", units.describe(unit)})});
  }
  if (fhb.flowAuxCount < 0)
    stopNegative(units, unit, "THE NUMBER OF FLOW AUXILIARY VARIABLES", fhb.flowAuxCount);
  if (fhb.headAuxCount < 0)
    stopNegative(units, unit, "THE NUMBER OF HEAD AUXILIARY VARIABLES", fhb.headAuxCount);

  writeRecord(
      units, out,
      "(1X,I2,' AUXILIARY VARIABLES FOR SPECIFIED-FLOW CELLS WILL'/'  BE DEFINED BY FHB FOR USE BY OTHER PACKAGES.')",
      fhb.flowAuxCount);
  // Flow variables fill the slots from 0 and head variables those from 5, however many flow
  // variables there are. The two calls follow the order of the lines in the input.
  readAuxNames(fhb, model, units, unit, fhb.flowAuxCount, 0);
  writeRecord(
      units, out,
      "(1X,I2,' AUXILIARY VARIABLES FOR SPECIFIED-HEAD CELLS WILL'/'  BE DEFINED BY FHB FOR USE BY OTHER PACKAGES.')",
      fhb.headAuxCount);
  readAuxNames(fhb, model, units, unit, fhb.headAuxCount, kMaxFhbAux);

  // The 64-bit count keeps the products below from overflowing 32 bits. With 3 times, 2 flow cells
  // and 1 auxiliary variable, the flow values take 2 * 3 * 2 = 12 elements.
  const std::int64_t T = fhb.fhbTimeCount;
  fhb.locFhbTimes = X.reserve(T);
  fhb.locFlowCells = X.reserve(kCellFields * static_cast<std::int64_t>(fhb.fhbFlowCount));
  fhb.locFlowValues = X.reserve((fhb.flowAuxCount + 1) * T * fhb.fhbFlowCount);
  // Two extra places per cell hold this step's flow and the flow of the last budget; the auxiliary
  // values come after them.
  fhb.locFlowCurrent =
      X.reserve(static_cast<std::int64_t>(fhb.flowAuxCount + 2) * fhb.fhbFlowCount);
  fhb.locHeadCells = X.reserve(kCellFields * static_cast<std::int64_t>(fhb.fhbHeadCount));
  fhb.locHeadValues = X.reserve((fhb.headAuxCount + 1) * T * fhb.fhbHeadCount);
  fhb.locHeadAuxCurrent = X.reserve(static_cast<std::int64_t>(fhb.headAuxCount) * fhb.fhbHeadCount);
  return {};
}

// The order of reading is fixed: times, flow cells, their auxiliary groups, head cells, their
// auxiliary groups. Cells must come before their auxiliary groups, which print the locations
// again.
void fhbReadPrepare(FhbPackage& fhb, const FlowLayers& /*flow*/, const Model& model, WorkArray& X,
                    Units& units) {
  const int unit = unitOf(model, Slot::FHB);
  const int out = model.listUnit;
  FhbViews v = fhbViews(fhb, X);
  readTimes(fhb, model, units, unit, v.times);
  // Clearing the current values gives the last-budget places a defined 0 until fhbBudget first
  // writes them.
  std::fill(v.flowCurrent.begin(), v.flowCurrent.end(), 0.0f);
  std::fill(v.headAuxCurrent.begin(), v.headAuxCurrent.end(), 0.0f);

  if (fhb.fhbFlowCount > 0) {
    const Control c = readControl(units, unit);
    writeRecord(
        units, out,
        "(/,1X,'CELL INDICIES AND SPECIFIED-FLOW RATES ','WILL BE READ ON UNIT',I4,'. RATES WILL'/1X,'BE MULTIPLIED BY',G12.4,'.')",
        c.unit, c.multiplier);
    if (c.print > 0) {
      writeRecord(units, out, "(1X,'LAYER  ROW  COL IAUX              FLOW RATES')");
      dashLine(units, model, fhb.fhbTimeCount);
    }
    for (std::int32_t cell = 0; cell < fhb.fhbFlowCount; ++cell) {
      std::span<float> q = series(v.flowValues, fhb.fhbTimeCount, fhb.flowAuxCount, cell, 0);
      readCellLine(model, units, c.unit, "FLOW", cell, v.flowCells, q, c.multiplier);
      if (c.print > 0)
        printCellLine(model, units, v.flowCells, cell, q);
    }
  }
  readAuxGroups(
      fhb, model, units, unit, fhb.flowAuxCount, 0,
      "(/,1X,A16,'FOR SPECIFIED-FLOW CELLS WILL BE READ ON UNIT',I4,'.'/' VALUES WILL BE MULTIPLIED BY',G12.4,'.')",
      fhb.fhbFlowCount, v.flowCells, v.flowValues);

  if (fhb.fhbHeadCount > 0) {
    const Control c = readControl(units, unit);
    writeRecord(
        units, out,
        "(/,1X,'CELL INDICIES AND SPECIFIED-HEAD VALUES ','WILL BE READ ON UNIT',I4,'. HEAD VALUES'/1X,'WILL BE MULTIPLIED BY',G12.4,'.')",
        c.unit, c.multiplier);
    if (c.print > 0) {
      writeRecord(units, out, "(1X,'LAYER  ROW  COL IAUX             HEAD VALUES')");
      dashLine(units, model, fhb.fhbTimeCount);
    }
    IntView ibound = X.intView(model.locIBOUND, model.numCells);
    for (std::int32_t cell = 0; cell < fhb.fhbHeadCount; ++cell) {
      std::span<float> h = series(v.headValues, fhb.fhbTimeCount, fhb.headAuxCount, cell, 0);
      readCellLine(model, units, c.unit, "HEAD", cell, v.headCells, h, c.multiplier);
      // A reference into IBOUND, so the assignment below changes the model's own array and with it
      // what the other routines see.
      std::int32_t& status = ibound[cellOf(model, v.headCells, cell)];
      const std::size_t at = sz(static_cast<std::int64_t>(cell) * kCellFields);
      // A cell skipped here keeps its place in the list, since the auxiliary values that follow
      // are matched by position. Its row is not printed in the table.
      if (status == 0) {
        writeRecord(
            units, out,
            "(1X,'SPECIFIED-HEAD VALUE IGNORED AT ROW',I5,', COLUMN',I5,', AND LAYER',I5,'.')",
            v.headCells[at + 1], v.headCells[at + 2], v.headCells[at]);
        continue;
      }
      // Negating the absolute value makes 1 into -1 and leaves -1 as it is, so a cell that is
      // listed twice or already has constant head does not flip back to active.
      status = -std::abs(status); // a constant-head cell for the rest of the run
      if (c.print > 0)
        printCellLine(model, units, v.headCells, cell, h);
    }
  }
  readAuxGroups(
      fhb, model, units, unit, fhb.headAuxCount, kMaxFhbAux,
      "(/,1X,A16,'FOR SPECIFIED-HEAD CELLS WILL BE READ ON UNIT',I4,'.'/' VALUES WILL BE MULTIPLIED BY',G12.4,'.')",
      fhb.fhbHeadCount, v.headCells, v.headValues);
}

// Turns the stored series into this step's values. It needs totalTime to be the step's end
// already. Its results are read by fhbFormulate and fhbBudget, so it has to run before them in
// each step.
void fhbAdvance(const FhbPackage& fhb, const FlowLayers& flow, const Model& model, WorkArray& X) {
  FhbViews v = fhbViews(fhb, X);
  // With one time, or in a steady run with option 0, the first given value is used for flows,
  // heads and auxiliary variables alike.
  const bool interpolate =
      (flow.steadyState == 0 || fhb.fhbSteadyOption != 0) && fhb.fhbTimeCount > 1;
  const float te = model.totalTime;
  const float ts = te - model.DELT;
  // The value of a series at time t, or at the first time when nothing is interpolated.
  auto at = [&](std::span<const float> s, float t) {
    return interpolate ? fhbLookup(v.times, s, t) : s[0];
  };
  const std::int32_t flowSlots = fhb.flowAuxCount + 2;
  for (std::int32_t c = 0; c < fhb.fhbFlowCount; ++c) {
    const std::span<float> q = series(v.flowValues, fhb.fhbTimeCount, fhb.flowAuxCount, c, 0);
    const std::size_t base = sz(static_cast<std::int64_t>(c) * flowSlots);
    // Flow is averaged so that the volume over the step matches the area under the curve. A value
    // taken at one moment could miss a peak or a jump inside the step.
    v.flowCurrent[base] = interpolate ? stepAverage(v.times, q, ts, te, model.DELT) : q[0];
    for (std::int32_t k = 1; k <= fhb.flowAuxCount; ++k) {
      const float w = fhb.auxWeights[sz(k - 1)];
      // Auxiliary values are taken at one moment, not averaged. With te = 20, DELT = 10 and weight
      // 0.25 that moment is 20 - 0.75 * 10 = 12.5. The place k + 1 skips the two flow entries.
      v.flowCurrent[base + sz(k + 1)] =
          at(series(v.flowValues, fhb.fhbTimeCount, fhb.flowAuxCount, c, k),
             te - (1.0f - w) * model.DELT);
    }
  }

  DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  RealView headOld = X.realView(model.locHeadOld, model.numCells);
  for (std::int32_t c = 0; c < fhb.fhbHeadCount; ++c) {
    const float h = at(series(v.headValues, fhb.fhbTimeCount, fhb.headAuxCount, c, 0), te);
    const std::size_t cell = cellOf(model, v.headCells, c);
    // Both head arrays get the same value, so the cell shows no head change across the step. If a
    // cell is listed more than once, the last entry decides its head.
    headNew.set(cell, static_cast<double>(h));
    headOld[cell] = h;
    for (std::int32_t k = 1; k <= fhb.headAuxCount; ++k) {
      const float w = fhb.auxWeights[sz(kMaxFhbAux + k - 1)];
      v.headAuxCurrent[sz(static_cast<std::int64_t>(c) * fhb.headAuxCount + k - 1)] =
          at(series(v.headValues, fhb.fhbTimeCount, fhb.headAuxCount, c, k),
             te - (1.0f - w) * model.DELT);
    }
  }
}

// A positive flow is water entering the cell, which lowers the right-hand side. Because it
// subtracts from what is there, several entries on one cell add up, and RHS must hold the step's
// other terms or zero beforehand.
void fhbFormulate(const FhbPackage& fhb, const Model& model, WorkArray& X) {
  const FhbViews v = fhbViews(fhb, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);
  for (std::int32_t c = 0; c < fhb.fhbFlowCount; ++c) {
    const std::size_t cell = cellOf(model, v.flowCells, c);
    if (ibound[cell] <= 0)
      continue; // a fixed-head or inactive cell has no equation to take the water
    rhs[cell] -= v.flowCurrent[sz(static_cast<std::int64_t>(c) * (fhb.flowAuxCount + 2))];
  }
}

// Goes through the flow cells once and serves three outputs: the budget totals, the listing and
// the saved flows. It skips the same cells as fhbFormulate, so the budget counts only water that
// entered the equations.
void fhbBudget(const FhbPackage& fhb, Model& model, WorkArray& X, Units& units) {
  static constexpr const char* kLabel = " SPECIFIED FLOWS";
  const FhbViews v = fhbViews(fhb, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  RealView buff = X.realView(model.locBUFF, model.numCells);
  // As used below, 2 saves a list of entries, 1 saves a full-grid array, and -1 prints one line
  // per active cell.
  const std::int32_t cbcMode = cbcModeOf(fhb.cbcUnit, model);
  // The list header states the number of flow cells before any entry is written, so the loop has
  // to write one entry for each of them, inactive ones included.
  if (cbcMode == 2)
    UBDSV2(units, model.stepIndex, model.periodIndex, kLabel, fhb.cbcUnit, model.numCols,
           model.numRows, model.numLayers, fhb.fhbFlowCount, model.listUnit, model.DELT,
           model.periodTime, model.totalTime);
  std::fill(buff.begin(), buff.end(), 0.0f);

  double rateIn = 0.0;
  double rateOut = 0.0;
  const std::string label(kLabel);
  for (std::int32_t c = 0; c < fhb.fhbFlowCount; ++c) {
    const std::size_t cell = cellOf(model, v.flowCells, c);
    const std::size_t base = sz(static_cast<std::int64_t>(c) * (fhb.flowAuxCount + 2));
    const bool activeCell = ibound[cell] > 0;
    // An entry without an equation reports 0 in place of its specified flow. It still produces a
    // list record and a last-budget value.
    const float q = activeCell ? v.flowCurrent[base] : 0.0f;
    const std::size_t at = sz(static_cast<std::int64_t>(c) * kCellFields);
    if (activeCell) {
      if (cbcMode == -1)
        writeRecord(
            units, model.listUnit,
            "('0',4A4,'   PERIOD',I3,'   STEP',I3,' SEQ NO',I4,'   LAYER',I3,'   ROW ',I4,'   COL',I4,'   RATE',G15.7)",
            label.substr(0, 4), label.substr(4, 4), label.substr(8, 4), label.substr(12, 4),
            model.periodIndex, model.stepIndex, c + 1, v.flowCells[at], v.flowCells[at + 1],
            v.flowCells[at + 2], q);
      // The grid array sums entries that share a cell, while the totals take each entry by itself.
      // Flows of 5 and -2 on one cell save 3 but count 5 in and 2 out.
      buff[cell] += q;
      if (q > 0.0f)
        rateIn += static_cast<double>(q);
      if (q < 0.0f)
        rateOut -= static_cast<double>(q);
    }
    if (cbcMode == 2)
      UBDSV2Entry(units, fhb.cbcUnit, model.numCols, model.numRows, v.flowCells[at + 2],
                  v.flowCells[at + 1], v.flowCells[at], q);
    // Keeps the flow actually applied, which is 0 for an inactive cell, next to the specified one.
    v.flowCurrent[base + 1] = q;
  }
  // The array can be saved only after the loop, when each cell's sum is complete.
  if (cbcMode == 1)
    UBUDSV(units, model.stepIndex, model.periodIndex, kLabel, fhb.cbcUnit, buff, model.numCols,
           model.numRows, model.numLayers, model.listUnit);
  addBudgetEntry(model, kLabel, static_cast<float>(rateIn), static_cast<float>(rateOut));
}

} // namespace keldran
