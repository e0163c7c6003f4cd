// Helpers of the areal packages (recharge and evapotranspiration): one value per column.
#include "boundary/areal.hpp"

#include "boundary/boundary_list.hpp"
#include "driver/workarray.hpp"
#include "util/units.hpp"

#include <string>

namespace keldran {

void multiplyByCellArea(const Model &model, WorkArray &X, std::span<float> values) {
  const RealView delr = X.realView(model.locDELR, model.numCols);
  const RealView delc = X.realView(model.locDELC, model.numRows);
  for (std::int32_t i = 0; i < model.numRows; ++i)
    for (std::int32_t j = 0; j < model.numCols; ++j) {
      float &v = values[static_cast<std::size_t>(i * model.numCols + j)];
      v = delr[static_cast<std::size_t>(j)] * v * delc[static_cast<std::size_t>(i)];
    }
}

void checkLayerIndex(Units &units, const Model &model, std::span<const std::int32_t> layers,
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

void requireEarlierArray(Units &units, bool wasRead, std::string_view package,
                         std::string_view array, int unit) {
  if (wasRead)
    return;
  stopWithMessage(units, {joinText({" ", package, " CANNOT REUSE ", array, ": NO ", array,
                                    " HAS BEEN READ IN AN EARLIER STRESS PERIOD"}),
                          joinText({" ", units.describe(unit)})});
}

} // namespace keldran
