// Array readers: the control record of every array, the values it names, and their echo.
#include "util/arrays.hpp"

#include "util/binary.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"
#include "util/unwritten.hpp"
#include "util/words.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

namespace keldran {

namespace {

static_assert(std::endian::native == std::endian::little,
              "binary arrays are copied straight from their little-endian records");

// The unit that an OPEN/CLOSE control record opens its file on for one array.
constexpr int kOpenCloseUnit = 99;
// A format held in a control record is a text of this many characters.
constexpr std::size_t kFormatWidth = 20;
// OPEN/CLOSE echoes the file name in a field of this many columns (longer names in full).
constexpr std::size_t kFileNameWidth = 80;

enum class ArrayType { Real, Integer };

// What one control record asks for.
struct ControlRecord {
  int sourceUnit = 0;             // 0 constant, > 0 formatted unit, < 0 binary unit
  float multiplier = 0.0f;        // real readers
  std::int32_t intMultiplier = 0; // integer reader
  std::string valueFormat = std::string(kFormatWidth, ' ');
  std::int32_t printCode = 0;
  bool openClose = false;
  std::string fileName;
};

// Where one array comes from and what it is called, for messages.
struct ArrayPlace {
  std::string_view title;
  std::int32_t layer = 0; // > 0 a layer, 0 none, -1 a cross section
  int inUnit = 0;
  int listUnit = 0;
};

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos)
    return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string fitted(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, std::min(text.size(), width)));
  out.resize(width, ' ');
  return out;
}

// The array as a person names it: its title, and the layer or cross section.
std::string arrayName(const ArrayPlace& place) {
  const std::string title(trimmed(place.title));
  if (place.layer > 0)
    return title + " FOR LAYER " + std::to_string(place.layer);
  if (place.layer < 0)
    return title + " FOR CROSS SECTION";
  return title;
}

// Our message for a problem with the values of an array: what went wrong, and the file,
// unit and line it concerns.
[[noreturn]] void arrayError(Units& units, const ArrayPlace& place, std::string_view what,
                             std::string_view where) {
  writeRecord(units, place.listUnit, "(1X/1X,'ERROR READING ',A,': ',A)", arrayName(place), what);
  writeRecord(units, place.listUnit, "(1X,A)", where);
  stopRun(kExitError);
}

// The control record is read to the end of its line, however long, into a buffer one column
// longer than the text: the word reader blanks the last column of its buffer.
std::string readControlLine(Units& units, const ArrayPlace& place) {
  std::string line;
  if (!units.readLine(place.inUnit, line))
    arrayError(units, place, "END OF FILE WHERE THE ARRAY CONTROL RECORD WAS EXPECTED",
               units.describe(place.inUnit));
  line.push_back(' ');
  return line;
}

[[noreturn]] void controlRecordError(Units& units, const ArrayPlace& place,
                                     const std::string& line) {
  if (place.layer >= 1)
    writeRecord(units, place.listUnit,
                "(1X/1X,'ERROR READING ARRAY CONTROL RECORD FOR ',A,' FOR LAYER',I4,':')",
                place.title, place.layer);
  else
    writeRecord(units, place.listUnit, "(1X/1X,'ERROR READING ARRAY CONTROL RECORD FOR ',A,':')",
                place.title);
  writeRecord(units, place.listUnit, "(1X,A)", std::string_view(line).substr(0, line.size() - 1));
  writeRecord(units, place.listUnit, "(1X,A)", units.describe(place.inUnit));
  stopRun(kExitError);
}

