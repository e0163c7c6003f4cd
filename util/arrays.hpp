// Array readers with their control records (the printers and saves they echo with are in
// util/printers.hpp, included here).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "util/printers.hpp"

namespace keldran {

class Units;

// --- Readers ------------------------------------------------------------------------------
// Each reads one control record from `inUnit` and then the values it names (a constant, the
// same file, another unit, a named file, or binary records), multiplies them by a non-zero
// multiplier and echoes them to `listUnit`. `layer` > 0 names the layer in messages, 0 means
// none, -1 a cross section (rows are layers). Any problem writes a message naming the array,
// the layer and the file, then stops with status 1.

void readRealArray(Units& units, std::span<float> values, std::string_view title, std::int32_t numRows,
                   std::int32_t numCols, std::int32_t layer, int inUnit, int listUnit);
void readIntArray(Units& units, std::span<std::int32_t> values, std::string_view title,
                  std::int32_t numRows, std::int32_t numCols, std::int32_t layer, int inUnit,
                  int listUnit);
void readReal1D(Units& units, std::span<float> values, std::string_view title, std::int32_t count,
                int inUnit, int listUnit);

}  // namespace keldran
