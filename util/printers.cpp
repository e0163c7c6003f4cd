// Array printers and array saves: layers of reals on the listing file and on save files.
#include "util/printers.hpp"

#include "util/binary.hpp"
#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <string>
#include <vector>

namespace keldran {

namespace {

// A listing line is at most this many columns after its carriage-control column.
constexpr std::int32_t kLineWidth = 130;

// One print code: its row formats (wrapped, and one line per strip), values per line, and
// the column header's leading columns and column width.
struct PrintCode {
  // After the row number and the first perLine values, the colon ends the output if no values
  // remain; otherwise the slash starts a continuation line and the last group repeats until they
  // run out. With the first code, 25 columns give lines of 11, 11 and 3 values, and exactly 11
  // columns leave no empty second line.
  Format wrapped;
  Format strip;
  // Must equal the number of values on a full line in both formats, since the header and the
  // strips are laid out from it.
  std::int32_t perLine;
  std::int32_t leading;
  std::int32_t width;
};

// The position in the table is the code minus one, so the order is fixed, and the number of
// entries must stay in step with the range test in printCodeOf.
const PrintCode kPrintCodes[] = {
    {"(1X,I3,2X,1P,G10.3,10(1X,G10.3):/(5X,11(1X,G10.3)))", "(1X,I3,2X,1P,G10.3,10(1X,G10.3))", 11,
     0, 11},
    {"(1X,I3,2X,1P,G13.6,8(1X,G13.6):/(5X,9(1X,G13.6)))", "(1X,I3,2X,1P,G13.6,8(1X,G13.6))", 9, 0,
     14},
    {"(1X,I3,1X,15(1X,F7.1):/(5X,15(1X,F7.1)))", "(1X,I3,1X,15(1X,F7.1))", 15, 3, 8},
    {"(1X,I3,1X,15(1X,F7.2):/(5X,15(1X,F7.2)))", "(1X,I3,1X,15(1X,F7.2))", 15, 3, 8},
    {"(1X,I3,1X,15(1X,F7.3):/(5X,15(1X,F7.3)))", "(1X,I3,1X,15(1X,F7.3))", 15, 3, 8},
    {"(1X,I3,1X,15(1X,F7.4):/(5X,15(1X,F7.4)))", "(1X,I3,1X,15(1X,F7.4))", 15, 3, 8},
    {"(1X,I3,1X,20(1X,F5.0):/(5X,20(1X,F5.0)))", "(1X,I3,1X,20(1X,F5.0))", 20, 3, 6},
    {"(1X,I3,1X,20(1X,F5.1):/(5X,20(1X,F5.1)))", "(1X,I3,1X,20(1X,F5.1))", 20, 3, 6},
    {"(1X,I3,1X,20(1X,F5.2):/(5X,20(1X,F5.2)))", "(1X,I3,1X,20(1X,F5.2))", 20, 3, 6},
    {"(1X,I3,1X,20(1X,F5.3):/(5X,20(1X,F5.3)))", "(1X,I3,1X,20(1X,F5.3))", 20, 3, 6},
    {"(1X,I3,1X,20(1X,F5.4):/(5X,20(1X,F5.4)))", "(1X,I3,1X,20(1X,F5.4))", 20, 3, 6},
    {"(1X,I3,2X,1P,G11.4,9(1X,G11.4):/(5X,10(1X,G11.4)))", "(1X,I3,2X,1P,G11.4,9(1X,G11.4))", 10, 0,
     12},
    {"(1X,I3,1X,10(1X,F6.0):/(5X,10(1X,F6.0)))", "(1X,I3,1X,10(1X,F6.0))", 10, 3, 7},
    {"(1X,I3,1X,10(1X,F6.1):/(5X,10(1X,F6.1)))", "(1X,I3,1X,10(1X,F6.1))", 10, 3, 7},
    {"(1X,I3,1X,10(1X,F6.2):/(5X,10(1X,F6.2)))", "(1X,I3,1X,10(1X,F6.2))", 10, 3, 7},
    {"(1X,I3,1X,10(1X,F6.3):/(5X,10(1X,F6.3)))", "(1X,I3,1X,10(1X,F6.3))", 10, 3, 7},
    {"(1X,I3,1X,10(1X,F6.4):/(5X,10(1X,F6.4)))", "(1X,I3,1X,10(1X,F6.4))", 10, 3, 7},
    {"(1X,I3,1X,10(1X,F6.5):/(5X,10(1X,F6.5)))", "(1X,I3,1X,10(1X,F6.5))", 10, 3, 7},
};

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  // An all-blank text has no first character to cut from, and passing npos to substr would throw.
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

const PrintCode& printCodeOf(std::int32_t code) {
  // Zero, negative and too large codes all select code 12, ten G11.4 values a line, so the index
  // below stays within the table.
  if (code < 1 || code > 18)
    code = 12;
  return kPrintCodes[code - 1];
}

// Writes `chars` with (1X,130A1): one text item per character.
void writeCharLine(Units& units, int listUnit, std::string_view chars) {
  static constexpr Format kCharLine = "(1X,130A1)";
  // The items are views into chars, so the text has to outlive the write; the temporary string of
  // dashes in printColumnHeader lives until its call returns.
  std::vector<OutItem> items;
  items.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i)
    items.push_back(outItem(chars.substr(i, 1)));
  detail::writeFormatted(units, listUnit, detail::requireFormat(&units, kCharLine.text()), items);
}

// A layer of zero writes no title. The '1' in the carriage-control column asks for a new page. The
// dashes fit a title of 16 characters: with a layer the rest takes 9+3+20+3+17+3 = 55 columns, and
// 16+55 = 71; the cross-section wording takes 61, which gives 77.
void writeTitle(Units& units, std::string_view title, std::int32_t step, std::int32_t period,
                std::int32_t layer, int listUnit) {
  if (layer > 0)
    writeRecord(
        units, listUnit,
        "('1'/2X,A,' IN LAYER',I3,' AT END OF TIME STEP',I3,' IN STRESS PERIOD',I3/2X,71('-'))",
        title, layer, step, period);
  else if (layer < 0)
    writeRecord(
        units, listUnit,
        "('1'/2X,A,' FOR CROSS SECTION AT END OF TIME STEP',I3,' IN STRESS PERIOD',I3/2X,77('-'))",
        title, step, period);
}

// Every printer and save takes a layer of numCols x numRows values.
void requireLayer(std::span<const float> values, std::int32_t numCols, std::int32_t numRows) {
  // Extra values after the layer are allowed. The product is taken in size_t so that large
  // dimensions do not overflow 32 bits; with NDEBUG nothing is checked.
  assert(numCols >= 0 && numRows >= 0 &&
         values.size() >= static_cast<std::size_t>(numCols) * static_cast<std::size_t>(numRows) &&
         "the caller passes a whole layer");
  (void)values, (void)numCols, (void)numRows;
}

// True when a well-formed format holds an item that writes a real value.
bool editsReals(std::string_view format) {
  bool found = false;
  walkFormat(format, [&found](const FormatStep& s) {
    if (s.token == FormatToken::Fixed || s.token == FormatToken::Exponent ||
        s.token == FormatToken::General)
      found = true;
  });
  return found;
}

std::span<const float> rowOf(std::span<const float> values, std::int32_t numCols, std::int32_t row,
                             std::int32_t first, std::int32_t count) {
  // Rows lie one after another, and both row and first count from zero: with 25 columns, row 2 and
  // first 11 start at 2*25+11 = 61.
  const std::size_t start = static_cast<std::size_t>(row) * static_cast<std::size_t>(numCols) +
                            static_cast<std::size_t>(first);
  return values.subspan(start, static_cast<std::size_t>(count));
}

} // namespace

