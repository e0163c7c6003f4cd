// Free-form input: separators, repeat counts, empty values, slashes, quotes and errors.
#include "tests/support/testing.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace keldran {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Opens `text` as the formatted file on unit 11 and the listing on unit 6.
struct FreeFile {
  TempDir dir;
  Units units;
  explicit FreeFile(const std::string& text) {
    writeFile(dir.file("in.dat"), text);
    units.open(11, dir.file("in.dat"));
    units.openReplace(6, dir.file("list.txt"));
    units.setMessageUnit(6);
  }
  std::string listing() {
    units.flush(6);
    return readFile(dir.file("list.txt"));
  }
  std::string nextLine() {
    std::string line;
    return units.readLine(11, line) ? line : "<end>";
  }
};

TEST(FreeForm, SeparatorsAndLinesBetweenValues) {
  // Blanks, tabs, commas with blanks around them and line ends all separate values; a read
  // goes on over lines and drops what is left of its last line.
  FreeFile f("  1,2 ,  3\t4\r\n\n5 ,\n 6.5 7 8\nnext\n");
  std::int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
  float x = 0.0f, y = 0.0f;
  ASSERT_TRUE(tryReadFree(f.units, 11, a, b, c, d, e, x, y).ok());
  EXPECT_EQ(std::vector<std::int32_t>({a, b, c, d, e}), std::vector<std::int32_t>({1, 2, 3, 4, 5}));
  EXPECT_EQ(x, 6.5f);
  EXPECT_EQ(y, 7.0f);
  EXPECT_EQ(f.nextLine(), "next"); // the 8 was discarded
}

TEST(FreeForm, RepeatCountsAndEmptyValuesLeaveOrFillItems) {
  const struct {
    const char* line;
    std::vector<float> expected; // five items that start as 9
  } cases[] = {
      {"3*2.5 1 2", {2.5f, 2.5f, 2.5f, 1, 2}},
      {"1 2* 4 5", {1, 9, 9, 4, 5}},    // r* leaves r items unchanged
      {"1,,3,,5", {1, 9, 3, 9, 5}},     // an empty value between commas
      {"1, ,3 , , 5", {1, 9, 3, 9, 5}}, // blanks around the commas change nothing
      {",2 3 4 5", {9, 2, 3, 4, 5}},    // a comma first: the first item is empty
      {"1 2 / 7 7", {1, 2, 9, 9, 9}},   // a slash ends the read
      {"1 2/", {1, 2, 9, 9, 9}},
      {"10*1", {1, 1, 1, 1, 1}}, // a repeat past the last item fills what is left
      {"2*,3", {9, 9, 3, 9, 9}}, // the comma after r* only separates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<float> v(5, 9.0f);
    const InItem items[] = {inItem(std::span<float>(v))};
    const ReadResult r = parseFreeItems(c.line, items);
    // Every line but the last reaches all five items (an empty value counts) or a slash.
    EXPECT_EQ(r.status, std::string(c.line) == "2*,3" ? ReadStatus::EndOfFile : ReadStatus::Ok);
    EXPECT_EQ(v, c.expected);
  }
}

TEST(FreeForm, EmptyValuesAcrossALineEnd) {
  // A comma that ends a line and one that starts the next enclose an empty value; a comma
  // at the end of a line alone does not.
  FreeFile f("1,\n,3 4\n5,\n6\n");
  std::int32_t a = 0, b = 7, c = 0, d = 0, e = 0, g = 0;
  readFree(f.units, 11, a, b, c, d);
  EXPECT_EQ(std::vector<std::int32_t>({a, b, c, d}), std::vector<std::int32_t>({1, 7, 3, 4}));
  readFree(f.units, 11, e, g);
  EXPECT_EQ(e, 5);
  EXPECT_EQ(g, 6);
}