// Decodes a control record in either form. `oneDimensional` selects the reader of real
// lists: there OPEN/CLOSE opens its file at once and any unit <= 0 means a constant.
ControlRecord readControlRecord(Units& units, const ArrayPlace& place, ArrayType type,
                                bool oneDimensional) {
  WordCursor words(units, readControlLine(units, place), place.inUnit, place.listUnit);
  ControlRecord c;
  const std::string first = words.upperWord();
  if (first == "CONSTANT") {
    c.sourceUnit = 0;
  } else if (first == "INTERNAL") {
    c.sourceUnit = place.inUnit;
  } else if (first == "EXTERNAL") {
    c.sourceUnit = words.integer();
  } else if (first == "OPEN/CLOSE") {
    c.fileName = words.word();
    c.sourceUnit = kOpenCloseUnit;
    c.openClose = true;
    std::string shown = c.fileName;
    if (shown.size() < kFileNameWidth)
      shown.resize(kFileNameWidth, ' ');
    writeRecord(units, place.listUnit, "(1X/1X,'OPENING FILE ON UNIT',I4,':'/1X,A)", kOpenCloseUnit,
                shown);
  } else {
    const std::string& line = words.line(); // the first word is upper case now
    ReadResult r = type == ArrayType::Real
                       ? parseRecord(line, "(I10,F10.0,A20,I10)", c.sourceUnit, c.multiplier,
                                     c.valueFormat, c.printCode)
                       : parseRecord(line, "(I10,I10,A20,I10)", c.sourceUnit, c.intMultiplier,
                                     c.valueFormat, c.printCode);
    if (!r.ok())
      controlRecordError(units, place, line);
    return c;
  }

  if (oneDimensional && c.openClose &&
      !units.openExisting(kOpenCloseUnit, c.fileName, FileForm::Formatted))
    arrayError(units, place,
               "OPEN/CLOSE FILE \"" + c.fileName + "\" DOES NOT EXIST OR CANNOT BE READ",
               units.describe(place.inUnit));

  if (type == ArrayType::Real)
    c.multiplier = words.real();
  else
    c.intMultiplier = words.integer();
  if (c.sourceUnit != 0 && !(oneDimensional && c.sourceUnit < 0)) {
    c.valueFormat = fitted(words.upperWord(), kFormatWidth);
    c.printCode = words.integer();
  }
  if (oneDimensional)
    return c;

  const std::string_view format = trimmed(c.valueFormat);
  const bool binary = format == "(BINARY)" || (type == ArrayType::Integer && format == "BINARY");
  if (c.openClose && !units.openExisting(kOpenCloseUnit, c.fileName,
                                         binary ? FileForm::Unformatted : FileForm::Formatted))
    arrayError(units, place,
               "OPEN/CLOSE FILE \"" + c.fileName + "\" DOES NOT EXIST OR CANNOT BE READ",
               units.describe(place.inUnit));
  if (c.sourceUnit > 0 && binary)
    c.sourceUnit = -c.sourceUnit;
  return c;
}

// The unit named by a control record must be open in the form the values need. The number
// is taken in 64 bits: a binary unit is the negated control-record number, which may be any
// 32-bit value.
void requireOpen(Units& units, const ArrayPlace& place, std::int64_t unit, FileForm form) {
  const char* kind = form == FileForm::Formatted ? "FORMATTED" : "BINARY";
  if (unit < 1 || unit > kMaxUnit || !units.isOpen(static_cast<int>(unit)))
    arrayError(units, place, "UNIT " + std::to_string(unit) + " IS NOT OPEN",
               "THE UNIT IS NAMED IN THE CONTROL RECORD OF " + units.describe(place.inUnit));
  if (units.form(static_cast<int>(unit)) != form)
    arrayError(units, place, "UNIT " + std::to_string(unit) + " IS NOT OPEN AS A " + kind + " FILE",
               units.describe(static_cast<int>(unit)));
}

// The title lines before values read from a formatted unit.
void echoReadingFormatted(Units& units, const ArrayPlace& place, int unit,
                          const std::string& valueFormat) {
  if (place.layer > 0)
    writeRecord(units, place.listUnit,
                "(1X///11X,A,' FOR LAYER',I4/1X,'READING ON UNIT',I4,' WITH FORMAT: ',A)",
                place.title, place.layer, unit, valueFormat);
  else if (place.layer == 0)
    writeRecord(units, place.listUnit, "(1X///11X,A/1X,'READING ON UNIT',I4,' WITH FORMAT: ',A)",
                place.title, unit, valueFormat);
  else
    writeRecord(units, place.listUnit,
                "(1X///11X,A,' FOR CROSS SECTION'/1X,'READING ON UNIT',I4,' WITH FORMAT: ',A)",
                place.title, unit, valueFormat);
}

