// Validity check of an edit-descriptor format, usable at compile time and at run time.
#pragma once

#include <cstddef>
#include <string_view>

namespace keldran {

// The largest width, repeat count, digit count or scale factor a format may hold. It
// keeps every count inside an int and every record a size a listing can hold; no record
// of ours comes near it.
inline constexpr int kMaxFormatCount = 32767;

// The largest repeat count of a descriptor or group: every repetition takes at least one
// column, and a record holds at most this many characters.
inline constexpr int kMaxFormatRepeat = 1 << 20;

// What one step of a format is. Repeated descriptors carry their count; a group is an
// Open and a Close around its items.
enum class FormatToken {
  GroupOpen, // repeat
  GroupClose,
  Integer,  // Iw: repeat, width
  Fixed,    // Fw.d: repeat, width, decimals
  Exponent, // Ew.d
  General,  // Gw.d
  Text,     // Aw (width) or A (width 0)
  Scale,    // kP: the scale factor in `width`
  Blanks,   // nX: n in `width`
  Slash,
  Colon,
  Literal, // 'text': the characters between the quotes, quotes still doubled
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

constexpr char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

enum class Width { None, Optional, Required };

// The edit descriptors of the notation, by letter. A count before a letter repeats the
// descriptor, except for X and P, where it is the descriptor's own value.
struct Descriptor {
  char letter;
  FormatToken token;
  Width width;         // digits after the letter
  bool hasDecimals;    // ".d" after the width
  bool countIsValue;   // nX, kP
  bool countIsSigned;  // kP may be negative
  bool countMayBeZero; // 0P resets the scale factor
  bool mayFollowScale; // kPFw.d needs no comma between
};

inline constexpr Descriptor kDescriptors[] = {
    {'I', FormatToken::Integer, Width::Required, false, false, false, false, false},
    {'F', FormatToken::Fixed, Width::Required, true, false, false, false, true},
    {'E', FormatToken::Exponent, Width::Required, true, false, false, false, true},
    {'G', FormatToken::General, Width::Required, true, false, false, false, true},
    {'A', FormatToken::Text, Width::Optional, false, false, false, false, false},
    {'X', FormatToken::Blanks, Width::None, false, true, false, false, false},
    {'P', FormatToken::Scale, Width::None, false, true, true, true, false},
};

// The index of the letter's descriptor, or -1. (An index, not a pointer: the
// sanitizer build cannot compare pointers into the table at compile time.)
constexpr int findDescriptor(char letter) {
  for (int k = 0; k < static_cast<int>(sizeof kDescriptors / sizeof kDescriptors[0]); ++k)
    if (kDescriptors[k].letter == letter)
      return k;
  return -1;
}

// What came just before, which decides what may come next. A comma is needed between
// items, except after a scale factor (before F, E or G) and around '/' and ':'.
enum class Last { Open, Comma, Item, Scale, SlashOrColon };

} // namespace format_detail

// Walks a format from its opening to its closing parenthesis and hands each item to
// `sink` in order. Blanks outside literals are ignored (also inside numbers), letters may
// be in either case, and only blanks may follow the closing parenthesis. Returns kFormatOk
// or the position of the first character that cannot stand where it is. The sink may be
// called for items before an error is found.
template <class Sink> constexpr std::size_t walkFormat(std::string_view text, Sink&& sink) {
  using format_detail::isDigit;
  using format_detail::Last;
  using format_detail::upper;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < n && text[i] == ' ')
      ++i;
  };
  // Reads an unsigned count that may have blanks between its digits; -1 when there is
  // none, -2 when it is larger than `limit`.
  auto readCount = [&](int limit = kMaxFormatCount) -> int {
    skipBlanks();
    if (i >= n || !isDigit(text[i]))
      return -1;
    int value = 0;
    while (i < n && (isDigit(text[i]) || text[i] == ' ')) {
      if (text[i] != ' ') {
        value = value * 10 + (text[i] - '0');
        if (value > limit)
          return -2;
      }
      ++i;
    }
    return value;
  };

  skipBlanks();
  if (i >= n || text[i] != '(')
    return i;
  ++i;
  int depth = 0; // groups open inside the outer parentheses
  Last last = Last::Open;
  for (;;) {
    skipBlanks();
    if (i >= n)
      return i;
    const std::size_t start = i;
    const char c = upper(text[i]);
    if (c == ',') {
      if (last == Last::Open || last == Last::Comma)
        return i;
      ++i;
      last = Last::Comma;
      continue;
    }
    if (c == ')') {
      ++i;
      if (depth == 0)
        break;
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
    if (last == Last::Item)
      return i; // two items without a comma between them

    if (c == '\'') {
      if (afterScale)
        return i;
      ++i;
      const std::size_t begin = i;
      for (;;) {
        if (i >= n)
          return start; // the literal never closes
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

    // A count, with a sign only before P, then a group or a descriptor letter.
    bool negative = false;
    bool sign = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      sign = true;
      ++i;
    }
    // A repeat count may be as large as a record; the count of nX and kP is a value.
    const int count = readCount(kMaxFormatRepeat);
    if (count == -2)
      return start;
    if (sign && count < 0)
      return i;
    skipBlanks();
    if (i >= n)
      return i;
    const char letter = upper(text[i]);
    if (letter == '(') {
      if (sign || count == 0 || afterScale)
        return i;
      ++i;
      ++depth;
      sink(FormatStep{FormatToken::GroupOpen, count < 0 ? 1 : count, 0, 0, start, i});
      last = Last::Open;
      continue;
    }
    const int found = format_detail::findDescriptor(letter);
    if (found < 0)
      return i;
    const format_detail::Descriptor* desc = &format_detail::kDescriptors[found];
    if (afterScale && !desc->mayFollowScale)
      return i;
    if (sign && !desc->countIsSigned)
      return i;
    FormatStep step{desc->token, 1, 0, 0, start, i};
    if (desc->countIsValue) {
      if (count < 0 || (count == 0 && !desc->countMayBeZero))
        return i;
      if (count > kMaxFormatCount)
        return start;
      step.width = negative ? -count : count;
    } else {
      if (count == 0)
        return start; // nothing is repeated 0 times
      step.repeat = count < 0 ? 1 : count;
    }
    ++i;
    if (desc->width != format_detail::Width::None) {
      const int width = readCount();
      if (width == -2 || width == 0)
        return i;
      if (width < 0 && desc->width == format_detail::Width::Required)
        return i;
      step.width = width < 0 ? 0 : width;
    }
    if (desc->hasDecimals) {
      skipBlanks();
      if (i >= n || text[i] != '.')
        return i;
      ++i;
      step.decimals = readCount();
      if (step.decimals < 0)
        return i;
    }
    step.end = i;
    sink(step);
    last = desc->token == FormatToken::Scale ? Last::Scale : Last::Item;
  }
  skipBlanks();
  return i == n ? kFormatOk : i;
}

// True when `text` is a parenthesised format made only of the items of the record
// notation (Iw, Fw.d, Ew.d, Gw.d, kP, Aw, A, nX, /, 'text', r(...), :).
constexpr bool isValidFormatText(std::string_view text) noexcept {
  return walkFormat(text, [](const FormatStep&) {}) == kFormatOk;
}

} // namespace keldran
