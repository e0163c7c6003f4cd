// The word reader: takes a keyword line or a free-format record apart word by word.
#include "util/words.hpp"

#include "util/format.hpp"
#include "util/numeric.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace keldran {

namespace {

// Numbers are converted from a field of this many columns, so a longer word cannot be one.
constexpr std::size_t kNumberField = 20;

// A tab separates words like a blank: decks written elsewhere often have them.
bool isSeparator(char c) {
  return c == ' ' || c == ',' || c == '\t';
}

// Changes only a to z and leaves every other byte alone, so the result depends on no locale and
// negative char values need no care.
char upperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Reached from readWord only when listUnit is not negative, and never returns. `word` is a view
// into `line`, so the line must stay unchanged until both are written.
[[noreturn]] void conversionError(Units& units, std::string& line, std::string_view word, int mode,
                                  int listUnit, int inUnit) {
  const char* typeText = mode == kWordReal ? "A REAL NUMBER" : "AN INTEGER";
  // Has to come before the first writeRecord, so that the lines written below count as the stop
  // message.
  units.beginStopMessage();
  int unit = listUnit;
  // A listing unit that is not open yet, or no longer, sends the message to the console.
  if (unit != kConsoleUnit && !units.isOpen(unit))
    unit = kConsoleUnit;
  if (inUnit <= 0)
    writeRecord(units, unit,
                "(1X/1X,'KEYBOARD INPUT : ERROR CONVERTING \"',A,'\" TO ',A,' IN LINE:'/1X,A)",
                word, typeText, line);
  else
    writeRecord(units, unit,
                "(1X/1X,'FILE UNIT',I4,' : ERROR CONVERTING \"',A,'\" TO ',A,' IN LINE:'/1X,A)",
                inUnit, word, typeText, line);
  writeRecord(units, unit, "(1X,A)", units.describe(inUnit));
  units.flush(unit);
  stopRun(kExitError);
}

} // namespace

// Blanks the last column, searches columns 1 to n - 1, then converts if the mode asks for it.
// Without a conversion intValue and realValue keep what the caller had in them.
void readWord(Units& units, std::string& line, std::int32_t& position, std::int32_t& wordStart,
              std::int32_t& wordEnd, int mode, std::int32_t& intValue, float& realValue,
              int listUnit, int inUnit) {
  const auto n = static_cast<std::int32_t>(line.size());
  if (n == 0) {
    // No columns at all: nothing to blank and no word; numbers read as a blank field.
    wordStart = wordEnd = 0;
    if (mode == kWordInteger)
      intValue = 0;
    if (mode == kWordReal)
      realValue = 0.0f;
    return;
  }
  // The last column is blanked for good: it is where a caller finds the error mark.
  line[static_cast<std::size_t>(n - 1)] = ' ';
  wordStart = wordEnd = n;
  const std::int32_t m = n - 1;
  auto at = [&line](std::int32_t column) { return line[static_cast<std::size_t>(column - 1)]; };

  bool found = false;
  // A position outside the searched columns finds no word and is left as it is.
  if (position >= 1 && position <= m) {
    std::int32_t i = position;
    // A whole run of separators is skipped, so "1,,2" holds two words and no empty one between
    // them.
    while (i <= m && isSeparator(at(i)))
      ++i;
    if (i > m) {
      // Only separators were left; from here on WordCursor::atEnd() is true.
      position = n;
    } else {
      std::int32_t start = i;
      std::int32_t j = i;
      if (at(i) == '\'') {
        // A quoted word may hold blanks and commas. It ends before the next quote, or at column m
        // if there is none.
        start = i + 1;
        j = start;
        while (j <= m && at(j) != '\'')
          ++j;
      } else {
        while (j <= m && !isSeparator(at(j)))
          ++j;
      }
      // Steps over the closing quote or separator. In the five-column buffer "x 12 " the first
      // word is 1..1 and leaves position 3; the second is 3..4 and leaves 6, past the end.
      position = j + 1;
      // An empty pair of quotes fails this test: it reports no word, though position has moved
      // past it.
      if (j - 1 >= start) {
        wordStart = start;
        wordEnd = j - 1;
        found = true;
        if (mode == kWordUpper)
          for (std::int32_t k = wordStart; k <= wordEnd; ++k)
            line[static_cast<std::size_t>(k - 1)] = upperCase(at(k));
      }
    }
  }
  if (mode != kWordInteger && mode != kWordReal)
    return;

  // Without a word the field is the blank of the last column, which reads as 0.
  const std::string_view word =
      found ? std::string_view(line).substr(static_cast<std::size_t>(wordStart - 1),
                                            static_cast<std::size_t>(wordEnd - wordStart + 1))
            : std::string_view(" ");
  bool converted = false;
  // The word is set against the right edge, so "12" becomes 18 blanks and the digits. A word of 21
  // characters counts as a failed conversion without being parsed.
  if (word.size() <= kNumberField) {
    char field[kNumberField];
    const std::size_t pad = kNumberField - word.size();
    for (std::size_t k = 0; k < pad; ++k)
      field[k] = ' ';
    for (std::size_t k = 0; k < word.size(); ++k)
      field[pad + k] = word[k];
    const std::string_view text(field, kNumberField);
    converted = mode == kWordInteger ? parseIntegerField(text, intValue)
                                     : parseRealField(text, 0, 0, realValue);
  }
  if (converted)
    return;
  if (listUnit < 0) {
    intValue = 0;
    realValue = 0.0f;
    // The mark cannot be confused with text, because this column was blanked on entry and no word
    // reaches it.
    line[static_cast<std::size_t>(n - 1)] = 'E';
    return;
  }
  conversionError(units, line, word, mode, listUnit, inUnit);
}

