// Time-variant specified heads: listed cells held at a head that moves linearly from a
// starting to an ending value over each stress period.
#include "boundary/chd.hpp"

#include "boundary/boundary_list.hpp"
#include "core/period_span.hpp"
#include "core/workarray.hpp"
#include "util/format.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

#include <cstdlib>
#include <string>

namespace keldran {
namespace {

// Layer, row, column, starting head and ending head.
constexpr std::int32_t kValuesPerCell = 5;

RealView chdList(const ChdPackage& chd, WorkArray& X) {
  return X.realView(chd.locChdList,
                    static_cast<std::int64_t>(chd.maxSpecifiedHeads) * kValuesPerCell);
}

// The 0-based cell of list entry n (0-based); the numbers were checked against the grid
// when they were read.
std::size_t listedCell(const Model& model, RealView list, std::int32_t n) {
  const std::size_t at = static_cast<std::size_t>(n) * kValuesPerCell;
  return static_cast<std::size_t>(cellIndex(model, static_cast<std::int32_t>(list[at]),
                                            static_cast<std::int32_t>(list[at + 1]),
                                            static_cast<std::int32_t>(list[at + 2])));
}

// Reads, echoes, checks and stores cell n (1-based) and makes it a constant-head cell.
void readCell(const ChdPackage& chd, const Model& model, WorkArray& X, Units& units, int unit,
              std::int32_t n) {
  std::int32_t layer = 0;
  std::int32_t row = 0;
  std::int32_t column = 0;
  float startHead = 0.0f;
  float endHead = 0.0f;
  readRecord(units, unit, "(3I10,2F10.0)", layer, row, column, startHead, endHead);
  writeRecord(units, model.listUnit, "(1X,15X,I4,I9,I8,G13.4,G14.4)", layer, row, column, startHead,
              endHead);
  checkCellInsideGrid(units, model, "CHD1", joinText({"CELL ", std::to_string(n)}), layer, row,
                      column, unit);

  RealView list = chdList(chd, X);
  const std::size_t at = static_cast<std::size_t>(n - 1) * kValuesPerCell;
  list[at] = static_cast<float>(layer);
  list[at + 1] = static_cast<float>(row);
  list[at + 2] = static_cast<float>(column);
  list[at + 3] = startHead;
  list[at + 4] = endHead;

  // An active cell becomes a constant-head cell; a no-flow cell stays out of the model.
  std::int32_t& status = X.intView(model.locIBOUND, model.numCells)[listedCell(model, list, n - 1)];
  if (status != 0)
    status = -std::abs(status);
}

} // namespace

void chdAllocate(ChdPackage& chd, Model& model, WorkArray& X, Units& units) {
  const int unit = unitOf(model, Slot::CHD);
  writeRecord(units, model.listUnit,
              "('0','CHD1 -- CHD PACKAGE, VERSION 1, 09/23/87',' INPUT READ FROM UNIT',I3)", unit);
  chd.specifiedHeadCount = 0;
  readRecord(units, unit, "(I10)", chd.maxSpecifiedHeads);
  writeRecord(
      units, model.listUnit,
      "(' ','A TOTAL OF',I5,' CONSTANT-HEAD CELLS MAY BE',' SPECIFIED EACH STRESS PERIOD.')",
      chd.maxSpecifiedHeads);
  // A negative maximum would reserve a negative block and hand other packages' cells to
  // this list.
  if (chd.maxSpecifiedHeads < 0)
    stopWithMessage(units,
                    {joinText({" CHD1 DEFINE RECORD: THE MAXIMUM NUMBER OF CELLS (",
                               std::to_string(chd.maxSpecifiedHeads), ") MUST NOT BE NEGATIVE"}),
                     joinText({" ", units.describe(unit)})});

  chd.locChdList = X.reserve(static_cast<std::int64_t>(chd.maxSpecifiedHeads) * kValuesPerCell);
}

RunChange chdStressPeriod(ChdPackage& chd, const Model& model, WorkArray& X, Units& units) {
  const int unit = unitOf(model, Slot::CHD);
  std::int32_t count = 0;
  readRecord(units, unit, "(I10)", count);

  if (count < 0) {
    writeRecord(units, model.listUnit,
                "('0','REUSING CONSTANT-HEAD CELLS FROM LAST STRESS',' PERIOD')");
  } else {
    if (count > chd.maxSpecifiedHeads)
      stopWithMessage(units, {joinText({" CHD1 STRESS PERIOD ", std::to_string(model.periodIndex),
                                        ": ", std::to_string(count),
                                        " CONSTANT-HEAD CELLS ARE MORE THAN THE MAXIMUM OF ",
                                        std::to_string(chd.maxSpecifiedHeads)}),
                              joinText({" ", units.describe(unit)})});
    chd.specifiedHeadCount = count;
    writeRecord(units, model.listUnit, "('0'//,1X,I5,' SPECIFIED-HEAD CELLS')", count);
    if (count != 0)
      writeRecord(units, model.listUnit,
                  "('0',15X,'LAYER',5X,'ROW',5X,'COL   STRT HEAD   ENDING HEAD'/1X,15X,48('-'))");
    for (std::int32_t n = 1; n <= count; ++n)
      readCell(chd, model, X, units, unit, n);
  }

  // A kept list ramps again over this period, so its cells reach their ending heads at the
  // period's end whatever the period's length.
  if (chd.specifiedHeadCount == 0)
    return {};
  return RunChange::settingPeriodSpan(periodSpanOf(model.DELT, model.numSteps, model.TSMULT));
}

void chdAdvance(const ChdPackage& chd, const Model& model, WorkArray& X) {
  if (chd.specifiedHeadCount == 0)
    return; // no list yet: the period span may not have been set
  const RealView list = chdList(chd, X);
  DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  RealView headOld = X.realView(model.locHeadOld, model.numCells);

  // periodTime already includes this step, so the head is the one of the step's end.
  const float f = model.periodTime / model.periodSpan;
  for (std::int32_t n = 0; n < chd.specifiedHeadCount; ++n) {
    const std::size_t at = static_cast<std::size_t>(n) * kValuesPerCell;
    const float h = list[at + 3] + (list[at + 4] - list[at + 3]) * f;
    const std::size_t cell = listedCell(model, list, n);
    headNew.set(cell, static_cast<double>(h));
    headOld[cell] = h;
  }
}

} // namespace keldran