TEST(FreeForm, QuotedTextsAndTextItems) {
  std::string title(12, '?');
  std::string word(3, '?');
  std::string any;
  std::int32_t n = 0;
  const InItem items[] = {inItem(title), inItem(word), inItem(any), inItem(n)};
  ASSERT_TRUE(parseFreeItems("'It''s, a test' LONGWORD 'x y' 4", items).ok());
  EXPECT_EQ(title, "It's, a test"); // commas and blanks kept, two quotes stand for one
  EXPECT_EQ(word, "LON");           // the first characters that fit
  EXPECT_EQ(any, "x y");
  EXPECT_EQ(n, 4);

  std::string pad(6, '?');
  const InItem padItems[] = {inItem(pad)};
  ASSERT_TRUE(parseFreeItems("ab", padItems).ok());
  EXPECT_EQ(pad, "ab    ");
  std::string a(1, '?'), b(1, '?');
  const InItem repeated[] = {inItem(a), inItem(b)};
  ASSERT_TRUE(parseFreeItems("2*'Q'", repeated).ok());
  EXPECT_EQ(a + b, "QQ");
}

TEST(FreeForm, IntegerItemsTakeOnlyIntegersAndRealItemsAnyFForm) {
  const struct {
    const char* value;
    bool integerOk;
    std::int32_t integer;
    bool realOk;
    double real;
  } cases[] = {
      {"42", true, 42, true, 42.0},
      {"-7", true, -7, true, -7.0},
      {"+3", true, 3, true, 3.0},
      {"2.5", false, 0, true, 2.5},
      {"1E3", false, 0, true, 1000.0},
      {"1.5D-2", false, 0, true, 0.015},
      {"2.5+1", false, 0, true, 25.0}, // a bare signed exponent
      {".5", false, 0, true, 0.5},
      {"5.", false, 0, true, 5.0},
      {"12X", false, 0, false, 0},
      {"2147483648", false, 0, true, 2147483648.0}, // outside 32 bits
      {"-2147483648", true, -2147483647 - 1, true, -2147483648.0},
      {"+", false, 0, false, 0},
      {"'1'", false, 0, false, 0}, // a quoted text is no number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::int32_t i = 0;
    double d = 0.0;
    const InItem intItems[] = {inItem(i)};
    const InItem realItems[] = {inItem(d)};
    const ReadResult ri = parseFreeItems(c.value, intItems);
    const ReadResult rd = parseFreeItems(c.value, realItems);
    EXPECT_EQ(ri.ok(), c.integerOk);
    EXPECT_EQ(rd.ok(), c.realOk);
    if (c.integerOk) {
      EXPECT_EQ(i, c.integer);
    } else {
      EXPECT_EQ(ri.badField, c.value);
    }
    if (c.realOk) {
      EXPECT_EQ(d, c.real);
    }
  }
}

TEST(FreeForm, ArraysTakeValuesOverManyLines) {
  std::string text = "7\n";
  for (int k = 0; k < 10; ++k)
    text += std::to_string(k) + ".5 1 2 3 4\n";
  FreeFile f(text + "99\n");
  std::int32_t count = 0;
  std::vector<double> none;
  std::vector<float> a(50, 0.0f);
  readFree(f.units, 11, count, std::span<double>(none), std::span<float>(a));
  EXPECT_EQ(count, 7);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(a[static_cast<std::size_t>(5 * k)], static_cast<float>(k) + 0.5f) << k;
    EXPECT_EQ(a[static_cast<std::size_t>(5 * k + 4)], 4.0f) << k;
  }
  EXPECT_EQ(f.nextLine(), "99");
}

