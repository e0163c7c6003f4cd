// Evapotranspiration: water taken from one cell of every vertical column at a rate that
// falls linearly from its maximum at the ET surface to zero one extinction depth below.
#include "boundary/evt.hpp"

#include "core/budget_table.hpp"
#include "core/link_records.hpp"
#include "boundary/areal.hpp"
#include "boundary/boundary_list.hpp"
#include "core/workarray.hpp"
#include "util/text.hpp"
#include "util/arrays.hpp"
#include "util/cbc.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <span>
#include <string>

namespace keldran {
namespace {

constexpr std::string_view kLabel = "              ET";

// The 0-based flat index of the cell column ij draws from, or -1 when that cell is not
// active: a fixed-head or inactive cell gives nothing, and no deeper cell is tried.
std::int32_t etCell(const EvtPackage& evt, const Model& model, std::span<const std::int32_t> ibound,
                    std::span<const std::int32_t> ievt, std::int32_t ij) {
  const std::int32_t layer =
      evt.etOption == 1 ? 1 : ievt[static_cast<std::size_t>(ij)]; // checked when read
  const std::int32_t cell = (layer - 1) * model.numRows * model.numCols + ij;
  return ibound[static_cast<std::size_t>(cell)] > 0 ? cell : -1;
}

// The layer-index array, empty for option 1.
IntView ievtView(const EvtPackage& evt, const Model& model, WorkArray& X) {
  return evt.etOption == 2 ? X.intView(evt.locIEVT, model.numCols * model.numRows) : IntView{};
}

// Calls `use(c, r, s, d, h)` for every column whose ET cell is active, in column order: the
// cell's flat index, the maximum rate, the ET surface, the extinction depth and the head.
template <class Use>
void forEachEtCell(const EvtPackage& evt, const Model& model, WorkArray& X, Use&& use) {
  const std::int32_t plane = model.numCols * model.numRows;
  const RealView evtr = X.realView(evt.locEVTR, plane);
  const RealView exdp = X.realView(evt.locEXDP, plane);
  const RealView surf = X.realView(evt.locSURF, plane);
  const IntView ievt = ievtView(evt, model, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  for (std::int32_t ij = 0; ij < plane; ++ij) {
    const std::int32_t cell = etCell(evt, model, ibound, ievt, ij);
    if (cell < 0)
      continue;
    const auto c = static_cast<std::size_t>(cell);
    const auto column = static_cast<std::size_t>(ij);
    use(c, evtr[column], surf[column], exdp[column], headNew.get(c));
  }
}

} // namespace

void evtAllocate(EvtPackage& evt, Model& model, WorkArray& X, Units& units) {
  const int unit = unitOf(model, Slot::EVT);
  writeRecord(
      units, model.listUnit,
      "(1X/1X,'EVT5 -- EVAPOTRANSPIRATION PACKAGE, VERSION 5,',' 9/1/93',' INPUT READ FROM UNIT',I3)",
      unit);
  readFixedOrFree(units, unit, model.freeFormat, "(2I10)", evt.etOption, evt.cbcUnit);

  if (evt.etOption < 1 || evt.etOption > 2) {
    writeRecord(units, model.listUnit, "(1X,'ILLEGAL ET OPTION CODE. SIMULATION ABORTING')");
    stopWithMessage(units, {joinText({" EVT5 OPTION ", std::to_string(evt.etOption), " IN ",
                                      units.describe(unit)})});
  }
  if (evt.etOption == 1)
    writeRecord(units, model.listUnit, "(1X,'OPTION 1 -- EVAPOTRANSPIRATION FROM TOP LAYER')");
  if (evt.etOption == 2)
    writeRecord(
        units, model.listUnit,
        "(1X,'OPTION 2 -- EVAPOTRANSPIRATION FROM ONE SPECIFIED',' NODE IN EACH VERTICAL COLUMN')");
  if (evt.cbcUnit > 0)
    writeRecord(units, model.listUnit, "(1X,'CELL-BY-CELL FLOWS WILL BE SAVED ON UNIT',I3)",
                evt.cbcUnit);

  const std::int64_t plane = static_cast<std::int64_t>(model.numCols) * model.numRows;
  evt.locEVTR = X.reserve(plane);
  evt.locEXDP = X.reserve(plane);
  evt.locSURF = X.reserve(plane);
  // Option 1 has no layer array, but its locator still points where it would begin.
  evt.locIEVT = X.reserve(evt.etOption == 2 ? plane : 0);
  evt.surfRead = evt.evtrRead = evt.exdpRead = evt.ievtRead = false;
}

void evtStressPeriod(EvtPackage& evt, const Model& model, WorkArray& X, Units& units) {
  const int unit = unitOf(model, Slot::EVT);
  std::int32_t surfFlag = 0;
  std::int32_t evtrFlag = 0;
  std::int32_t exdpFlag = 0;
  std::int32_t ievtFlag = 0;
  if (evt.etOption == 2) {
    readFixedOrFree(units, unit, model.freeFormat, "(4I10)", surfFlag, evtrFlag, exdpFlag,
                    ievtFlag);
  } else {
    readFixedOrFree(units, unit, model.freeFormat, "(3I10)", surfFlag, evtrFlag, exdpFlag);
  }

  readArealOrKeep(units, model, X, surfFlag, evt.locSURF, evt.surfRead,
                  "(1X/1X,'REUSING SURF FROM LAST STRESS PERIOD')", "              ET SURFACE",
                  "EVT5", "SURF", unit, false);
  readArealOrKeep(units, model, X, evtrFlag, evt.locEVTR, evt.evtrRead,
                  "(1X/1X,'REUSING EVTR FROM LAST STRESS PERIOD')", " EVAPOTRANSPIRATION RATE",
                  "EVT5", "EVTR", unit, true);
  readArealOrKeep(units, model, X, exdpFlag, evt.locEXDP, evt.exdpRead,
                  "(1X/1X,'REUSING EXDP FROM LAST STRESS PERIOD')", "        EXTINCTION DEPTH",
                  "EVT5", "EXDP", unit, false);
  if (evt.etOption == 2)
    readLayerIndexOrKeep(units, model, X, ievtFlag, evt.locIEVT, evt.ievtRead,
                         "(1X/1X,'REUSING IEVT FROM LAST STRESS PERIOD')",
                         "          ET LAYER INDEX", "EVT5", "IEVT", unit);
}

void evtFormulate(const EvtPackage& evt, const Model& model, WorkArray& X) {
  RealView hcof = X.realView(model.locHcof, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);
  forEachEtCell(evt, model, X, [&](std::size_t c, float r, float s, float d, double h) {
    if (h >= static_cast<double>(s)) {
      rhs[c] += r; // the full rate does not depend on the head
      return;
    }
    // Between the surface and the extinction depth the rate r (1 - (s - h) / d) is linear in
    // h, so it goes into the implicit equation. An extinction depth of 0 never gets here.
    if (static_cast<double>(s) - h >= static_cast<double>(d))
      return;
    rhs[c] += r - r * s / d;
    hcof[c] -= r / d;
  });
}

void evtBudget(const EvtPackage& evt, Model& model, WorkArray& X, Units& units) {
  RealView buff = X.realView(model.locBUFF, model.numCells);
  std::fill(buff.begin(), buff.end(), 0.0f);
  double rateOut = 0.0;
  forEachEtCell(evt, model, X, [&](std::size_t c, float r, float s, float d, double h) {
    double q = 0.0;
    if (h >= static_cast<double>(s)) {
      q = -static_cast<double>(r);
    } else if (static_cast<double>(s) - h < static_cast<double>(d)) {
      q = static_cast<double>(-r / d) * h + static_cast<double>(r * s / d - r);
    } else {
      return; // below the extinction depth nothing is taken
    }
    rateOut -= q;
    buff[c] = static_cast<float>(q);
  });

  saveArealFlows(units, model, kLabel, evt.cbcUnit, buff, ievtView(evt, model, X), evt.etOption);
  addBudgetEntry(model, kLabel, 0.0f, static_cast<float>(rateOut));
}

void evtLink(const EvtPackage& evt, const Model& model, WorkArray& X, Units& units) {
  writeLinkTermHeader(units, model, "EVT");
  const std::int32_t plane = model.numCols * model.numRows;
  if (evt.etOption == 1)
    writeLinkLayerIndicators(units, model, [](std::int64_t) { return 1; });
  if (evt.etOption == 2)
    writeLinkLayerRecord(units, model, ievtView(evt, model, X));
  RealView rates = X.realView(model.locBUFF, plane);
  std::fill(rates.begin(), rates.end(), 0.0f);
  forEachEtCell(evt, model, X, [&](std::size_t c, float r, float s, float d, double h) {
    const auto rate = static_cast<double>(r);
    const auto surface = static_cast<double>(s);
    double q = 0.0;
    if (h >= surface)
      q = -rate;
    else if (surface - h < static_cast<double>(d))
      q = rate * (surface - h) / static_cast<double>(d) - rate;
    rates[c % static_cast<std::size_t>(plane)] = static_cast<float>(q);
  });
  writeLinkLayerRecord(units, model, rates);
}

} // namespace keldran
