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

// The buffer a whole input line is read into for the word reader: the text, at least
// `columns` wide and always one column longer than the text, because the word reader blanks
// the last column.
std::string lineBuffer(std::string_view text, std::size_t columns = 80);

// One line taken apart word by word with the word reader. The cursor keeps the line as the
// reader leaves it (a word read in upper case stays so, as a later message shows it) and
// knows where the line came from, so a word that does not convert stops the run with the
// reader's message naming the file and the line.
class WordCursor {
public:
  // `buffer` is the line as the reader sees it (see lineBuffer; its last column never holds a
  // word); `textLength` the length of the text read. Messages go to `messageUnit` (0: the
  // console) and name `inUnit` (0 or less: the keyboard).
  WordCursor(Units& units, std::string buffer, int inUnit, int messageUnit, std::size_t textLength);
  // As above for a buffer that is the whole text.
  WordCursor(Units& units, std::string buffer, int inUnit, int messageUnit);

  // The next word as it stands; empty when no word is left.
  std::string word();
  // The next word in upper case; the line keeps the upper case.
  std::string upperWord();
  // The next word as an integer or a real; a blank or missing word is 0. A word that does
  // not convert writes the reader's message and stops the run (status 1).
  std::int32_t integer();
  float real();
  // As integer() and real(), but a word that does not convert gives false and the value 0
  // without a message, so that the caller can name the entry in a message of its own.
  bool tryInteger(std::int32_t& value);
  bool tryReal(float& value);

  // The text of the word read last (empty when there was none).
  std::string_view lastWord() const;
  // True when no word can follow: the search has reached the last column.
  bool atEnd() const { return position_ >= static_cast<std::int32_t>(line_.size()); }
  // Where the next search starts (1-based); a caller may move it to a column.
  std::int32_t position() const { return position_; }
  void moveTo(std::int32_t position) { position_ = position; }
  // The line as the reader has left it, and its text without the column the reader adds.
  const std::string& line() const { return line_; }
  std::string_view text() const { return std::string_view(line_).substr(0, textLength_); }
  int inUnit() const { return inUnit_; }

private:
  void next(int mode, int messageUnit);
  Units* units_; // a pointer, so that a cursor can be assigned a new line

  std::string line_;
  int inUnit_;
  int messageUnit_;
  std::size_t textLength_;
  std::int32_t position_ = 1;
  std::int32_t start_ = 0;
  std::int32_t end_ = 0;
  std::int32_t integer_ = 0;
  float real_ = 0.0f;
};

} // namespace keldran
