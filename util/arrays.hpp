// Array readers with their control records (the printers and saves they echo with are in
// util/printers.hpp, included here).
#pragma once

#include "util/printers.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace keldran {

class Units;

// An array's title as the readers print it: 24 characters, the text right-aligned.
inline std::string arrayTitle(std::string_view text) {
  std::string title(24 > text.size() ? 24 - text.size() : 0, ' ');
  title += text;
  return title;
}

// --- Readers ------------------------------------------------------------------------------
// Each reads one control record from `inUnit` and then the values it names (a constant, the
// same file, another unit, a named file, or binary records), multiplies them by a non-zero
// multiplier and echoes them to `listUnit`. `layer` > 0 names the layer in messages, 0 means
// none, -1 a cross section (rows are layers). A control record and an OPEN/CLOSE file name
// are read to the end of their line; an OPEN/CLOSE file is open on unit 99 only while its
// array is read, so the same file named again is read from its start. A multiplier of 0
// leaves the values as read. Any problem (a missing file, a unit not open, end of file before
// all rows, a value that does not convert, a binary record shorter than the array) writes a
// message naming the array, the layer and the file, then stops with status 1.

// Real rows x columns; a print code >= 0 echoes the values with the wrapped printer.
void readRealArray(Units& units, std::span<float> values, std::string_view title,
                   std::int32_t numRows, std::int32_t numCols, std::int32_t layer, int inUnit,
                   int listUnit);
// Integer rows x columns; print codes above 9, and 0, echo with code 6. Takes BINARY
// without parentheses as binary too.
void readIntArray(Units& units, std::span<std::int32_t> values, std::string_view title,
                  std::int32_t numRows, std::int32_t numCols, std::int32_t layer, int inUnit,
                  int listUnit);
// A real list of `count` values, read in one record; any unit <= 0 means a constant. Print
// code 0 echoes 10 values a line, > 0 five, < 0 nothing.
void readReal1D(Units& units, std::span<float> values, std::string_view title, std::int32_t count,
                int inUnit, int listUnit);

} // namespace keldran