// Writes a blank line, the column numbers on as many lines as perLine requires, and a line of
// dashes. If the widest line would pass 130 columns, the numbers are left out and only the dashes,
// cut to 130, remain.
void printColumnHeader(Units& units, std::int32_t firstColumn, std::int32_t lastColumn,
                       std::int32_t leadingColumns, std::int32_t perLine, std::int32_t width,
                       int listUnit) {
  writeRecord(units, listUnit, "(1X)");
  const std::int32_t count = std::max(0, lastColumn - firstColumn + 1);
  const std::int32_t total = leadingColumns + std::min(count, perLine) * width;
  // This test also keeps p inside the 130-character buffer, since p never passes total: code 3
  // with 20 columns gives 3+15*8 = 123.
  if (total <= kLineWidth) {
    std::string line;
    for (std::int32_t lineStart = firstColumn; lineStart <= lastColumn; lineStart += perLine) {
      const std::int32_t lineEnd = std::min(lastColumn, lineStart + perLine - 1);
      line.assign(static_cast<std::size_t>(kLineWidth), ' ');
      std::int32_t p = leadingColumns;
      for (std::int32_t j = lineStart; j <= lineEnd; ++j) {
        p += width;
        // Positions are 1-based; the place of a number holds its last three digits.
        line[static_cast<std::size_t>(p - 1)] = static_cast<char>('0' + j % 10);
        // The tests look at the whole number, not at the digit, so that 105 keeps its inner zero.
        if (j >= 10)
          line[static_cast<std::size_t>(p - 2)] = static_cast<char>('0' + j / 10 % 10);
        if (j >= 100)
          line[static_cast<std::size_t>(p - 3)] = static_cast<char>('0' + j / 100 % 10);
      }
      writeCharLine(units, listUnit, std::string_view(line).substr(0, static_cast<std::size_t>(p)));
    }
  }
  writeCharLine(units, listUnit,
                std::string(static_cast<std::size_t>(std::min(total, kLineWidth)), '-'));
}

