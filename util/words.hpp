// The word reader: takes a keyword line or a free-format record apart word by word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keldran {

class Units;

enum WordMode : int { kWordOnly = 0, kWordUpper = 1, kWordInteger = 2, kWordReal = 3 };

// Finds the next word of `line` from `position` (1-based, advanced past the word) and sets
// `wordStart`..`wordEnd` (1-based, inclusive; both = line length when there is no word).
// The last column of the line is blanked first and never belongs to a word; callers that
// read whole lines pass a buffer one column longer than the text. Mode 1 upper-cases the
// word in the caller's line; modes 2 and 3 convert it (I20 / F20.0 of a right-justified
// 20-column field). A conversion error writes the message to `listUnit` (0 the console)
// naming `inUnit` (0 or less: the keyboard) and stops; with a negative `listUnit` both
// results are 0, the last column of the line becomes 'E', and it returns.
void readWord(Units& units, std::string& line, std::int32_t& position, std::int32_t& wordStart,
              std::int32_t& wordEnd, int mode, std::int32_t& intValue, float& realValue,
              int listUnit, int inUnit);

// The text of the word that readWord found (empty when there was none).
inline std::string_view wordText(const std::string& line, std::int32_t wordStart,
                                 std::int32_t wordEnd) {
  if (wordStart >= wordEnd && wordStart == static_cast<std::int32_t>(line.size()))
    return {};
  return std::string_view(line).substr(static_cast<std::size_t>(wordStart - 1),
                                       static_cast<std::size_t>(wordEnd - wordStart + 1));
}

} // namespace keldran
