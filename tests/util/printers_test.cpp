// Array printers and saves: listing layouts derived by hand from their formats, and the bytes
// and lines of saved arrays.
#include "tests/support/testing.hpp"
#include "util/printers.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <functional>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

constexpr int kList = 6;
constexpr const char* kHead = "            HEAD";

class ArrayPrinter : public ::testing::Test {
protected:
  void SetUp() override {
    units.openReplace(kList, dir.file("list.txt"));
    units.setMessageUnit(kList);
  }
  std::vector<std::string> listing() {
    units.flush(kList);
    return splitLines(readFile(dir.file("list.txt")));
  }
  TempDir dir;
  Units units;
};

// `lead` blanks, then `n` dashes.
std::string dashes(std::size_t lead, std::size_t n) {
  std::string line(lead, ' ');
  line.append(n, '-');
  return line;
}

// Two rows of 25 columns; the value of row i, column j is 100 i + j.
std::vector<float> layer25() {
  std::vector<float> v;
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 25; ++j)
      v.push_back(static_cast<float>(100 * i + j));
  return v;
}

const char* const kTitleLayer1 =
    "              HEAD IN LAYER  1 AT END OF TIME STEP  2 IN STRESS PERIOD  3";
// Code 3 header: 3 leading columns, width 8, 15 numbers a line.
const char* const kHeader1To15 =
    "           1       2       3       4       5       6       7       8       9      10      11      12      13      14      15";
const char* const kHeader16To25 =
    "          16      17      18      19      20      21      22      23      24      25";
// Rows under (1X,I3,1X,15(1X,F7.1)); the continuation lines start with 5X.
const char* const kRow1Cols1To15 =
    "   1    101.0   102.0   103.0   104.0   105.0   106.0   107.0   108.0   109.0   110.0   111.0   112.0   113.0   114.0   115.0";
const char* const kRow2Cols1To15 =
    "   2    201.0   202.0   203.0   204.0   205.0   206.0   207.0   208.0   209.0   210.0   211.0   212.0   213.0   214.0   215.0";
// A line of fewer values than the group holds ends with its last value: the group's 1X
// before the F7.1 that has no value left writes nothing.
const char* const kRow1Continued =
    "        116.0   117.0   118.0   119.0   120.0   121.0   122.0   123.0   124.0   125.0";
const char* const kRow2Continued =
    "        216.0   217.0   218.0   219.0   220.0   221.0   222.0   223.0   224.0   225.0";
const char* const kRow1Cols16To25 =
    "   1    116.0   117.0   118.0   119.0   120.0   121.0   122.0   123.0   124.0   125.0";
const char* const kRow2Cols16To25 =
    "   2    216.0   217.0   218.0   219.0   220.0   221.0   222.0   223.0   224.0   225.0";

TEST_F(ArrayPrinter, WrappedLayerOf25ColumnsWithCode3) {
  printArrayWrapped(units, layer25(), kHead, 2, 3, 25, 2, 1, 3, kList);
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "1",
                           kTitleLayer1,
                           dashes(2, 71),
                           " ",
                           kHeader1To15,
                           kHeader16To25,
                           dashes(1, 123), // min(3 + 15*8, 130)
                           kRow1Cols1To15,
                           kRow1Continued,
                           kRow2Cols1To15,
                           kRow2Continued,
                       }));
}

TEST_F(ArrayPrinter, StripsOf25ColumnsWithCode3) {
  printArrayStrips(units, layer25(), kHead, 2, 3, 25, 2, 1, 3, kList);
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "1",
                           kTitleLayer1,
                           dashes(2, 71),
                           " ",
                           kHeader1To15,
                           dashes(1, 123),
                           kRow1Cols1To15,
                           kRow2Cols1To15,
                           "1",
                           kTitleLayer1,
                           dashes(2, 71),
                           " ",
                           kHeader16To25,
                           dashes(1, 83), // 3 + 10*8
                           kRow1Cols16To25,
                           kRow2Cols16To25,
                       }));
}

