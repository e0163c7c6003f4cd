// Helpers of the areal packages (recharge and evapotranspiration): one value per column.
#pragma once

#include "core/model.hpp"
#include "util/format.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace keldran {

class Units;
class WorkArray;

// Turns a flux (length per time) into a volumetric rate: each value becomes
// DELR(column) x value x DELC(row), multiplied in that order.
void multiplyByCellArea(const Model& model, WorkArray& X, std::span<float> values);

// Stops the run when a layer-index array names a layer outside 1..numLayers, with the
// package, the array, the row, the column and the value.
void checkLayerIndex(Units& units, const Model& model, std::span<const std::int32_t> layers,
                     std::string_view package, std::string_view array, int unit);

// Stops the run when an array is to be kept from the last stress period but none has been
// read yet: its values would be whatever the work array held.
void requireEarlierArray(Units& units, bool wasRead, std::string_view package,
                         std::string_view array, int unit);

// Reads a per-column real array into `loc`, multiplied by the cell areas when `byArea`,
// unless `flag` is negative: then `reuse` is printed and the last period's array is kept.
void readArealOrKeep(Units& units, const Model& model, WorkArray& X, std::int32_t flag,
                     std::int32_t loc, bool& wasRead, Format reuse, std::string_view title,
                     std::string_view package, std::string_view array, int unit, bool byArea);

// Reads a per-column layer-index array into `loc` and checks its layers, unless `flag` is
// negative: then `reuse` is printed and the last period's array is kept.
void readLayerIndexOrKeep(Units& units, const Model& model, WorkArray& X, std::int32_t flag,
                          std::int32_t loc, bool& wasRead, Format reuse, std::string_view title,
                          std::string_view package, std::string_view array, int unit);

// Saves the package's cell-by-cell flows when this step asks for them: the full grid for
// method 1, one layer with its layer indicator (by `option`) for method 2.
void saveArealFlows(Units& units, const Model& model, std::string_view label, int cbcUnit,
                    std::span<const float> buff, std::span<const std::int32_t> layers,
                    std::int32_t option);

} // namespace keldran
