// Helpers of the areal packages (recharge and evapotranspiration): one value per column.
#include "boundary/areal.hpp"

#include "boundary/boundary_list.hpp"
#include "core/workarray.hpp"
#include "core/model.hpp"
#include "util/text.hpp"
#include "util/arrays.hpp"
#include "util/cbc.hpp"
#include "util/units.hpp"

#include <string>

namespace keldran {

// Reads the areal packages' arrays, one value per column of cells, and saves the flows computed
// from them. Each reading helper looks at its flag first: a negative one leaves the work array as
// it is, provided the caller's wasRead says an earlier read completed. Otherwise new values are
// read in place, then scaled by cell area or checked as layer numbers, and wasRead is set. Scaling
// overwrites the values, so it must run once per read; kept arrays therefore return before it.
// Arrays lie row by row, with 0-based row i, column j at i * numCols + j.
void multiplyByCellArea(const Model& model, WorkArray& X, std::span<float> values) {
  const RealView delr = X.realView(model.locDELR, model.numCols);
  const RealView delc = X.realView(model.locDELC, model.numRows);
  for (std::int32_t i = 0; i < model.numRows; ++i)
    for (std::int32_t j = 0; j < model.numCols; ++j) {
      float& v = values[static_cast<std::size_t>(i * model.numCols + j)];
      // Worked in float from left to right: 0.01 with DELR 100 and DELC 50 becomes 50. Regrouping
      // the product can change the last bits of the result.
      v = delr[static_cast<std::size_t>(j)] * v * delc[static_cast<std::size_t>(i)];
    }
}

// Scans row by row and stops at the first bad value. Both limits are inclusive: in a grid of 3
// layers, 1 and 3 pass while 0 and 4 stop the run.
void checkLayerIndex(Units& units, const Model& model, std::span<const std::int32_t> layers,
                     std::string_view package, std::string_view array, int unit) {
  for (std::int32_t i = 0; i < model.numRows; ++i)
    for (std::int32_t j = 0; j < model.numCols; ++j) {
      const std::int32_t k = layers[static_cast<std::size_t>(i * model.numCols + j)];
      if (k >= 1 && k <= model.numLayers)
        continue;
      stopWithMessage(
          units, {joinText({" ", package, " ", array, " AT ROW ", std::to_string(i + 1),
                            ", COLUMN ", std::to_string(j + 1), " NAMES LAYER ", std::to_string(k),
                            ", OUTSIDE THE GRID OF ", std::to_string(model.numLayers), " LAYERS"}),
                  joinText({" ", units.describe(unit)})});
    }
}

void requireEarlierArray(Units& units, bool wasRead, std::string_view package,
                         std::string_view array, int unit) {
  if (wasRead)
    return;
  stopWithMessage(units, {joinText({" ", package, " CANNOT REUSE ", array, ": NO ", array,
                                    " HAS BEEN READ IN AN EARLIER STRESS PERIOD"}),
                          joinText({" ", units.describe(unit)})});
}

namespace {

// A negative flag keeps the last period's array: prints `reuse` and checks that there is one.
bool keptFromLast(Units& units, const Model& model, std::int32_t flag, bool wasRead, Format reuse,
                  std::string_view package, std::string_view array, int unit) {
  if (flag >= 0)
    return false;
  // The reuse line is written before the check, so the listing shows what was asked for even when
  // the run then stops.
  writeRecord(units, model.listUnit, reuse);
  requireEarlierArray(units, wasRead, package, array, unit);
  return true;
}

} // namespace

void readArealOrKeep(Units& units, const Model& model, WorkArray& X, std::int32_t flag,
                     std::int32_t loc, bool& wasRead, Format reuse, std::string_view title,
                     std::string_view package, std::string_view array, int unit, bool byArea) {
  if (keptFromLast(units, model, flag, wasRead, reuse, package, array, unit))
    return;
  RealView values = X.realView(loc, static_cast<std::int64_t>(model.numCols) * model.numRows);
  readRealArray(units, values, title, model.numRows, model.numCols, 0, unit, model.listUnit);
  if (byArea)
    multiplyByCellArea(model, X, values);
  // Set only once the array is complete and scaled. Nothing here clears it, so one read serves any
  // number of later periods that keep the array.
  wasRead = true;
}

void readLayerIndexOrKeep(Units& units, const Model& model, WorkArray& X, std::int32_t flag,
                          std::int32_t loc, bool& wasRead, Format reuse, std::string_view title,
                          std::string_view package, std::string_view array, int unit) {
  if (keptFromLast(units, model, flag, wasRead, reuse, package, array, unit))
    return;
  IntView layers = X.intView(loc, static_cast<std::int64_t>(model.numCols) * model.numRows);
  readIntArray(units, layers, title, model.numRows, model.numCols, 0, unit, model.listUnit);
  // The check comes before wasRead is set, and a kept array is not checked again because it passed
  // when it was read.
  checkLayerIndex(units, model, layers, package, array, unit);
  wasRead = true;
}

void saveArealFlows(Units& units, const Model& model, std::string_view label, int cbcUnit,
                    std::span<const float> buff, std::span<const std::int32_t> layers,
                    std::int32_t option) {
  // Modes 1 and 2 exclude each other and any other mode writes nothing; layers and option matter
  // only to mode 2.
  const std::int32_t cbcMode = cbcModeOf(cbcUnit, model);
  if (cbcMode == 1)
    UBUDSV(units, model.stepIndex, model.periodIndex, label, cbcUnit, buff, model.numCols,
           model.numRows, model.numLayers, model.listUnit);
  if (cbcMode == 2)
    UBDSV3(units, model.stepIndex, model.periodIndex, label, cbcUnit, buff, layers, option,
           model.numCols, model.numRows, model.numLayers, model.listUnit, model.DELT,
           model.periodTime, model.totalTime);
}

} // namespace keldran