TEST_F(ArrayPrinter, StripsWithCode12HaveNoLeadingColumns) {
  std::vector<float> row;
  for (int j = 1; j <= 12; ++j)
    row.push_back(static_cast<float>(j));
  printArrayStrips(units, row, kHead, 1, 1, 12, 1, 2, 12, kList);
  // G11.4 under 1P: 1.0 is F7.3 and four blanks, 10.0 F7.2 and four blanks.
  auto g = [](int v) {
    std::string field("  ");
    field += std::to_string(v);
    field += v < 10 ? ".000    " : ".00    ";
    return field;
  };
  std::string first = "   1  ";
  first += g(1);
  for (int j = 2; j <= 10; ++j)
    first.append(" ").append(g(j));
  std::string second = "   1  ";
  second.append(g(11)).append(" ").append(g(12));
  const std::string title =
      "              HEAD IN LAYER  2 AT END OF TIME STEP  1 IN STRESS PERIOD  1";
  EXPECT_EQ(
      listing(),
      (std::vector<std::string>{
          "1",
          title,
          dashes(2, 71),
          " ",
          "            1           2           3           4           5           6           7           8           9          10",
          dashes(1, 120),
          first,
          "1",
          title,
          dashes(2, 71),
          " ",
          "           11          12",
          dashes(1, 24),
          second,
      }));
}

TEST_F(ArrayPrinter, CrossSectionTitle) {
  printArrayWrapped(units, std::vector<float>{1.0f}, kHead, 2, 3, 1, 1, -1, 3, kList);
  const std::vector<std::string> lines = listing();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 3),
      (std::vector<std::string>{
          "1", "              HEAD FOR CROSS SECTION AT END OF TIME STEP  2 IN STRESS PERIOD  3",
          dashes(2, 77)}));
}

