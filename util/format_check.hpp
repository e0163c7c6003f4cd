// Validity check of an edit-descriptor format, usable at compile time and at run time.
#pragma once

#include <cstddef>
#include <string_view>

namespace keldran {

// The largest width, repeat count, digit count or scale factor a format may hold. It
// keeps every count inside an int and every record a size a listing can hold; no record
// of ours comes near it.
inline constexpr int kMaxFormatCount = 32767;

// What one step of a format is. Repeated descriptors carry their count; a group is an
// Open and a Close around its items.
enum class FormatToken {
  GroupOpen,  // repeat
  GroupClose,
  Integer,    // Iw: repeat, width
  Fixed,      // Fw.d: repeat, width, decimals
  Exponent,   // Ew.d
  General,    // Gw.d
  Text,       // Aw (width) or A (width 0)
  Scale,      // kP: the scale factor in `width`
  Blanks,     // nX: n in `width`
  Slash,
  Colon,
  Literal,    // 'text': the characters between the quotes, quotes still doubled
};

// One item as the walker hands it on. For a literal, [begin, end) is the span of text
// between its quotes.
struct FormatStep {
  FormatToken token = FormatToken::Slash;
  int repeat = 1;
  int width = 0;
  int decimals = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Returned by walkFormat for a format that is well formed.
inline constexpr std::size_t kFormatOk = static_cast<std::size_t>(-1);

namespace format_detail {

constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What came just before, which decides what may come next. A comma is needed between
// items, except after a scale factor (before F, E or G) and around '/' and ':'.
enum class Last { Open, Comma, Item, Scale, SlashOrColon };

}  // namespace format_detail

// Walks a format from its opening to its closing parenthesis and hands each item to
// `sink` in order. Blanks outside literals are ignored (also inside numbers), letters may
// be in either case, and only blanks may follow the closing parenthesis. Returns kFormatOk
// or the position of the first character that cannot stand where it is. The sink may be
// called for items before an error is found.
template <class Sink>
constexpr std::size_t walkFormat(std::string_view text, Sink&& sink) {
  using format_detail::isDigit;
  using format_detail::Last;
  using format_detail::upper;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < n && text[i] == ' ') ++i;
  };
  // Reads an unsigned count that may have blanks between its digits; -1 when there is
  // none, -2 when it is larger than kMaxFormatCount.
  auto readCount = [&]() -> int {
    skipBlanks();
    if (i >= n || !isDigit(text[i])) return -1;
    int value = 0;
    while (i < n && (isDigit(text[i]) || text[i] == ' ')) {
      if (text[i] != ' ') {
        value = value * 10 + (text[i] - '0');
        if (value > kMaxFormatCount) return -2;
      }
      ++i;
    }
    return value;
  };

  skipBlanks();
  if (i >= n || text[i] != '(') return i;
  ++i;
  int depth = 0;  // groups open inside the outer parentheses
  Last last = Last::Open;
  for (;;) {
    skipBlanks();
    if (i >= n) return i;
    const std::size_t start = i;
    const char c = upper(text[i]);
    if (c == ',') {
      if (last == Last::Open || last == Last::Comma) return i;
      ++i;
      last = Last::Comma;
      continue;
    }
    if (c == ')') {
      ++i;
      if (depth == 0) break;
      --depth;
      sink(FormatStep{FormatToken::GroupClose, 1, 0, 0, start, i});
      last = Last::Item;
      continue;
    }
    if (c == '/' || c == ':') {
      ++i;
      sink(FormatStep{c == '/' ? FormatToken::Slash : FormatToken::Colon, 1, 0, 0, start, i});
      last = Last::SlashOrColon;
      continue;
    }
    const bool afterScale = last == Last::Scale;
    if (last == Last::Item) return i;  // two items without a comma between them

    if (c == '\'') {
      if (afterScale) return i;
      ++i;
      const std::size_t begin = i;
      for (;;) {
        if (i >= n) return start;  // the literal never closes
        if (text[i] == '\'') {
          if (i + 1 < n && text[i + 1] == '\'') {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      sink(FormatStep{FormatToken::Literal, 1, 0, 0, begin, i});
      ++i;
      last = Last::Item;
      continue;
    }

    // A count, with a sign only before P.
    bool negative = false;
    bool sign = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      sign = true;
      ++i;
    }
    const int count = readCount();
    if (count == -2) return start;
    if (sign && count < 0) return i;
    skipBlanks();
    if (i >= n) return i;
    const char d = upper(text[i]);
    if (d == 'P') {
      if (count < 0) return i;
      ++i;
      sink(FormatStep{FormatToken::Scale, 1, negative ? -count : count, 0, start, i});
      last = Last::Scale;
      continue;
    }
    if (sign) return i;
    if (count == 0) return start;  // no descriptor may be repeated 0 times or be 0 wide
    const int repeat = count < 0 ? 1 : count;
    if (d == 'X') {
      if (count < 0 || afterScale) return i;
      ++i;
      sink(FormatStep{FormatToken::Blanks, 1, count, 0, start, i});
      last = Last::Item;
      continue;
    }
    if (d == '(') {
      if (afterScale) return i;
      ++i;
      ++depth;
      sink(FormatStep{FormatToken::GroupOpen, repeat, 0, 0, start, i});
      last = Last::Open;
      continue;
    }
    if (d == 'I' || d == 'A') {
      if (afterScale) return i;
      ++i;
      const int width = readCount();
      if (width == -2 || width == 0 || (width < 0 && d == 'I')) return i;
      sink(FormatStep{d == 'I' ? FormatToken::Integer : FormatToken::Text, repeat,
                      width < 0 ? 0 : width, 0, start, i});
      last = Last::Item;
      continue;
    }
    if (d == 'F' || d == 'E' || d == 'G') {
      ++i;
      const int width = readCount();
      if (width <= 0) return i;
      skipBlanks();
      if (i >= n || text[i] != '.') return i;
      ++i;
      const int decimals = readCount();
      if (decimals < 0) return i;
      const FormatToken token = d == 'F'   ? FormatToken::Fixed
                                : d == 'E' ? FormatToken::Exponent
                                           : FormatToken::General;
      sink(FormatStep{token, repeat, width, decimals, start, i});
      last = Last::Item;
      continue;
    }
    return i;
  }
  skipBlanks();
  return i == n ? kFormatOk : i;
}

// True when `text` is a parenthesised format made only of the items of the record
// notation (Iw, Fw.d, Ew.d, Gw.d, kP, Aw, A, nX, /, 'text', r(...), :).
constexpr bool isValidFormatText(std::string_view text) noexcept {
  return walkFormat(text, [](const FormatStep&) {}) == kFormatOk;
}

}  // namespace keldran