void printArrayWrapped(Units& units, std::span<const float> values, std::string_view title,
                       std::int32_t step, std::int32_t period, std::int32_t numCols,
                       std::int32_t numRows, std::int32_t layer, std::int32_t printCode,
                       int listUnit) {
  requireLayer(values, numCols, numRows);
  const PrintCode& code = printCodeOf(printCode);
  writeTitle(units, title, step, period, layer, listUnit);
  // The header numbers all columns at once, ahead of the rows, and breaks its lines after perLine
  // columns just as each row wraps.
  printColumnHeader(units, 1, numCols, code.leading, code.perLine, code.width, listUnit);
  for (std::int32_t i = 0; i < numRows; ++i)
    writeRecord(units, listUnit, code.wrapped, i + 1, rowOf(values, numCols, i, 0, numCols));
}

// Cuts the layer into vertical strips, each with its own title, header and all rows: 25 columns
// under code 1 print as 1-11, 12-22 and 23-25. With no columns, nothing at all is written.
void printArrayStrips(Units& units, std::span<const float> values, std::string_view title,
                      std::int32_t step, std::int32_t period, std::int32_t numCols,
                      std::int32_t numRows, std::int32_t layer, std::int32_t printCode,
                      int listUnit) {
  requireLayer(values, numCols, numRows);
  const PrintCode& code = printCodeOf(printCode);
  for (std::int32_t first = 0; first < numCols; first += code.perLine) {
    const std::int32_t count = std::min(code.perLine, numCols - first);
    writeTitle(units, title, step, period, layer, listUnit);
    printColumnHeader(units, first + 1, first + count, code.leading, code.perLine, code.width,
                      listUnit);
    for (std::int32_t i = 0; i < numRows; ++i)
      writeRecord(units, listUnit, code.strip, i + 1, rowOf(values, numCols, i, first, count));
  }
}

void saveArrayBinary(Units& units, std::span<const float> values, std::string_view title,
                     std::int32_t step, std::int32_t period, float periodTime, float totalTime,
                     std::int32_t numCols, std::int32_t numRows, std::int32_t layer, int unit) {
  requireLayer(values, numCols, numRows);
  BinaryRecord header(RecordLength::Fixed);
  // The order of these calls is the layout of the header record, so programs that read the file
  // depend on it.
  header.add(step).add(period).add(periodTime).add(totalTime).addText(title, 16);
  header.add(numCols).add(numRows).add(layer);
  writeBinaryRecord(units, unit, header);
  // Takes exactly one layer, even when values holds more.
  writeArrayRecord(
      units, unit,
      values.first(static_cast<std::size_t>(numCols) * static_cast<std::size_t>(numRows)));
}

void saveArrayFormatted(Units& units, std::span<const float> values, std::string_view title,
                        std::int32_t step, std::int32_t period, float periodTime, float totalTime,
                        std::int32_t numCols, std::int32_t numRows, std::int32_t layer, int unit,
                        std::string_view format, std::int32_t labelFlag) {
  requireLayer(values, numCols, numRows);
  const std::string_view used = trimmed(format);
  // Checked before anything is written, so an unusable format leaves no label line behind. The row
  // loop dereferences parsed and relies on stopWithMessage not returning.
  const ParsedFormat* parsed = parseFormat(used);
  // A format without an F, E or G item parses, but it would write blanks or asterisks in
  // place of every value and the save would look done; it cannot be used either.
  if (parsed == nullptr || !editsReals(used))
    stopWithMessage(units,
                    {" ERROR SAVING " + std::string(trimmed(title)) + ": THE SAVE FORMAT \"" +
                         std::string(used) + "\" CANNOT BE USED",
                     " FILE " + units.fileName(unit) + " (UNIT " + std::to_string(unit) + ")"});

  if (labelFlag != 0)
    writeRecord(units, unit, "(1X,2I5,1P,2E15.6,1X,A,3I6,1X,A)", step, period, periodTime,
                totalTime, title, numCols, numRows, layer, format);
  // Each row is a write of its own, so the format starts again from its beginning and the row
  // begins on a new line.
  for (std::int32_t i = 0; i < numRows; ++i) {
    const std::array<OutItem, 1> items{outItem(rowOf(values, numCols, i, 0, numCols))};
    detail::writeFormatted(units, unit, *parsed, items);
  }
}

} // namespace keldran