TEST(FreeForm, EndOfFileAndBadValuesAreReportedOrStop) {
  {
    FreeFile f("1 2\n3\n");
    std::int32_t v[5] = {};
    const ReadResult r = tryReadFree(f.units, 11, v[0], v[1], v[2], v[3], v[4]);
    EXPECT_EQ(r.status, ReadStatus::EndOfFile);
    EXPECT_EQ(v[2], 3);
  }
  const struct {
    const char* text;
    const char* message;
    const char* where;
  } cases[] = {
      {"1 2\n3\n", " END OF FILE IN FREE-FORMAT INPUT: 3 OF 4 VALUES WERE READ", "LINE 2"},
      {"\n1 2 3.5 4\n", " ERROR CONVERTING \"3.5\" TO AN INTEGER IN FREE-FORMAT INPUT", "LINE 2"},
      {"1 2 3 0*4\n", " ERROR CONVERTING \"0*4\" TO AN INTEGER IN FREE-FORMAT INPUT", "LINE 1"},
      {"1,2,'3',4\n", " ERROR CONVERTING \"'3'\" TO AN INTEGER IN FREE-FORMAT INPUT", "LINE 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FreeFile f(c.text);
    std::int32_t v[4] = {};
    int status = -1;
    try {
      readFree(f.units, 11, v[0], v[1], v[2], v[3]);
    } catch (const Stop& stop) {
      status = stop.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(f.listing(), std::string(c.message) + "\n FILE " + f.dir.file("in.dat") +
                               " (UNIT 11), " + c.where + "\n");
  }
}

// Arbitrary text never writes past the items or reads past the line.
TEST(FreeForm, ArbitraryLinesStayInsideTheItems) {
  const char alphabet[] = " ,'\t19.-+eEdD*/x";
  std::uint32_t seed = 11;
  for (int trial = 0; trial < 5000; ++trial) {
    seed = seed * 1664525u + 1013904223u;
    std::string line(seed % 40, ' ');
    for (char& c : line) {
      seed = seed * 1664525u + 1013904223u;
      c = alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    std::vector<float> reals(3, 0.0f);
    std::vector<std::int32_t> ints(2, 0);
    std::string text(4, ' ');
    std::int32_t one = 0;
    const InItem items[] = {inItem(std::span<float>(reals)), inItem(text), inItem(one),
                            inItem(std::span<std::int32_t>(ints))};
    const ReadResult r = parseFreeItems(line, items);
    ASSERT_EQ(text.size(), 4u) << line;
    if (r.status == ReadStatus::BadValue) {
      ASSERT_NE(line.find(r.badField), std::string::npos) << line;
    }
  }
}

// Array items take plain numbers on a quicker road than single items; on lines of numbers,
// repeat counts, empty values, slashes and bad values both must read the same values and
// stop in the same way.
TEST(FreeForm, ArrayItemsReadWhatSingleItemsRead) {
  const char* const words[] = {
      "12",  "-3",  "+4.5", "1.5E3", "2.5d-2",     "007",
      "3*7", "2*",  ",",    " , ",   "/",          "1.2.3",
      "4x",  "'5'", "1e99", "-0.0",  "9999999999", "123456789012345678901"};
  std::uint32_t seed = 27;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    std::string line;
    for (std::uint32_t k = next() % 9; k > 0; --k)
      line += std::string(words[next() % std::size(words)]) + (next() % 3 == 0 ? "," : " ");
    SCOPED_TRACE(line);
    std::vector<float> array(4, 9.0f);
    float a = 9.0f, b = 9.0f, c = 9.0f, d = 9.0f;
    const InItem asArray[] = {inItem(std::span<float>(array))};
    const InItem asSingles[] = {inItem(a), inItem(b), inItem(c), inItem(d)};
    const ReadResult ra = parseFreeItems(line, asArray);
    const ReadResult rs = parseFreeItems(line, asSingles);
    EXPECT_EQ(ra.status, rs.status);
    EXPECT_EQ(ra.badField, rs.badField);
    EXPECT_EQ(array, std::vector<float>({a, b, c, d}));
    std::vector<std::int32_t> ints(4, 9);
    std::int32_t i = 9, j = 9, k = 9, l = 9;
    const InItem intArray[] = {inItem(std::span<std::int32_t>(ints))};
    const InItem intSingles[] = {inItem(i), inItem(j), inItem(k), inItem(l)};
    const ReadResult ia = parseFreeItems(line, intArray);
    const ReadResult is = parseFreeItems(line, intSingles);
    EXPECT_EQ(ia.status, is.status);
    EXPECT_EQ(ia.badField, is.badField);
    EXPECT_EQ(ints, std::vector<std::int32_t>({i, j, k, l}));
  }
}

} // namespace
} // namespace keldran
