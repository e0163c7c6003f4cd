// Array printers (wrapped rows or strips of columns, with their column headers) and array
// saves (binary records or formatted lines).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace keldran {

class Units;

// --- Printers -----------------------------------------------------------------------------

// Writes the column-number lines and the dash line that head every printed block. Only the
// last three digits of a column number fit its place (1005 shows as 005); a block wider
// than 130 columns gets no number lines, only the blank line and 130 dashes.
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
// format that cannot be parsed, or that has no F, E or G item for the values, is an input
// error.
void saveArrayFormatted(Units& units, std::span<const float> values, std::string_view title,
                        std::int32_t step, std::int32_t period, float periodTime, float totalTime,
                        std::int32_t numCols, std::int32_t numRows, std::int32_t layer, int unit,
                        std::string_view format, std::int32_t labelFlag);

} // namespace keldran