std::string lineBuffer(std::string_view text, std::size_t columns) {
  std::string buffer(text);
  // An 80-character text gets 81 columns, a 10-character one 80 with the default width.
  buffer.resize(std::max(columns, text.size() + 1), ' ');
  return buffer;
}

// line_ is declared before textLength_ and so is filled first; the limit is taken from it because
// `buffer` has been moved from by then.
WordCursor::WordCursor(Units& units, std::string buffer, int inUnit, int messageUnit,
                       std::size_t textLength)
    : units_(&units), line_(std::move(buffer)), inUnit_(inUnit), messageUnit_(messageUnit),
      textLength_(std::min(textLength, line_.size())) {}

WordCursor::WordCursor(Units& units, std::string buffer, int inUnit, int messageUnit)
    : units_(&units), line_(std::move(buffer)), inUnit_(inUnit), messageUnit_(messageUnit),
      textLength_(line_.size()) {}

void WordCursor::next(int mode, int messageUnit) {
  readWord(*units_, line_, position_, start_, end_, mode, integer_, real_, messageUnit, inUnit_);
}

std::string WordCursor::word() {
  next(kWordOnly, messageUnit_);
  return std::string(lastWord());
}

std::string WordCursor::upperWord() {
  next(kWordUpper, messageUnit_);
  return std::string(lastWord());
}

std::int32_t WordCursor::integer() {
  next(kWordInteger, messageUnit_);
  return integer_;
}

float WordCursor::real() {
  next(kWordReal, messageUnit_);
  return real_;
}

// The negative unit makes readWord return on failure. The word's bounds stay set, so lastWord()
// still gives the text that did not convert.
bool WordCursor::tryInteger(std::int32_t& value) {
  next(kWordInteger, -1);
  value = integer_;
  const bool converted = line_.empty() || line_.back() != 'E';
  if (!line_.empty())
    line_.back() = ' '; // the reader's mark of a failed conversion
  return converted;
}

bool WordCursor::tryReal(float& value) {
  next(kWordReal, -1);
  value = real_;
  const bool converted = line_.empty() || line_.back() != 'E';
  if (!line_.empty())
    line_.back() = ' ';
  return converted;
}

// The view points into line_, so it holds only while the cursor's line is neither replaced nor
// destroyed; word() and upperWord() return copies.
std::string_view WordCursor::lastWord() const {
  return wordText(line_, start_, end_);
}

} // namespace keldran
