// Writers of the cell-by-cell budget file: full arrays and the compact list and layer forms.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace keldran {

class Units;

// Full array of all cells (output control asked for full arrays).
void UBUDSV(Units& units, std::int32_t step, std::int32_t period, std::string_view text, int unit,
            std::span<const float> values, std::int32_t numCols, std::int32_t numRows,
            std::int32_t numLayers, int listUnit);

// Compact form of a full grid array (method 1).
void UBDSV1(Units& units, std::int32_t step, std::int32_t period, std::string_view text, int unit,
            std::span<const float> values, std::int32_t numCols, std::int32_t numRows,
            std::int32_t numLayers, int listUnit, float DELT, float periodTime, float totalTime);

// Compact form of a list of cells (method 2): the header records and the entry count; the
// package then writes exactly `entryCount` entries with UBDSV2Entry.
void UBDSV2(Units& units, std::int32_t step, std::int32_t period, std::string_view text, int unit,
            std::int32_t numCols, std::int32_t numRows, std::int32_t numLayers,
            std::int32_t entryCount, int listUnit, float DELT, float periodTime, float totalTime);
void UBDSV2Entry(Units& units, int unit, std::int32_t numCols, std::int32_t numRows,
                 std::int32_t column, std::int32_t row, std::int32_t layer, float value);

// Compact form of one value per column and row with a layer indicator (method 3; method 4
// when `option` is 1 and every value lies in layer 1). An indicator outside 1..numLayers
// writes a message naming the column and row and stops with status 1.
void UBDSV3(Units& units, std::int32_t step, std::int32_t period, std::string_view text, int unit,
            std::span<const float> values, std::span<const std::int32_t> layerIndicator,
            std::int32_t option, std::int32_t numCols, std::int32_t numRows, std::int32_t numLayers,
            int listUnit, float DELT, float periodTime, float totalTime);

} // namespace keldran