TEST_F(ArrayPrinter, OneRowUnderCodes1_2_7And12) {
  // 2.25, -37.8 and 4567 under each value item:
  //   G10.3 (1P): F6.2+4X, F6.1+4X, and E10.3 with one digit before the point (4567 >= 10^3);
  //   G13.6 (1P): F9.5+4X, F9.4+4X, F9.2+4X;
  //   F5.0: "   2.", " -38.", "4567.";
  //   G11.4 (1P): F7.3+4X, F7.2+4X, F7.0+4X (4567 < 10^4);
  // each row line ends with its last value (the 1X of the group's next, unfilled, repetition
  // writes nothing).
  const std::vector<float> row{2.25f, -37.8f, 4567.0f};
  const struct {
    std::int32_t code;
    std::vector<std::string> lines;
  } cases[] = {
      {1,
       {" ", "           1          2          3", dashes(1, 33),
        "   1    2.25      -37.8      4.567E+03"}},
      {2,
       {" ", "              1             2             3", dashes(1, 42),
        "   1    2.25000      -37.8000       4567.00    "}},
      {7, {" ", "         1     2     3", dashes(1, 21), "   1     2.  -38. 4567."}},
      {12,
       {" ", "            1           2           3", dashes(1, 36),
        "   1    2.250      -37.80       4567.    "}},
      {0,
       {" ", "            1           2           3", dashes(1, 36),
        "   1    2.250      -37.80       4567.    "}},
      {19,
       {" ", "            1           2           3", dashes(1, 36),
        "   1    2.250      -37.80       4567.    "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    units.openReplace(kList, dir.file("list.txt"));
    printArrayWrapped(units, row, kHead, 1, 1, 3, 1, 0, c.code, kList);
    EXPECT_EQ(listing(), c.lines);
  }
}

TEST_F(ArrayPrinter, HeaderOf1005ColumnsShowsTheLastThreeDigits) {
  // Code 12: no leading columns, width 12, 10 numbers a line: (1005 - 1) / 10 + 1 = 101 lines.
  printColumnHeader(units, 1, 1005, 0, 10, 12, kList);
  const std::vector<std::string> lines = listing();
  ASSERT_EQ(lines.size(), 1u + 101u + 1u);
  EXPECT_EQ(lines[0], " ");
  EXPECT_EQ(
      lines[1],
      "            1           2           3           4           5           6           7           8           9          10");
  EXPECT_EQ(
      lines[100],
      "          991         992         993         994         995         996         997         998         999         000");
  EXPECT_EQ(lines[101], "          001         002         003         004         005");
  EXPECT_EQ(lines[102], dashes(1, 120));
}

TEST_F(ArrayPrinter, HeaderWiderThanTheLineHasOnlyDashes) {
  // 3 + 20 * 7 = 143 columns do not fit 130.
  printColumnHeader(units, 1, 20, 3, 20, 7, kList);
  EXPECT_EQ(listing(), (std::vector<std::string>{" ", dashes(1, 130)}));
}

// --- Saves -----------------------------------------------------------------------------

std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

TEST_F(ArrayPrinter, BinarySaveOfACrossSection) {
  units.openReplace(50, dir.file("heads.bin"), FileForm::Unformatted);
  saveArrayBinary(units, std::vector<float>{1, 2, 3, 4, 5, 6}, kHead, 2, 3, 10.0f, 110.0f, 3, 2, -1,
                  50);
  units.close(50);

  std::vector<std::uint8_t> expected{0xB0}; // 44 data bytes, fixed length: 44 * 4
  for (std::uint32_t v : {2u, 3u, 0x41200000u /* 10.0 */, 0x42DC0000u /* 110.0 */})
    for (std::uint8_t b : le32(v))
      expected.push_back(b);
  for (char ch : std::string(kHead))
    expected.push_back(static_cast<std::uint8_t>(ch));
  for (std::uint32_t v : {3u, 2u, 0xFFFFFFFFu /* layer -1 */})
    for (std::uint8_t b : le32(v))
      expected.push_back(b);
  expected.push_back(0xB4); // (44 + 1) * 4
  for (std::uint8_t b : le32(24 * 4 + 3))
    expected.push_back(b); // an array: 4-byte header
  for (std::uint32_t v :
       {0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u, 0x40A00000u, 0x40C00000u})
    for (std::uint8_t b : le32(v))
      expected.push_back(b);
  expected.push_back(0x70); // (24 + 4) * 4, one byte
  EXPECT_EQ(readBytes(dir.file("heads.bin")), expected);
}

TEST_F(ArrayPrinter, FormattedSaveWithAndWithoutTheLabel) {
  const std::vector<float> values{1.5f,  2.25f, -3.0f, 4.0f,  5.0f,
                                  10.0f, 20.0f, 30.0f, 40.0f, 50.0f};
  // Five values a row under (3F8.2): reversion continues each row on a second line.
  const std::vector<std::string> rows{"    1.50    2.25   -3.00", "    4.00    5.00",
                                      "   10.00   20.00   30.00", "   40.00   50.00"};
  for (std::int32_t label : {1, 0}) {
    SCOPED_TRACE(label);
    units.openReplace(50, dir.file("heads.txt"));
    saveArrayFormatted(units, values, kHead, 2, 3, 10.0f, 110.0f, 5, 2, 1, 50, "(3F8.2)", label);
    units.close(50);
    std::vector<std::string> expected = rows;
    // (1X,2I5,1P,2E15.6,1X,A,3I6,1X,A)
    if (label != 0)
      expected.insert(
          expected.begin(),
          "     2    3   1.000000E+01   1.100000E+02             HEAD     5     2     1 (3F8.2)");
    EXPECT_EQ(splitLines(readFile(dir.file("heads.txt"))), expected);
  }
}

// A save format that cannot be parsed, and one that parses but has no F, E or G item to
// write a real with (the values would come out as blanks or asterisks and the save would
// look done), both stop before anything is written.
TEST_F(ArrayPrinter, UnusableSaveFormatStops) {
  for (const char* format : {"(3Q8.2)", "(10X)", "(10I5)"}) {
    SCOPED_TRACE(format);
    units.openReplace(kList, dir.file("list.txt"));
    units.setMessageUnit(kList);
    units.openReplace(50, dir.file("heads.txt"));
    int status = -1;
    try {
      saveArrayFormatted(units, std::vector<float>{1.0f}, kHead, 1, 1, 1.0f, 1.0f, 1, 1, 1, 50,
                         format, 1);
    } catch (const Stop& stop) {
      status = stop.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(listing(), (std::vector<std::string>{
                             " ERROR SAVING HEAD: THE SAVE FORMAT \"" + std::string(format) +
                                 "\" CANNOT BE USED",
                             " FILE " + dir.file("heads.txt") + " (UNIT 50)",
                         }));
    units.close(50);
    EXPECT_EQ(readFile(dir.file("heads.txt")), "");
  }
}

} // namespace
} // namespace keldran::testing
