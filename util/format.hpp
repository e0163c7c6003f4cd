// The format engine: edit-descriptor formats parsed once and used to write records and to
// read fixed-field records.
#pragma once

#include "util/format_check.hpp"
#include "util/items.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace keldran {

class Units;
struct ParsedFormat;

// Called only from a constant-evaluated context with a malformed literal: not constexpr,
// so the build fails there.
void malformedFormatLiteral();

// A format text. A literal is checked when the program is built; a text that comes from
// input data goes through Format::runtime and is checked where it is used.
class Format {
public:
  template <std::size_t N> consteval Format(const char (&text)[N]) : text_(text, N - 1) {
    if (!isValidFormatText(text_))
      malformedFormatLiteral();
  }
  static Format runtime(std::string_view text) { return Format(text, 0); }
  std::string_view text() const { return text_; }

private:
  Format(std::string_view text, int) : text_(text) {}
  std::string_view text_;
};

// The parsed form of a format text, cached by text, or nullptr when the text is malformed.
const ParsedFormat* parseFormat(std::string_view text);

// --- Output ---------------------------------------------------------------------------
//
// Output ends at the first data descriptor that finds no item left, at a ':' with no item
// left, or at the end of the format (with items left, a new record starts at the reversion
// point). Position editing (nX) after the last character written to a record does not
// lengthen it: its blanks are written only when a literal or a value follows them in the
// same record. A record that position editing alone has reached holds one blank, its
// first column (in a listing the carriage-control character of a plain line): "(1X)" is a
// line of one blank.

// Appends the records that `items` make under `format` to `out`, each record followed by
// '\n'. The format must be valid (see parseFormat).
void formatItems(std::string& out, const ParsedFormat& format, std::span<const OutItem> items);

// The records as one text, records separated by '\n' (no final newline): for tests and for
// callers that build a line before writing it.
template <class... Args> std::string formatRecord(Format format, const Args&... args);

// Writes the records to a formatted unit (unit 0 is the console). A malformed run-time
// format is an input error: a message showing the format, then a stop.
template <class... Args>
void writeRecord(Units& units, int unit, Format format, const Args&... args);

// Writes one record whose number of items is known only at run time (a table row of a
// run-time length, a list of cell conversions).
void writeRecordItems(Units& units, int unit, Format format, std::span<const OutItem> items);

// --- Input ----------------------------------------------------------------------------

// Reads one read statement from a formatted unit: starts on a new line, goes on to further
// lines at '/' and at reversion, and skips the rest of the last line read. End of file and
// bad fields are returned to the caller.
ReadResult readItems(Units& units, int unit, const ParsedFormat& format,
                     std::span<const InItem> items);

// As readItems, but a bad field, end of file or a malformed format writes a message naming
// the file, the line, the field and the format, and stops with status 1.
template <class... Args> void readRecord(Units& units, int unit, Format format, Args&&... args);

// As readRecord, returning the outcome instead of stopping (a malformed format still stops).
template <class... Args>
ReadResult tryReadRecord(Units& units, int unit, Format format, Args&&... args);

// Decodes fields of a line already read, as a read of one record would (the format must not
// need a second line). Returns BadValue with the field on a conversion error.
ReadResult parseItems(std::string_view line, const ParsedFormat& format,
                      std::span<const InItem> items);
template <class... Args>
ReadResult parseRecord(std::string_view line, Format format, Args&&... args);

// --- Implementation of the templates ----------------------------------------------------

namespace detail {
const ParsedFormat& requireFormat(Units* units, std::string_view text);
void writeFormatted(Units& units, int unit, const ParsedFormat& format,
                    std::span<const OutItem> items);
void readFormattedOrStop(Units& units, int unit, const ParsedFormat& format,
                         std::span<const InItem> items);
} // namespace detail

template <class... Args> std::string formatRecord(Format format, const Args&... args) {
  const std::array<OutItem, sizeof...(Args)> items{outItem(args)...};
  std::string out;
  formatItems(out, detail::requireFormat(nullptr, format.text()), items);
  if (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

template <class... Args>
void writeRecord(Units& units, int unit, Format format, const Args&... args) {
  const std::array<OutItem, sizeof...(Args)> items{outItem(args)...};
  detail::writeFormatted(units, unit, detail::requireFormat(&units, format.text()), items);
}

template <class... Args> void readRecord(Units& units, int unit, Format format, Args&&... args) {
  const std::array<InItem, sizeof...(Args)> items{inItem(args)...};
  detail::readFormattedOrStop(units, unit, detail::requireFormat(&units, format.text()), items);
}

template <class... Args>
ReadResult tryReadRecord(Units& units, int unit, Format format, Args&&... args) {
  const std::array<InItem, sizeof...(Args)> items{inItem(args)...};
  return readItems(units, unit, detail::requireFormat(&units, format.text()), items);
}

template <class... Args>
ReadResult parseRecord(std::string_view line, Format format, Args&&... args) {
  const std::array<InItem, sizeof...(Args)> items{inItem(args)...};
  return parseItems(line, detail::requireFormat(nullptr, format.text()), items);
}

} // namespace keldran
