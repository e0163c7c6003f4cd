// Free-form (list-directed) input: values separated by blanks or commas, over several lines.
#include "util/freeform.hpp"

#include "util/numeric.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>

namespace keldran {

namespace {

// Blanks and tabs separate values; a carriage return left by a foreign line end is a blank.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}
bool endsValue(char c) {
  return isBlank(c) || c == ',' || c == '/';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// An optionally signed integer and nothing else, within 32 bits.
bool parseFreeInteger(std::string_view text, std::int32_t& value) {
  std::size_t k = 0;
  bool negative = false;
  if (k < text.size() && (text[k] == '+' || text[k] == '-'))
    negative = text[k++] == '-';
  if (k == text.size())
    return false;
  std::int64_t magnitude = 0;
  for (; k < text.size(); ++k) {
    if (!isDigit(text[k]))
      return false;
    magnitude = magnitude * 10 + (text[k] - '0');
    if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
      return false;
  }
  if (negative)
    magnitude = -magnitude;
  if (magnitude > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(magnitude);
  return true;
}

// A real value: F input of the whole text, with at least one digit in the mantissa (a lone
// sign or point is no number in a list of values).
template <class Real> bool parseFreeReal(std::string_view text, Real& value) {
  bool digit = false;
  for (char c : text) {
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D')
      break;
    if (isDigit(c)) {
      digit = true;
      break;
    }
  }
  return digit && parseRealField(text, 0, 0, value);
}

// One value as it stands in the line: its text, and whether it was quoted (a quoted value
// has had its doubled quotes undone).
struct Value {
  std::string_view text;
  bool quoted = false;
};

// The items of a read, taken one value at a time; an array item takes as many values as it
// has elements.
class Targets {
public:
  explicit Targets(std::span<const InItem> items) : items_(items) { skipEmptyArrays(); }

  bool done() const { return item_ == items_.size(); }
  std::size_t valuesTaken() const { return taken_; }
  std::size_t valuesWanted() const {
    std::size_t total = 0;
    for (const InItem& i : items_)
      total += size(i);
    return total;
  }
  const InItem& current() const { return items_[item_]; }

  // The elements left in the current item when it is an array of T, else none.
  template <class T> std::span<T> arrayRoom() const {
    if (done())
      return {};
    const InItem& i = current();
    if constexpr (std::is_same_v<T, float>)
      return i.kind == InItem::Kind::FloatArray ? i.floats.subspan(element_) : std::span<T>{};
    else if constexpr (std::is_same_v<T, double>)
      return i.kind == InItem::Kind::DoubleArray ? i.doubles.subspan(element_) : std::span<T>{};
    else
      return i.kind == InItem::Kind::IntArray ? i.ints.subspan(element_) : std::span<T>{};
  }
  // `count` elements of the current item were stored through arrayRoom.
  void took(std::size_t count) {
    if (count > 0)
      advance(count);
  }

  // Leaves up to `count` items unchanged.
  void skip(std::size_t count) {
    while (count > 0 && !done()) {
      const std::size_t n = std::min(count, size(current()) - element_);
      advance(n);
      count -= n;
    }
  }

  // Stores `value` in up to `count` items; false when it does not convert for the item it
  // reaches (that item keeps its value).
  bool store(const Value& value, std::size_t count) {
    while (count > 0 && !done()) {
      const InItem& i = current();
      const std::size_t n = std::min(count, size(i) - element_);
      if (!storeRun(i, value, n))
        return false;
      advance(n);
      count -= n;
    }
    return true;
  }

private:
  static std::size_t size(const InItem& i) {
    switch (i.kind) {
    case InItem::Kind::Integer:
    case InItem::Kind::Float:
    case InItem::Kind::Double:
    case InItem::Kind::Text:
      return 1;
    case InItem::Kind::IntArray:
      return i.ints.size();
    case InItem::Kind::FloatArray:
      return i.floats.size();
    case InItem::Kind::DoubleArray:
      return i.doubles.size();
    }
    unreachable("input item kind");
  }

  void advance(std::size_t n) {
    element_ += n;
    taken_ += n;
    if (element_ == size(current())) {
      ++item_;
      element_ = 0;
      skipEmptyArrays();
    }
  }

  void skipEmptyArrays() {
    while (item_ < items_.size() && size(items_[item_]) == 0)
      ++item_;
  }

  // A text item of n characters takes the value's first n characters, filled with blanks;
  // an item of no size takes the whole value.
  static void storeText(std::string& target, std::string_view text) {
    if (target.empty()) {
      target.assign(text);
      return;
    }
    const std::size_t width = target.size();
    target.assign(text.substr(0, std::min(width, text.size())));
    target.resize(width, ' ');
  }

  bool storeRun(const InItem& i, const Value& value, std::size_t n) {
    if (i.kind == InItem::Kind::Text) {
      storeText(*i.text, value.text);
      return true;
    }
    if (value.quoted)
      return false; // a text in quotes is no number
    switch (i.kind) {
    case InItem::Kind::Integer:
      return parseFreeInteger(value.text, *i.integer);
    case InItem::Kind::Float:
      return parseFreeReal(value.text, *i.real);
    case InItem::Kind::Double:
      return parseFreeReal(value.text, *i.real64);
    case InItem::Kind::IntArray: {
      std::int32_t v = 0;
      if (!parseFreeInteger(value.text, v))
        return false;
      std::fill_n(i.ints.begin() + static_cast<std::ptrdiff_t>(element_), n, v);
      return true;
    }
    case InItem::Kind::FloatArray: {
      float v = 0.0f;
      if (!parseFreeReal(value.text, v))
        return false;
      std::fill_n(i.floats.begin() + static_cast<std::ptrdiff_t>(element_), n, v);
      return true;
    }
    case InItem::Kind::DoubleArray: {
      double v = 0.0;
      if (!parseFreeReal(value.text, v))
        return false;
      std::fill_n(i.doubles.begin() + static_cast<std::ptrdiff_t>(element_), n, v);
      return true;
    }
    case InItem::Kind::Text:
      break;
    }
    unreachable("input item kind");
  }

  std::span<const InItem> items_;
  std::size_t item_ = 0;
  std::size_t element_ = 0;
  std::size_t taken_ = 0;
};

enum class LineEnd { ItemsFilled, Slash, LineUsedUp, BadValue };

// The state carried from one line of a read to the next.
struct FreeReader {
  Targets targets;
  // A comma was the last separator (or the read has just begun), so a comma now stands for
  // an empty value. The end of a line counts as a blank and does not clear it.
  bool afterComma = true;
  std::string quotedText; // holds a quoted value while its doubled quotes are undone
  std::string badValue;
  InItem::Kind badKind = InItem::Kind::Integer;

  explicit FreeReader(std::span<const InItem> items) : targets(items) {}

  // Reads a quoted text from just after its opening quote; returns the position after it.
  std::size_t readQuoted(std::string_view line, std::size_t p) {
    quotedText.clear();
    while (p < line.size()) {
      if (line[p] != '\'') {
        quotedText.push_back(line[p++]);
        continue;
      }
      if (p + 1 < line.size() && line[p + 1] == '\'') {
        quotedText.push_back('\'');
        p += 2;
        continue;
      }
      return p + 1;
    }
    return p; // no closing quote: the text runs to the end of the line
  }

  // Plain numbers, one to a value, into the array item being filled: the form of nearly
  // every value of an array, taken here in one tight loop. It stops before the first value
  // that is anything else (a repeat count, a quoted text, a bad value) and at a comma or a
  // slash, and the general reading goes on from there, reading that value as it would
  // have read any other.
  template <class T> void plainValues(std::string_view line, std::size_t& p) {
    const std::size_t n = line.size();
    while (p < n) {
      const std::span<T> room = targets.arrayRoom<T>();
      std::size_t k = 0;
      while (k < room.size()) {
        T v{};
        std::size_t q = p;
        if constexpr (std::is_same_v<T, std::int32_t>) {
          // At most ten digits, so that the magnitude cannot overflow on the way; longer
          // ones (leading zeros) are left to the general reading.
          const bool negative = line[q] == '-';
          q += line[q] == '-' || line[q] == '+' ? 1 : 0;
          const std::size_t first = q;
          std::int64_t magnitude = 0;
          for (; q < n && q - first < 11 && isDigit(line[q]); ++q)
            magnitude = magnitude * 10 + (line[q] - '0');
          if (q == first || q - first > 10 || (q < n && !endsValue(line[q])))
            break;
          magnitude = negative ? -magnitude : magnitude;
          if (magnitude > std::numeric_limits<std::int32_t>::max() ||
              magnitude < std::numeric_limits<std::int32_t>::min())
            break;
          v = static_cast<std::int32_t>(magnitude);
        } else {
          PlainDecimal d;
          const char* stop = scanPlainDecimal(line.data() + p, line.data() + n, d);
          if (stop == nullptr)
            break;
          q = static_cast<std::size_t>(stop - line.data());
          if ((q < n && !endsValue(line[q])) || !plainDecimalValue(d, 0, 0, v))
            break;
        }
        room[k++] = v;
        afterComma = false;
        p = q;
        while (p < n && (line[p] == ' ' || isBlank(line[p])))
          ++p;
        if (p == n || line[p] == ',' || line[p] == '/')
          break;
      }
      targets.took(k);
      // Go on only into a next array item of the same kind, from the start of a value.
      if (k == 0 || k < room.size() || p == n || line[p] == ',' || line[p] == '/')
        return;
    }
  }

  LineEnd readLine(std::string_view line) {
    std::size_t p = 0;
    const std::size_t n = line.size();
    while (!targets.done()) {
      while (p < n && isBlank(line[p]))
        ++p;
      if (p == n)
        return LineEnd::LineUsedUp;
      if (line[p] != ',' && line[p] != '/') {
        switch (targets.current().kind) {
        case InItem::Kind::FloatArray:
          plainValues<float>(line, p);
          break;
        case InItem::Kind::DoubleArray:
          plainValues<double>(line, p);
          break;
        case InItem::Kind::IntArray:
          plainValues<std::int32_t>(line, p);
          break;
        default:
          break;
        }
        if (targets.done())
          return LineEnd::ItemsFilled;
        while (p < n && isBlank(line[p]))
          ++p;
        if (p == n)
          return LineEnd::LineUsedUp;
      }
      const char c = line[p];
      if (c == ',') {
        if (afterComma)
          targets.skip(1);
        afterComma = true;
        ++p;
        continue;
      }
      if (c == '/')
        return LineEnd::Slash;

      // A value, perhaps with a repeat count: r*c, or r* for r items left unchanged.
      const std::size_t start = p;
      std::size_t repeat = 1;
      std::size_t q = p;
      while (q < n && isDigit(line[q]))
        ++q;
      if (q > p && q < n && line[q] == '*') {
        std::size_t r = 0;
        for (std::size_t k = p; k < q; ++k)
          r = std::min<std::size_t>(r * 10 + static_cast<std::size_t>(line[k] - '0'),
                                    std::numeric_limits<std::uint32_t>::max());
        if (r == 0) {
          std::size_t end = q;
          while (end < n && !endsValue(line[end]))
            ++end;
          return badValueAt(line.substr(start, end - start));
        }
        repeat = r;
        p = q + 1;
        if (p == n || endsValue(line[p])) {
          targets.skip(repeat);
          afterComma = false;
          continue;
        }
      }
      Value value;
      if (line[p] == '\'') {
        p = readQuoted(line, p + 1);
        value.text = quotedText;
        value.quoted = true;
      } else {
        const std::size_t from = p;
        while (p < n && !endsValue(line[p]))
          ++p;
        value.text = line.substr(from, p - from);
      }
      if (!targets.store(value, repeat))
        return badValueAt(line.substr(start, std::max(p, start + 1) - start));
      afterComma = false;
    }
    return LineEnd::ItemsFilled;
  }

  LineEnd badValueAt(std::string_view text) {
    if (!targets.done())
      badKind = targets.current().kind;
    badValue.assign(text);
    return LineEnd::BadValue;
  }
};

// The outcome of a read with what a message needs.
struct FreeRead {
  ReadResult result;
  std::size_t valuesTaken = 0;
  std::size_t valuesWanted = 0;
  InItem::Kind badKind = InItem::Kind::Integer;
};

FreeRead finish(const FreeReader& reader, ReadStatus status) {
  FreeRead r;
  r.result.status = status;
  if (status == ReadStatus::BadValue)
    r.result.badField = reader.badValue;
  r.valuesTaken = reader.targets.valuesTaken();
  r.valuesWanted = reader.targets.valuesWanted();
  r.badKind = reader.badKind;
  return r;
}

FreeRead readFree(Units& units, int unit, std::span<const InItem> items) {
  FreeReader reader(items);
  std::string line;
  do {
    if (!units.readLine(unit, line))
      return finish(reader, ReadStatus::EndOfFile);
    switch (reader.readLine(line)) {
    case LineEnd::ItemsFilled:
    case LineEnd::Slash:
      return finish(reader, ReadStatus::Ok);
    case LineEnd::BadValue:
      return finish(reader, ReadStatus::BadValue);
    case LineEnd::LineUsedUp:
      break;
    }
  } while (!reader.targets.done());
  return finish(reader, ReadStatus::Ok);
}

const char* kindText(InItem::Kind kind) {
  switch (kind) {
  case InItem::Kind::Integer:
  case InItem::Kind::IntArray:
    return "AN INTEGER";
  case InItem::Kind::Float:
  case InItem::Kind::Double:
  case InItem::Kind::FloatArray:
  case InItem::Kind::DoubleArray:
    return "A REAL NUMBER";
  case InItem::Kind::Text:
    return "A TEXT";
  }
  unreachable("input item kind");
}

} // namespace

ReadResult readFreeItems(Units& units, int unit, std::span<const InItem> items) {
  return readFree(units, unit, items).result;
}

ReadResult parseFreeItems(std::string_view line, std::span<const InItem> items) {
  FreeReader reader(items);
  switch (reader.readLine(line)) {
  case LineEnd::ItemsFilled:
  case LineEnd::Slash:
    return finish(reader, ReadStatus::Ok).result;
  case LineEnd::BadValue:
    return finish(reader, ReadStatus::BadValue).result;
  case LineEnd::LineUsedUp:
    break;
  }
  return finish(reader, reader.targets.done() ? ReadStatus::Ok : ReadStatus::EndOfFile).result;
}

void readFreeItemsOrStop(Units& units, int unit, std::span<const InItem> items) {
  const FreeRead r = readFree(units, unit, items);
  switch (r.result.status) {
  case ReadStatus::Ok:
    return;
  case ReadStatus::EndOfFile:
    stopWithMessage(units, {" END OF FILE IN FREE-FORMAT INPUT: " + std::to_string(r.valuesTaken) +
                                " OF " + std::to_string(r.valuesWanted) + " VALUES WERE READ",
                            " " + units.describe(unit)});
  case ReadStatus::BadValue:
    stopWithMessage(units, {" ERROR CONVERTING \"" + r.result.badField + "\" TO " +
                                kindText(r.badKind) + " IN FREE-FORMAT INPUT",
                            " " + units.describe(unit)});
  }
  unreachable("read status");
}

} // namespace keldran
