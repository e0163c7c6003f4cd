// Free-form (list-directed) input: values separated by blanks or commas, over several lines.
#pragma once

#include "util/format.hpp"
#include "util/items.hpp"

#include <array>
#include <span>
#include <utility>

namespace keldran {

class Units;

// Reads values into `items` from a formatted unit: a read starts on a new line and goes on
// to further lines until every item has a value; r*c, r*, empty values between commas, a
// slash, quoted texts with doubled quotes; what is left on the last line is discarded.
// Integer items accept only integers. End of file and bad values are returned.
ReadResult readFreeItems(Units& units, int unit, std::span<const InItem> items);

// Decodes one line already read (no further lines are read; items not reached keep their
// values, and the result says EndOfFile when the line ran out before the items).
ReadResult parseFreeItems(std::string_view line, std::span<const InItem> items);

// As readFreeItems, but end of file or a bad value writes a message naming the file, the line
// and the value, and stops with status 1.
void readFreeItemsOrStop(Units& units, int unit, std::span<const InItem> items);

template <class... Args> void readFree(Units& units, int unit, Args&&... args) {
  const std::array<InItem, sizeof...(Args)> items{inItem(args)...};
  readFreeItemsOrStop(units, unit, items);
}

template <class... Args> ReadResult tryReadFree(Units& units, int unit, Args&&... args) {
  const std::array<InItem, sizeof...(Args)> items{inItem(args)...};
  return readFreeItems(units, unit, items);
}

// Reads one record of a package file: in free form when the model's free-format option is
// set, else with the record's fixed-column format. Both forms stop with a message on a bad
// value or an early end of file.
template <class... Args>
void readFixedOrFree(Units& units, int unit, std::int32_t freeFormat, Format fixed,
                     Args&&... args) {
  if (freeFormat != 0)
    readFree(units, unit, std::forward<Args>(args)...);
  else
    readRecord(units, unit, fixed, std::forward<Args>(args)...);
}

} // namespace keldran