void echoReadingBinary(Units& units, const ArrayPlace& place, ArrayType type, int unit) {
  if (place.layer > 0)
    writeRecord(units, place.listUnit,
                "(1X///11X,A,' FOR LAYER',I4/1X,'READING BINARY ON UNIT',I4)", place.title,
                place.layer, unit);
  else if (place.layer == 0 && type == ArrayType::Real)
    writeRecord(units, place.listUnit, "(1X///1X,A/1X,'READING BINARY ON UNIT',I4)", place.title,
                unit);
  else if (place.layer == 0)
    writeRecord(units, place.listUnit, "(1X///11X,A/1X,'READING BINARY ON UNIT',I4)", place.title,
                unit);
  else if (type == ArrayType::Real)
    writeRecord(units, place.listUnit,
                "(1X///1X,A,' FOR CROSS SECTION'/1X,'READING BINARY ON UNIT',I4)", place.title,
                unit);
  else
    writeRecord(units, place.listUnit,
                "(1X///11X,A,' FOR CROSS SECTION'/1X,'READING BINARY ON UNIT',I4)", place.title,
                unit);
}

[[noreturn, gnu::noinline]] void endOfValuesError(Units& units, const ArrayPlace& place, int unit,
                                                  std::int32_t done, std::int32_t rows) {
  std::string what = "END OF FILE AFTER ";
  what += std::to_string(done);
  what += " OF ";
  what += std::to_string(rows);
  what += rows == 1 ? " RECORD" : " ROWS";
  arrayError(units, place, what, units.describe(unit));
}

[[noreturn, gnu::noinline]] void badValueError(Units& units, const ArrayPlace& place, int unit,
                                               std::string_view field, const char* type,
                                               std::int32_t row) {
  std::string what = "\"";
  what += trimmed(field);
  what += "\" IS NOT ";
  what += type;
  what += " (ROW ";
  what += std::to_string(row);
  what += ")";
  arrayError(units, place, what, units.describe(unit));
}

// A null value (",,", "r*", a slash) leaves an element as it was, which is sound only when
// it was something: an element of a fresh array that still holds the unwritten mark had no
// earlier value.
template <class T>
void checkNullsHadValues(Units& units, const ArrayPlace& place, int unit, const InItem& item,
                         std::int32_t row, std::int32_t rows) {
  std::span<const T> values;
  if constexpr (std::is_same_v<T, float>)
    values = item.floats;
  else
    values = item.ints;
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (!isUnwritten(values[j]))
      continue;
    std::string what = "A NULL VALUE FOR ELEMENT " + std::to_string(j + 1);
    if (rows > 1)
      what += " OF ROW " + std::to_string(row + 1);
    what += ", WHICH HAS NO EARLIER VALUE TO KEEP";
    arrayError(units, place, what, units.describe(unit));
  }
}

// Reads `rows` separate records of `perRecord` values each (one record holds all values of
// the one-dimensional reader), in free form or with the control record's format.
template <class T>
void readFormattedValues(Units& units, const ArrayPlace& place, int unit,
                         const std::string& valueFormat, std::span<T> values, std::int32_t rows,
                         std::int32_t perRecord) {
  const std::string_view text = trimmed(valueFormat);
  const bool freeForm = text == "(FREE)";
  const ParsedFormat* format = freeForm ? nullptr : parseFormat(text);
  if (!freeForm && format == nullptr)
    arrayError(units, place, "THE FORMAT \"" + std::string(text) + "\" CANNOT BE USED",
               "IT IS GIVEN IN THE CONTROL RECORD OF " + units.describe(place.inUnit));

  const std::size_t width = static_cast<std::size_t>(perRecord);
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::array<InItem, 1> items{
        inItem(values.subspan(static_cast<std::size_t>(i) * width, width))};
    const ReadResult r =
        freeForm ? readFreeItems(units, unit, items) : readItems(units, unit, *format, items);
    if (r.status == ReadStatus::EndOfFile)
      endOfValuesError(units, place, unit, i, rows);
    if (r.status == ReadStatus::BadValue)
      badValueError(units, place, unit, r.badField,
                    std::is_same_v<T, float> ? "A REAL NUMBER" : "AN INTEGER", i + 1);
    if (freeForm)
      checkNullsHadValues<T>(units, place, unit, items[0], i, rows);
  }
}

