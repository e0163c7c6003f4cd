// Reservoirs: leakage between the aquifer and reservoirs whose stages move linearly over
// each stress period, through a bed under every flooded column.
#include "boundary/res.hpp"

#include "core/budget_table.hpp"
#include "core/period_span.hpp"
#include "core/save_unit.hpp"
#include "core/workarray.hpp"
#include "util/arrays.hpp"
#include "util/cbc.hpp"
#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <string>

namespace keldran {
namespace {

// Computes the leakage between reservoirs and the cells their columns connect to. In the first
// period the arrays are read and the bed's conductivity and thickness are turned in place into a
// conductance and a bottom elevation; every period then reads a start and an end stage for each
// reservoir. resAdvance has to set the current stages before resFormulate and resBudget use them.
// Those two choose columns and cells by the same tests, so the budget repeats the flows that were
// put into the equations.
constexpr const char* kLabel = " RESERV. LEAKAGE";

// Cell arithmetic stays signed so that -1 can mean "no cell". Test for that before converting,
// because -1 would become a huge index.
std::size_t sz(std::int64_t n) {
  return static_cast<std::size_t>(n);
}

// Views into the shared work array, so writing through them changes the stored data. Until
// prepareBed has run, `cond` holds the bed's hydraulic conductivity and `bottom` its thickness.
// `ends` holds pairs: the start stage of 0-based reservoir n at 2n and its end stage at 2n + 1.
struct ResViews {
  IntView id, layer;
  RealView land, cond, bottom, stage, ends;
};

ResViews resViews(const ResPackage& res, const Model& model, WorkArray& X) {
  const std::int64_t plane = static_cast<std::int64_t>(model.numRows) * model.numCols;
  // The layer view is empty unless the option is 2, because no layer array is reserved otherwise;
  // index it only under that option.
  return {X.intView(res.locReservoirId, plane),
          X.intView(res.locReservoirLayer, res.reservoirOption == 2 ? plane : 0),
          X.realView(res.locLandSurface, plane),
          X.realView(res.locBedConductance, plane),
          X.realView(res.locBedBottom, plane),
          X.realView(res.locReservoirStage, res.reservoirCount),
          X.realView(res.locStageEnds, 2 * static_cast<std::int64_t>(res.reservoirCount))};
}

// The reservoir (1-based) of column ij, or 0.
std::int32_t reservoirOf(const ResPackage& res, const ResViews& v, std::size_t ij) {
  // A number outside the range means no reservoir: with 2 reservoirs, the ids -1, 0 and 3 all give
  // 0.
  const std::int32_t n = v.id[ij];
  return n >= 1 && n <= res.reservoirCount ? n : 0;
}

// The flat cell that column ij exchanges with, or -1 when it has no active connected cell.
std::int64_t connectedCell(const ResPackage& res, const Model& model, const ResViews& v,
                           IntView ibound, std::size_t ij) {
  const std::int64_t plane = static_cast<std::int64_t>(model.numRows) * model.numCols;
  // -1 also keeps the search of option 3 going, whose loop runs only while no cell has been found.
  std::int64_t cell = -1;
  if (res.reservoirOption == 1)
    cell = static_cast<std::int64_t>(ij);
  if (res.reservoirOption == 2)
    cell = (v.layer[ij] - 1) * plane + static_cast<std::int64_t>(ij); // checked when read
  if (res.reservoirOption == 3) {
    // The highest active cell, unless a fixed-head cell stands above it.
    for (std::int32_t k = 0; k < model.numLayers && cell < 0; ++k) {
      const std::int32_t status = ibound[sz(k * plane + static_cast<std::int64_t>(ij))];
      // Returns at once, so an active cell below a fixed head is not connected.
      if (status < 0)
        return -1;
      if (status > 0)
        cell = k * plane + static_cast<std::int64_t>(ij);
    }
  }
  // This test matters for options 1 and 2, whose cell was chosen without looking at its status.
  // The sign is checked first so that -1 is never used as an index.
  return cell >= 0 && ibound[sz(cell)] > 0 ? cell : -1;
}

// Flooded area and volume of reservoir n at `stage`: the columns whose land surface lies
// below it, each DELC x DELR, and the water standing on them.
struct Flooded {
  float area = 0.0f;
  float volume = 0.0f;
};

Flooded floodedAt(const ResPackage& res, const Model& model, const ResViews& v, RealView DELR,
                  RealView DELC, std::int32_t n, float stage) {
  Flooded f;
  for (std::int32_t i = 0; i < model.numRows; ++i)
    for (std::int32_t j = 0; j < model.numCols; ++j) {
      const std::size_t ij = sz(i * model.numCols + j);
      // A column whose land surface is exactly at the stage counts as dry, matching the flooding
      // test in resFormulate and resBudget.
      if (reservoirOf(res, v, ij) != n || v.land[ij] >= stage)
        continue;
      // A column of 100 by 50 with its land at 10 and the stage at 12 adds 5000 to the area and 2
      // x 5000 = 10000 to the volume.
      const float area = DELC[sz(i)] * DELR[sz(j)];
      f.area += area;
      f.volume += (stage - v.land[ij]) * area;
    }
  return f;
}

// Does not return, so a caller may go on using the value it has just tested, as prepareBed does
// when it divides by the thickness. Row and column are 1-based.
[[noreturn]] void stopColumn(Units& units, std::string_view what, std::int32_t row,
                             std::int32_t column, const std::string& value, int unit) {
  stopWithMessage(units, {joinText({" RES1 ", what, " AT ROW ", std::to_string(row), ", COLUMN ",
                                    std::to_string(column), ": ", value}),
                          joinText({" ", units.describe(unit)})});
}

// Takes columns whose layer-1 cell is not active out of every reservoir and counts each
// reservoir's columns; one without any stops the run.
void countReservoirColumns(const ResPackage& res, const Model& model, ResViews& v, IntView ibound,
                           Units& units, int unit) {
  for (std::int32_t n = 1; n <= res.reservoirCount; ++n) {
    std::int32_t count = 0;
    for (std::size_t ij = 0; ij < v.id.size(); ++ij) {
      // The first plane of IBOUND is layer 1, so the column index serves for both arrays.
      // Fixed-head columns are removed as well as inactive ones, and under every option, even when
      // the reservoir connects to a deeper layer. The first pass already clears them all;
      // repeating it for later reservoirs changes nothing.
      if (ibound[ij] <= 0)
        v.id[ij] = 0;
      if (v.id[ij] == n)
        ++count;
    }
    // Past this point each reservoir has at least one column, which the search for the lowest and
    // highest land surface relies on.
    if (count == 0) {
      units.beginStopMessage();
      writeRecord(units, model.listUnit,
                  "(1X,'NO ACTIVE CELLS FOUND FOR RESERVOIR ',I2,'.','  ABORTING...')", n);
      stopWithMessage(units, {joinText({" RESERVOIR LOCATION ARRAY: ", units.describe(unit)})});
    }
    writeRecord(units, model.listUnit, "(1X,'NUMBER OF CELLS IN RESERVOIR ',I2,':',I6)", n, count);
  }
}

// Bed conductance DELR x K x DELC / thickness and bed bottom land - thickness of every
// reservoir column; a thickness that is not positive stops the run.
void prepareBed(const ResPackage& res, const Model& model, ResViews& v, RealView DELR,
                RealView DELC, Units& units, int unit) {
  for (std::int32_t i = 0; i < model.numRows; ++i)
    for (std::int32_t j = 0; j < model.numCols; ++j) {
      const std::size_t ij = sz(i * model.numCols + j);
      if (reservoirOf(res, v, ij) == 0)
        continue;
      // Copied first because the same array element is overwritten with the bed bottom below.
      const float thickness = v.bottom[ij];
      // Written as a negation so that a thickness that is not a number is refused too, along with
      // zero and negative ones.
      if (!(thickness > 0.0f))
        stopColumn(units, "RESERVOIR BED THICKNESS MUST BE POSITIVE", i + 1, j + 1,
                   std::string(trimBoth(formatRecord("(G14.6)", thickness))), unit);
      // With DELR 100, DELC 50, conductivity 0.01 and thickness 2, the conductance is 100 x 0.01 x
      // 50 / 2 = 25; land at 10 puts the bed bottom at 8. Both inputs are replaced, so this may
      // run only once for each reading of the arrays: a second run would take the conductance for
      // a conductivity.
      v.cond[ij] = DELR[sz(j)] * v.cond[ij] * DELC[sz(i)] / thickness;
      v.bottom[ij] = v.land[ij] - thickness;
    }
}

// Prints area and volume at evenly spaced stages between the reservoir's lowest and highest land
// surface. The first row needs no computation: at the lowest land surface no column lies below the
// stage, so both values are written as a literal 0.0.
void printStageVolumeTables(const ResPackage& res, const Model& model, const ResViews& v,
                            RealView DELR, RealView DELC, Units& units) {
  for (std::int32_t n = 1; n <= res.reservoirCount; ++n) {
    // Starting values that the first column of the reservoir replaces.
    float lowest = 9.99E10f;
    float highest = -9.99E10f;
    for (std::size_t ij = 0; ij < v.id.size(); ++ij) {
      if (reservoirOf(res, v, ij) != n)
        continue;
      lowest = std::min(lowest, v.land[ij]);
      highest = std::max(highest, v.land[ij]);
    }
    writeRecord(
        units, model.listUnit,
        "(1X,'STAGE-VOLUME TABLE FOR RESERVOIR',I2/6X,'STAGE       VOLUME         AREA'/3X,36('-')/1X,G10.5,2(11X,'0.0'))",
        n, lowest);
    if (res.tablePoints > 0) {
      // Land from 10 to 20 with 5 points gives a step of 2 and rows at 12, 14, 16, 18 and 20. Flat
      // land gives a step of 0, and every row then shows zero area and volume. The check on the
      // number of points also keeps this from dividing by zero.
      const float step = (highest - lowest) / static_cast<float>(res.tablePoints);
      float stage = lowest;
      for (std::int32_t p = 1; p <= res.tablePoints; ++p) {
        stage += step;
        const Flooded f = floodedAt(res, model, v, DELR, DELC, n, stage);
        writeRecord(units, model.listUnit, "(1X,G10.5,2G14.5)", stage, f.volume, f.area);
      }
    }
    writeRecord(units, model.listUnit, "(1X,' ')");
  }
}

// The reservoir arrays of the first period, prepared for the whole run.
void readReservoirArrays(const ResPackage& res, const Model& model, WorkArray& X, Units& units,
                         int unit) {
  ResViews v = resViews(res, model, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const RealView DELR = X.realView(model.locDELR, model.numCols);
  const RealView DELC = X.realView(model.locDELC, model.numRows);
  const int out = model.listUnit;
  // The locations are read and reduced first, because the later checks and the bed computation
  // look only at columns that still belong to a reservoir.
  readIntArray(units, v.id, "      RESERVOIR LOCATION", model.numRows, model.numCols, 1, unit, out);
  countReservoirColumns(res, model, v, ibound, units, unit);
  if (res.reservoirOption == 2) {
    readIntArray(units, v.layer, "   RESERVOIR LAYER INDEX", model.numRows, model.numCols, 0, unit,
                 out);
    // Only reservoir columns use their layer; theirs must name a layer of the grid.
    for (std::size_t ij = 0; ij < v.id.size(); ++ij)
      if (reservoirOf(res, v, ij) != 0 && (v.layer[ij] < 1 || v.layer[ij] > model.numLayers))
        stopColumn(units, "RESERVOIR LAYER INDEX OUTSIDE THE GRID",
                   static_cast<std::int32_t>(ij) / model.numCols + 1,
                   static_cast<std::int32_t>(ij) % model.numCols + 1,
                   joinText({"LAYER ", std::to_string(v.layer[ij]), " OF ",
                             std::to_string(model.numLayers)}),
                   unit);
  }
  readRealArray(units, v.land, "RESERVOIR LAND SURF ELEV", model.numRows, model.numCols, 1, unit,
                out);
  readRealArray(units, v.cond, "  RES. BED VERT HYD COND", model.numRows, model.numCols, 1, unit,
                out);
  readRealArray(units, v.bottom, " RESERVOIR BED THICKNESS", model.numRows, model.numCols, 1, unit,
                out);
  // Needs the land surface, conductivity and thickness all in place, so it follows the three
  // reads.
  prepareBed(res, model, v, DELR, DELC, units, unit);
  printStageVolumeTables(res, model, v, DELR, DELC, units);
}

} // namespace

void resAllocate(ResPackage& res, Model& model, WorkArray& X, Units& units) {
  const int unit = unitOf(model, Slot::RES);
  const int out = model.listUnit;
  writeRecord(units, out,
              "('0','RES1 -- RESERVOIR PACKAGE, VERSION 1, 1/15/95',' INPUT READ FROM UNIT',I3)",
              unit);
  readRecord(units, unit, "(5I10)", res.reservoirCount, res.cbcUnit, res.reservoirOption,
             res.reservoirPrintFlag, res.tablePoints);
  // Checked before the stage arrays are reserved, since their sizes come from this count.
  if (res.reservoirCount < 1) {
    units.beginStopMessage();
    writeRecord(units, out, "(1X,'ABORTING, NUMBER OF RESERVOIRS LESS THAN 1...')");
    stopWithMessage(units, {joinText({" ", units.describe(unit)})});
  }
  writeRecord(units, out, "(1X,'TOTAL NUMBER OF RESERVOIRS: ',I3)", res.reservoirCount);
  if (res.cbcUnit > 0)
    writeRecord(units, out, "(1X,'CELL-BY-CELL FLOWS WILL BE RECORDED ON UNIT',I3)", res.cbcUnit);
  checkSaveUnit(model, units, res.cbcUnit, {"RES1", "RECORD 1", "CELL-BY-CELL FLOWS", unit});
  // connectedCell finds no cell for an unknown code, so without this stop the reservoirs would
  // exchange no water and nothing would report it.
  if (res.reservoirOption < 1 || res.reservoirOption > 3) {
    units.beginStopMessage();
    writeRecord(units, out, "(1X,'ILLEGAL OPTION CODE. SIMULATION ABORTING')");
    stopWithMessage(units, {joinText({" ", units.describe(unit)})});
  }
  if (res.reservoirOption == 1)
    writeRecord(units, out, "(1X,'OPTION 1 -- RESERVOIR CONNECTED TO TOP LAYER')");
  if (res.reservoirOption == 2)
    writeRecord(
        units, out,
        "(1X,'OPTION 2 -- RESERVOIR CONNECTED TO ONE SPECIFIED',' NODE IN EACH VERTICAL COLUMN')");
  if (res.reservoirOption == 3)
    writeRecord(
        units, out,
        "(1X,'OPTION 3 -- RESERVOIR CONNECTED TO HIGHEST',' ACTIVE NODE IN EACH VERTICAL COLUMN')");
  if (res.reservoirPrintFlag > 0)
    writeRecord(units, out,
                "(1X,'RESERVOIR HEADS, AREAS, AND VOLUMES ','WILL BE PRINTED EACH TIME STEP')");
  if (res.tablePoints < 1)
    writeRecord(units, out, "(1X,A,A)", " Table of reservoir areas and volumes ",
                "will not be calculated.");
  else
    writeRecord(
        units, out,
        "(I5,' points will be used in constructing table of ','reservoir areas and volumes.')",
        res.tablePoints);

  const std::int64_t plane = static_cast<std::int64_t>(model.numRows) * model.numCols;
  res.locReservoirId = X.reserve(plane);
  // The 0 is only a placeholder; resViews pairs it with an empty view.
  res.locReservoirLayer = res.reservoirOption == 2 ? X.reserve(plane) : 0;
  res.locLandSurface = X.reserve(plane);
  res.locBedConductance = X.reserve(plane);
  res.locBedBottom = X.reserve(plane);
  res.locReservoirStage = X.reserve(res.reservoirCount);
  res.locStageEnds = X.reserve(2 * static_cast<std::int64_t>(res.reservoirCount));
}

// Reads the stages at the start and end of the period. The model is const here, so the period's
// length is returned as a change for the caller to apply; resAdvance needs it in place, because it
// divides by model.periodSpan.
RunChange resStressPeriod(ResPackage& res, const Model& model, WorkArray& X, Units& units) {
  const int unit = unitOf(model, Slot::RES);
  // The arrays precede the first stage records in the input and serve the whole run. Which columns
  // belong to a reservoir is therefore settled by IBOUND as it stands in the first period.
  if (model.periodIndex == 1)
    readReservoirArrays(res, model, X, units, unit);
  ResViews v = resViews(res, model, X);
  // One record for each reservoir in every period; there is no flag for keeping the previous
  // stages.
  for (std::int32_t n = 0; n < res.reservoirCount; ++n)
    readRecord(units, unit, "(2F10.0)", v.ends[sz(2 * n)], v.ends[sz(2 * n + 1)]);
  // Shared with the specified heads, whose stressPeriod comes later in the period.
  return RunChange::settingPeriodSpan(periodSpanOf(model.DELT, model.numSteps, model.TSMULT));
}

// Sets every reservoir's stage for the current time by linear interpolation, then prints the
// conditions if asked. The stage stays fixed until the next call, however often the equations are
// formulated in between.
void resAdvance(const ResPackage& res, const Model& model, WorkArray& X, Units& units) {
  ResViews v = resViews(res, model, X);
  // The fraction of the period that has passed. At time 3 of a period of 12 it is 0.25, so a stage
  // going from 100 to 110 stands at 102.5.
  const float f = model.periodTime / model.periodSpan;
  for (std::int32_t n = 0; n < res.reservoirCount; ++n) {
    const float start = v.ends[sz(2 * n)];
    const float end = v.ends[sz(2 * n + 1)];
    v.stage[sz(n)] = start + (end - start) * f;
  }
  // The stages are already stored; only the printed table is skipped.
  if (res.reservoirPrintFlag <= 0)
    return;
  const RealView DELR = X.realView(model.locDELR, model.numCols);
  const RealView DELC = X.realView(model.locDELC, model.numRows);
  writeRecord(
      units, model.listUnit,
      "(1X,'RESERVOIR CONDITIONS FOR STRESS PERIOD ',I3,', STEP ',I3,' TIME ',G12.5/2X,'RESERVOIR   HEAD',9X,'AREA',8X,'VOLUME'/2X,46('-'))",
      model.periodIndex, model.stepIndex, model.totalTime);
  for (std::int32_t n = 1; n <= res.reservoirCount; ++n) {
    const float stage = v.stage[sz(n - 1)];
    const Flooded f2 = floodedAt(res, model, v, DELR, DELC, n, stage);
    writeRecord(units, model.listUnit, "(3X,I5,3X,3G12.5)", n, stage, f2.area, f2.volume);
  }
}

// Adds the leakage of each flooded column to the equation of its connected cell. The choice
// between the two forms below follows the newest heads, so a cell can change from one to the other
// between calls.
void resFormulate(const ResPackage& res, const Model& model, WorkArray& X) {
  const ResViews v = resViews(res, model, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  RealView hcof = X.realView(model.locHcof, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);
  for (std::size_t ij = 0; ij < v.id.size(); ++ij) {
    const std::int32_t n = reservoirOf(res, v, ij);
    if (n == 0)
      continue;
    const float stage = v.stage[sz(n - 1)];
    if (!(v.land[ij] < stage))
      continue; // the column is not flooded
    const std::int64_t cell = connectedCell(res, model, v, ibound, ij);
    if (cell < 0)
      continue;
    const float cond = v.cond[ij];
    const float bottom = v.bottom[ij];
    // The flow into the cell is cond x (stage - head); its constant part goes to rhs and its head
    // part to hcof. With conductance 25, stage 12 and bed bottom 8, a head of 9 lowers rhs by 300
    // and hcof by 25, a flow of 75. A head of 5 lowers rhs by 25 x 4 = 100 and leaves hcof alone.
    // At a head of exactly 8 both forms give 100, so the flow does not jump at the switch.
    if (headNew.get(sz(cell)) > static_cast<double>(bottom)) {
      rhs[sz(cell)] -= cond * stage;
      hcof[sz(cell)] -= cond;
    } else {
      // Below the bed the aquifer no longer pulls: the seepage is fixed.
      rhs[sz(cell)] -= cond * (stage - bottom);
    }
  }
}

void resBudget(const ResPackage& res, Model& model, WorkArray& X, Units& units) {
  const ResViews v = resViews(res, model, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  RealView buff = X.realView(model.locBUFF, model.numCells);
  // BUFF is cleared and filled only when flows are saved in this step; otherwise its contents are
  // left as they were.
  const bool saving = model.ICBCFL != 0 && res.cbcUnit > 0;
  if (saving)
    std::fill(buff.begin(), buff.end(), 0.0f);

  float rateIn = 0.0f;
  float rateOut = 0.0f;
  for (std::size_t ij = 0; ij < v.id.size(); ++ij) {
    const std::int32_t n = reservoirOf(res, v, ij);
    if (n == 0)
      continue;
    const float stage = v.stage[sz(n - 1)];
    if (!(v.land[ij] < stage))
      continue;
    const std::int64_t cell = connectedCell(res, model, v, ibound, ij);
    if (cell < 0)
      continue;
    const float h = static_cast<float>(headNew.get(sz(cell)));
    // The larger of head and bed bottom covers both forms used in resFormulate. With conductance
    // 25, stage 12 and bottom 8, a head of 9 gives 75, a head of 5 gives 100, and a head of 14
    // gives -50, water leaving the aquifer for the reservoir.
    const float q = v.cond[ij] * (stage - std::max(h, v.bottom[ij]));
    if (saving)
      buff[sz(cell)] += q;
    // Inflow and outflow are summed separately, so opposite flows do not cancel, and rateOut is
    // kept as a positive number.
    if (q > 0.0f)
      rateIn += q;
    if (q < 0.0f)
      rateOut -= q;
  }
  if (saving)
    UBUDSV(units, model.stepIndex, model.periodIndex, kLabel, res.cbcUnit, buff, model.numCols,
           model.numRows, model.numLayers, model.listUnit);
  // The budget entry is made in every call, whether or not cell flows are saved.
  addBudgetEntry(model, kLabel, rateIn, rateOut);
}

} // namespace keldran
