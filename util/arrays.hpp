// Array readers (with their control records), array printers and array saves.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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

// --- Printers -----------------------------------------------------------------------------

// Writes the column-number lines and the dash line that head every printed block.
void printColumnHeader(Units& units, std::int32_t firstColumn, std::int32_t lastColumn,
                       std::int32_t leadingColumns, std::int32_t perLine, std::int32_t width,
                       int listUnit);

// Prints a layer (or a cross section, layer -1; no title for layer 0) with each row wrapped
// onto further lines. Print codes outside 1..18 use 12.
void printArrayWrapped(Units& units, std::span<const float> values, std::string_view title,
                       std::int32_t step, std::int32_t period, std::int32_t numCols,
                       std::int32_t numRows, std::int32_t layer, std::int32_t printCode,
                       int listUnit);

// Prints the same in vertical strips of columns, each strip under its own page title.
void printArrayStrips(Units& units, std::span<const float> values, std::string_view title,
                      std::int32_t step, std::int32_t period, std::int32_t numCols,
                      std::int32_t numRows, std::int32_t layer, std::int32_t printCode,
                      int listUnit);

// --- Saves --------------------------------------------------------------------------------

// Two binary records: the 44-byte header (step, period, times, title, size, layer) and the
// values.
void saveArrayBinary(Units& units, std::span<const float> values, std::string_view title,
                     std::int32_t step, std::int32_t period, float periodTime, float totalTime,
                     std::int32_t numCols, std::int32_t numRows, std::int32_t layer, int unit);

// Formatted lines, one read-back record per row, with an optional label line first. A save
// format that cannot be parsed is an input error.
void saveArrayFormatted(Units& units, std::span<const float> values, std::string_view title,
                        std::int32_t step, std::int32_t period, float periodTime, float totalTime,
                        std::int32_t numCols, std::int32_t numRows, std::int32_t layer, int unit,
                        std::string_view format, std::int32_t labelFlag);

}  // namespace keldran