// Reads the header record of a saved array (ignored) and the record of its values.
template <class T>
void readBinaryValues(Units& units, const ArrayPlace& place, int unit, std::span<T> values) {
  std::uint64_t length = 0;
  std::uint8_t header[64];
  if (!readBinaryRecordInto(units, unit, header, length))
    arrayError(units, place, "END OF FILE WHERE THE HEADER RECORD OF THE ARRAY WAS EXPECTED",
               units.describe(unit));
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(values.data()),
                                      values.size_bytes());
  if (!readBinaryRecordInto(units, unit, bytes, length))
    arrayError(units, place, "END OF FILE WHERE THE VALUES OF THE ARRAY WERE EXPECTED",
               units.describe(unit));
  if (length < bytes.size())
    arrayError(units, place,
               "THE BINARY RECORD HOLDS " + std::to_string(length) + " BYTES; THE ARRAY NEEDS " +
                   std::to_string(bytes.size()),
               units.describe(unit));
}

// Integer print codes: row format, numbers per line and column width (codes 1..9).
struct IntPrintCode {
  Format row;
  std::int32_t perLine;
  std::int32_t width;
};
const IntPrintCode kIntPrintCodes[] = {
    {"(1X,I3,1X,60(1X,I1):/(5X,60(1X,I1)))", 60, 2},
    {"(1X,I3,1X,40(1X,I2):/(5X,40(1X,I2)))", 40, 3},
    {"(1X,I3,1X,30(1X,I3):/(5X,30(1X,I3)))", 30, 4},
    {"(1X,I3,1X,25(1X,I4):/(5X,25(1X,I4)))", 25, 5},
    {"(1X,I3,1X,20(1X,I5):/(5X,20(1X,I5)))", 20, 6},
    {"(1X,I3,1X,10(1X,I11):/(5X,10(1X,I11)))", 10, 12},
    {"(1X,I3,1X,25(1X,I2):/(5X,25(1X,I2)))", 25, 3},
    {"(1X,I3,1X,15(1X,I4):/(5X,15(1X,I4)))", 15, 5},
    {"(1X,I3,1X,10(1X,I6):/(5X,10(1X,I6)))", 10, 7},
};

// Integer arrays print under a column header of 4 leading columns; codes above 9, and 0,
// print with code 6.
void printIntArray(Units& units, std::span<const std::int32_t> values, std::int32_t numCols,
                   std::int32_t numRows, std::int32_t printCode, int listUnit) {
  const std::int32_t code = (printCode > 9 || printCode == 0) ? 6 : printCode;
  const IntPrintCode& c = kIntPrintCodes[code - 1];
  printColumnHeader(units, 1, numCols, 4, c.perLine, c.width, listUnit);
  const std::size_t width = static_cast<std::size_t>(numCols);
  for (std::int32_t i = 0; i < numRows; ++i)
    writeRecord(units, listUnit, c.row, i + 1,
                values.subspan(static_cast<std::size_t>(i) * width, width));
}

void closeOpenClose(Units& units, const ControlRecord& c) {
  if (c.openClose)
    units.close(kOpenCloseUnit);
}

// Reads the values of a two-dimensional array from the unit its control record names: a
// saved (binary) array when the unit is negative, formatted records otherwise.
template <class T>
void readArrayValues(Units& units, const ArrayPlace& place, const ControlRecord& c, ArrayType type,
                     std::span<T> array, std::int32_t numRows, std::int32_t numCols) {
  if (c.sourceUnit < 0) {
    requireOpen(units, place, -static_cast<std::int64_t>(c.sourceUnit), FileForm::Unformatted);
    const int unit = -c.sourceUnit;
    echoReadingBinary(units, place, type, unit);
    readBinaryValues(units, place, unit, array);
  } else {
    requireOpen(units, place, c.sourceUnit, FileForm::Formatted);
    echoReadingFormatted(units, place, c.sourceUnit, c.valueFormat);
    readFormattedValues(units, place, c.sourceUnit, c.valueFormat, array, numRows, numCols);
  }
  closeOpenClose(units, c);
}

std::size_t cellCount(std::int32_t numRows, std::int32_t numCols) {
  assert(numRows >= 0 && numCols >= 0 && "array sizes come from checked grid dimensions");
  return static_cast<std::size_t>(numRows) * static_cast<std::size_t>(numCols);
}

} // namespace

