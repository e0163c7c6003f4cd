// The word reader: word positions, upper-casing in place, number conversion and its messages.
#include "tests/support/testing.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"
#include "util/words.hpp"

namespace keldran {
namespace {

using testing::readFile;
using testing::TempDir;

// A caller's 80-column buffer holding `text`.
std::string buffer80(const std::string& text) {
  std::string line = text;
  line.resize(80, ' ');
  return line;
}

struct Word {
  std::int32_t start = -1;
  std::int32_t end = -1;
  std::int32_t integer = -7;
  float real = -7.0f;
};

Word next(Units& units, std::string& line, std::int32_t& position, int mode, int listUnit = -1,
          int inUnit = 0) {
  Word w;
  readWord(units, line, position, w.start, w.end, mode, w.integer, w.real, listUnit, inUnit);
  return w;
}

TEST(ReadWord, TakesTheWordsOfALineInTurn) {
  Units units;
  std::string line = buffer80("  12, 3.5 'two words' x");
  std::int32_t position = 1;

  Word w = next(units, line, position, kWordInteger);
  EXPECT_EQ(w.start, 3);
  EXPECT_EQ(w.end, 4);
  EXPECT_EQ(w.integer, 12);
  EXPECT_EQ(position, 6); // past the comma that ended the word

  w = next(units, line, position, kWordReal);
  EXPECT_EQ(wordText(line, w.start, w.end), "3.5");
  EXPECT_EQ(w.real, 3.5f);
  EXPECT_EQ(w.integer, -7); // only the result of the mode is set

  w = next(units, line, position, kWordOnly);
  EXPECT_EQ(wordText(line, w.start, w.end), "two words");
  EXPECT_EQ(w.start, 12);
  EXPECT_EQ(position, 22); // past the closing quote

  w = next(units, line, position, kWordOnly);
  EXPECT_EQ(wordText(line, w.start, w.end), "x");
  EXPECT_EQ(w.start, 23);

  w = next(units, line, position, kWordInteger);
  EXPECT_EQ(w.start, 80);
  EXPECT_EQ(w.end, 80);
  EXPECT_EQ(w.integer, 0);
  EXPECT_EQ(position, 80);
  EXPECT_EQ(wordText(line, w.start, w.end), "");

  // Position n is past the last column that can hold a word: it stays where it is.
  w = next(units, line, position, kWordReal);
  EXPECT_EQ(w.start, 80);
  EXPECT_EQ(w.real, 0.0f);
  EXPECT_EQ(position, 80);
}

TEST(ReadWord, TheLastColumnNeverBelongsToAWord) {
  Units units;
  std::string line = "ABCDEFGH";
  std::int32_t position = 1;
  Word w = next(units, line, position, kWordOnly);
  EXPECT_EQ(w.start, 1);
  EXPECT_EQ(w.end, 7);
  EXPECT_EQ(line, "ABCDEFG "); // the blank stays in the caller's line
  EXPECT_EQ(position, 9);

  std::string digits = "123456789";
  position = 1;
  w = next(units, digits, position, kWordInteger);
  EXPECT_EQ(w.integer, 12345678);
}

TEST(ReadWord, SeparatorsQuotesAndPositions) {
  const struct {
    const char* text;
    std::int32_t position;
    const char* word; // nullptr: no word
    std::int32_t positionAfter;
  } cases[] = {
      {",, ,\tALPHA", 1, "ALPHA", 12}, // runs of separators give no empty words; tab is a blank
      {"ab'c d", 1, "ab'c", 6},        // a quote inside an unquoted word is ordinary
      {"'a, b' c", 1, "a, b", 7},      // a quoted word holds blanks and commas
      {"'' x", 1, nullptr, 3},         // two quotes: an empty word, position past them
      {"WORD", 0, nullptr, 0},         // a position before the line: no word, unchanged
      {"WORD", 3, "RD", 6},            // the search starts at the position given
      {"", 1, nullptr, 80},            // a blank line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Units units;
    std::string line = buffer80(c.text);
    std::int32_t position = c.position;
    const Word w = next(units, line, position, kWordOnly);
    if (c.word == nullptr) {
      EXPECT_EQ(w.start, 80);
      EXPECT_EQ(w.end, 80);
    } else {
      EXPECT_EQ(wordText(line, w.start, w.end), c.word);
    }
    EXPECT_EQ(position, c.positionAfter);
  }
}

TEST(ReadWord, AnUnclosedQuoteRunsToTheColumnBeforeTheLast) {
  Units units;
  std::string line = buffer80("  'open");
  std::int32_t position = 1;
  const Word w = next(units, line, position, kWordOnly);
  EXPECT_EQ(w.start, 4);
  EXPECT_EQ(w.end, 79);
  EXPECT_EQ(position, 81);
}

TEST(ReadWord, UpperCaseModeChangesTheCallersLine) {
  Units units;
  std::string line = buffer80("data(binary) 31 Heads.Bin direct");
  std::int32_t position = 1;
  Word w = next(units, line, position, kWordUpper);
  EXPECT_EQ(wordText(line, w.start, w.end), "DATA(BINARY)");
  next(units, line, position, kWordInteger);
  w = next(units, line, position, kWordOnly);
  EXPECT_EQ(wordText(line, w.start, w.end), "Heads.Bin"); // names keep their case
  next(units, line, position, kWordUpper);
  // A later reader of the same columns sees the upper-cased words.
  EXPECT_EQ(line.substr(0, 32), "DATA(BINARY) 31 Heads.Bin DIRECT");
}

TEST(ReadWord, NumbersConvertAsTwentyColumnFields) {
  const struct {
    const char* text;
    int mode;
    std::int32_t integer;
    float real;
  } cases[] = {
      {"-17", kWordInteger, -17, 0.0f},
      {"+5", kWordInteger, 5, 0.0f},
      {"00000000000000000012", kWordInteger, 12, 0.0f}, // exactly 20 columns
      {"25", kWordReal, 0, 25.0f},                      // no point: F20.0 keeps all digits
      {"1.5E3", kWordReal, 0, 1500.0f},
      {"-2.5d-1", kWordReal, 0, -0.25f},
      {"'1 2'", kWordInteger, 12, 0.0f}, // blanks inside the field are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Units units;
    std::string line = buffer80(c.text);
    std::int32_t position = 1;
    const Word w = next(units, line, position, c.mode, 0);
    if (c.mode == kWordInteger) {
      EXPECT_EQ(w.integer, c.integer);
    } else {
      EXPECT_EQ(w.real, c.real);
    }
    EXPECT_EQ(line[79], ' ');
  }
}

TEST(ReadWord, ANegativeListingUnitMarksTheLineInsteadOfStopping) {
  const struct {
    const char* text;
    int mode;
  } cases[] = {
      {"12X", kWordInteger},
      {"3.5", kWordInteger},                   // an integer item takes no point
      {"000000000000000000012", kWordInteger}, // 21 columns, though a valid number
      {"1.0.0", kWordReal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Units units;
    std::string line = buffer80(c.text);
    std::int32_t position = 1;
    const Word w = next(units, line, position, c.mode, -1);
    EXPECT_EQ(w.integer, 0);
    EXPECT_EQ(w.real, 0.0f);
    EXPECT_EQ(line[79], 'E');
  }
}

// The message names the input (a file unit or the keyboard), the word, the kind of number
// and the whole line; our last line says which file and line it was.
TEST(ReadWord, AConversionErrorWritesTheMessageAndStops) {
  TempDir dir;
  testing::writeFile(dir.file("bas.dat"), "HEADING\n");
  const std::string line21 = "000000000000000000012";
  const std::string path = dir.file("bas.dat");
  const struct {
    std::string text;
    int mode;
    int inUnit;
    std::vector<std::string> message;
  } cases[] = {
      {"  4 12X",
       kWordInteger,
       5,
       {" ", " FILE UNIT   5 : ERROR CONVERTING \"12X\" TO AN INTEGER IN LINE:",
        " " + buffer80("  4 12X"), " FILE " + path + " (UNIT 5), LINE 1"}},
      {line21,
       kWordInteger,
       5,
       {" ", " FILE UNIT   5 : ERROR CONVERTING \"" + line21 + "\" TO AN INTEGER IN LINE:",
        " " + buffer80(line21), " FILE " + path + " (UNIT 5), LINE 1"}},
      {"TOP",
       kWordReal,
       0,
       {" ", " KEYBOARD INPUT : ERROR CONVERTING \"TOP\" TO A REAL NUMBER IN LINE:",
        " " + buffer80("TOP"), " KEYBOARD INPUT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Units units;
    units.open(5, path);
    std::string ignored;
    units.readLine(5, ignored);
    units.openReplace(6, dir.file("list.txt"));
    std::string line = buffer80(c.text);
    std::int32_t position = 1;
    if (c.text.rfind("  4", 0) == 0)
      next(units, line, position, kWordInteger, 6, c.inUnit);
    int status = -1;
    try {
      next(units, line, position, c.mode, 6, c.inUnit);
    } catch (const Stop& stop) {
      status = stop.status;
    }
    EXPECT_EQ(status, 1);
    units.flush(6);
    EXPECT_EQ(testing::splitLines(readFile(dir.file("list.txt"))), c.message);
  }
}

TEST(ReadWord, ListingUnitZeroWritesTheMessageOnTheConsole) {
  Units units;
  std::string line = buffer80("X1");
  std::int32_t position = 1;
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(next(units, line, position, kWordInteger, 0, 0), Stop);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            " \n KEYBOARD INPUT : ERROR CONVERTING \"X1\" TO AN INTEGER IN LINE:\n " + line +
                "\n KEYBOARD INPUT\n");
}

// Arbitrary text never makes the reader leave the line or loop: every word lies inside
// columns 1..n-1 and each call moves the position on.
TEST(ReadWord, ArbitraryLinesStayInsideTheLine) {
  const char alphabet[] = " ,'\t1.-+eEdDx*/";
  std::uint32_t seed = 7;
  for (int trial = 0; trial < 5000; ++trial) {
    Units units;
    seed = seed * 1664525u + 1013904223u;
    std::string line(1 + seed % 30, ' ');
    for (char& c : line) {
      seed = seed * 1664525u + 1013904223u;
      c = alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    const auto n = static_cast<std::int32_t>(line.size());
    std::int32_t position = 1;
    for (int call = 0; call <= n; ++call) {
      const std::int32_t before = position;
      const Word w = next(units, line, position, call % 4, -1);
      ASSERT_EQ(line.size(), static_cast<std::size_t>(n));
      if (w.start == n) {
        ASSERT_EQ(w.end, n);
        break;
      }
      ASSERT_GE(w.start, 1);
      ASSERT_LE(w.start, w.end);
      ASSERT_LE(w.end, n - 1);
      ASSERT_GT(position, before);
    }
  }
}

} // namespace
} // namespace keldran