void readRealArray(Units& units, std::span<float> values, std::string_view title,
                   std::int32_t numRows, std::int32_t numCols, std::int32_t layer, int inUnit,
                   int listUnit) {
  const ArrayPlace place{title, layer, inUnit, listUnit};
  const std::size_t n = cellCount(numRows, numCols);
  assert(values.size() >= n && "the caller reserves rows x columns values");
  const std::span<float> array = values.first(n);
  const ControlRecord c = readControlRecord(units, place, ArrayType::Real, false);

  if (c.sourceUnit == 0) {
    std::fill(array.begin(), array.end(), c.multiplier);
    if (layer > 0)
      writeRecord(units, listUnit, "(1X/1X,A,' =',G15.7,' FOR LAYER',I4)", title, c.multiplier,
                  layer);
    else
      writeRecord(units, listUnit, "(1X/1X,A,' =',G15.7)", title, c.multiplier);
    return;
  }
  readArrayValues(units, place, c, ArrayType::Real, array, numRows, numCols);

  if (c.multiplier != 0.0f)
    for (float& v : array)
      v *= c.multiplier;
  if (c.printCode >= 0)
    printArrayWrapped(units, array, title, 0, 0, numCols, numRows, 0, c.printCode, listUnit);
}

void readIntArray(Units& units, std::span<std::int32_t> values, std::string_view title,
                  std::int32_t numRows, std::int32_t numCols, std::int32_t layer, int inUnit,
                  int listUnit) {
  const ArrayPlace place{title, layer, inUnit, listUnit};
  const std::size_t n = cellCount(numRows, numCols);
  assert(values.size() >= n && "the caller reserves rows x columns values");
  const std::span<std::int32_t> array = values.first(n);
  const ControlRecord c = readControlRecord(units, place, ArrayType::Integer, false);

  if (c.sourceUnit == 0) {
    std::fill(array.begin(), array.end(), c.intMultiplier);
    if (layer > 0)
      writeRecord(units, listUnit, "(1X/1X,A,' =',I15,' FOR LAYER',I4)", title, c.intMultiplier,
                  layer);
    else
      writeRecord(units, listUnit, "(1X/1X,A,' =',I15)", title, c.intMultiplier);
    return;
  }
  readArrayValues(units, place, c, ArrayType::Integer, array, numRows, numCols);

  // Products are formed in 64 bits and kept to 32 (two's complement wrap, as 32-bit
  // hardware multiplication gives) so that no input can make the arithmetic undefined.
  if (c.intMultiplier != 0)
    for (std::int32_t& v : array)
      v = static_cast<std::int32_t>(static_cast<std::int64_t>(v) * c.intMultiplier);
  if (c.printCode >= 0)
    printIntArray(units, array, numCols, numRows, c.printCode, listUnit);
}

void readReal1D(Units& units, std::span<float> values, std::string_view title, std::int32_t count,
                int inUnit, int listUnit) {
  const ArrayPlace place{title, 0, inUnit, listUnit};
  const std::size_t n = cellCount(1, count);
  assert(values.size() >= n && "the caller reserves `count` values");
  const std::span<float> array = values.first(n);
  const ControlRecord c = readControlRecord(units, place, ArrayType::Real, true);

  if (c.sourceUnit <= 0) {
    std::fill(array.begin(), array.end(), c.multiplier);
    writeRecord(units, listUnit, "(1X/1X,A,' =',G15.7)", title, c.multiplier);
    return;
  }
  requireOpen(units, place, c.sourceUnit, FileForm::Formatted);
  writeRecord(units, listUnit, "(1X///11X,A/1X,'READING ON UNIT',I4,' WITH FORMAT: ',A20)", title,
              c.sourceUnit, c.valueFormat);
  readFormattedValues(units, place, c.sourceUnit, c.valueFormat, array, 1, count);
  closeOpenClose(units, c);

  if (c.multiplier != 0.0f)
    for (float& v : array)
      v *= c.multiplier;
  const std::span<const float> shown = array;
  if (c.printCode == 0)
    writeRecord(units, listUnit, "((1X,1P,G12.5,9(1X,G12.5)))", shown);
  else if (c.printCode > 0)
    writeRecord(units, listUnit, "((1X,1P,G12.5,4(1X,G12.5)))", shown);
}

} // namespace keldran
