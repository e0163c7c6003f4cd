// Array readers: every control-record form, value format and echo, and their error stops.
#include "tests/support/testing.hpp"
#include "util/arrays.hpp"
#include "util/binary.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"
#include "util/unwritten.hpp"

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

// The numbers also stand in the expected texts, as in "(UNIT 1)" and "READING ON UNIT   1", so
// changing them means changing those texts too.
constexpr int kIn = 1;
constexpr int kList = 6;
// A 24-character array title, as the packages pass them.
constexpr const char* kTitle = "    TRANSMIS. ALONG ROWS";

// Each test gets a new fixture, hence its own folder, unit table and listing. A test writes a deck
// with input(), calls a reader, and compares both the values and the exact lines that reached the
// listing.
class ArrayReader : public ::testing::Test {
protected:
  void SetUp() override {
    // The listing is also made the message unit, so that error texts land in the file the tests
    // read back.
    units.openReplace(kList, dir.file("list.txt"));
    units.setMessageUnit(kList);
  }
  // The deck the control records are read from, open on unit 1.
  void input(const std::string& text) {
    // Tests with several cases call this once per case: the deck is rewritten and opened again on
    // the same unit, and the line numbers expected in error messages count from the new deck's
    // first line.
    writeFile(dir.file("in.dat"), text);
    units.open(kIn, dir.file("in.dat"));
  }
  std::string listingText() {
    // Lines still held in a buffer would be missing from the file, so the unit is flushed before
    // the file is read.
    units.flush(kList);
    return readFile(dir.file("list.txt"));
  }
  std::vector<std::string> listing() { return splitLines(listingText()); }
  std::vector<float> readReal(std::int32_t rows, std::int32_t cols, std::int32_t layer) {
    // The fill value occurs in no expected result, so an element the reader failed to set shows up
    // in the comparison. Values are stored row by row.
    std::vector<float> v(static_cast<std::size_t>(rows * cols), -99.0f);
    readRealArray(units, v, kTitle, rows, cols, layer, kIn, kList);
    return v;
  }

  // Declared before `units` so that it is destroyed after it: the unit table goes first, and the
  // folder with its files is removed last.
  TempDir dir;
  Units units;
};

// The lines of the echo before values read from a formatted unit, (1X///11X,A...): the
// record of the 1X, two empty records, the title line, the unit and format line. An X item
// writes its blanks, so a record of 1X alone is one blank.
std::vector<std::string> formattedEcho(const std::string& titleLine,
                                       const std::string& formatLine) {
  // Five lines in all, which is why the print tests below skip five lines to reach the printed
  // values.
  return {" ", "", "", titleLine, formatLine};
}

TEST_F(ArrayReader, ConstantForALayerPrintsOneLineAndReadsNothingMore) {
  // The second keyword is in lower case, and its record directly follows the first: a constant
  // fills all six elements from the control record alone, so the second call must find the next
  // line untouched.
  input("CONSTANT 5\nconstant 7.\n");
  EXPECT_EQ(readReal(2, 3, 2), std::vector<float>(6, 5.0f));
  EXPECT_EQ(readReal(2, 3, 3), std::vector<float>(6, 7.0f));
  // G15.7 of 5.0 is F11.6 and four blanks.
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           " ",
                           "     TRANSMIS. ALONG ROWS =   5.000000     FOR LAYER   2",
                           " ",
                           "     TRANSMIS. ALONG ROWS =   7.000000     FOR LAYER   3",
                       }));
}

TEST_F(ArrayReader, ConstantIntegerAndListEchoWithoutALayer) {
  // The second record is in the fixed form: unit 0 in columns 1-10 and 2.5 in columns 11-20. Unit
  // 0 means no values follow, and the array is filled with 2.5.
  input("CONSTANT -3\n         0       2.5\n");
  std::vector<std::int32_t> ints(4, 0);
  readIntArray(units, ints, "           BOUNDARY ARRAY", 2, 2, 0, kIn, kList);
  std::vector<float> list(3, 0.0f);
  readReal1D(units, list, "         DELR", 3, kIn, kList);
  EXPECT_EQ(ints, std::vector<std::int32_t>(4, -3));
  EXPECT_EQ(list, std::vector<float>(3, 2.5f));
  // Without a layer the line ends after the value. The real number keeps the four trailing blanks
  // of its G15.7 field, which the comparison includes.
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           " ",
                           "            BOUNDARY ARRAY =             -3",
                           " ",
                           "          DELR =   2.500000    ",
                       }));
}

TEST_F(ArrayReader, InternalFreeWithPrintCodeMinusOneEchoesOnlyTheHeading) {
  // The second row mixes the separators of free input: a comma between blanks, a bare comma, and
  // an exponent without a decimal point, 6e1 being 60.
  input("INTERNAL 1.0 (FREE) -1\n1 2 3\n 4.5 , 5,6e1\nCONSTANT 9\n");
  EXPECT_EQ(readReal(2, 3, 1), (std::vector<float>{1, 2, 3, 4.5f, 5, 60}));
  EXPECT_EQ(readReal(1, 1, 2), std::vector<float>{9.0f}); // the next record is still there
  const std::vector<std::string> lines = listing();
  // Five heading lines for the first array, then the blank record and the one line of the
  // constant; no values are printed between them.
  ASSERT_EQ(lines.size(), 7u);
  // The format is a 20-character item: (FREE) and 14 blanks.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            formattedEcho("               TRANSMIS. ALONG ROWS FOR LAYER   1",
                          " READING ON UNIT   1 WITH FORMAT: (FREE)              "));
}

// Null values (",,", "r*", a slash) keep an element's earlier value; an element of a fresh
// work array has none (it holds the unwritten mark), and the read stops naming it.
TEST_F(ArrayReader, FreeNullValuesKeepEarlierValuesAndStopWhereThereAreNone) {
  const struct {
    const char* values;
    std::vector<float> kept; // read over an array of 7s
    std::string element;
    int line;
  } cases[] = {
      {"20,,20\n1 2 3\n", {20, 7, 20, 1, 2, 3}, "ELEMENT 2 OF ROW 1", 2},
      {"2* 5\n1 2 3\n", {7, 7, 5, 1, 2, 3}, "ELEMENT 1 OF ROW 1", 2},
      {"1 2 3\n4 /\n", {1, 2, 3, 4, 7, 7}, "ELEMENT 2 OF ROW 2", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    // The first read runs over an array that already holds 7s, so 7 must remain wherever a value
    // is null, including both elements after the slash in the third case.
    input(std::string("INTERNAL 1.0 (FREE) -1\n") + c.values);
    std::vector<float> earlier(6, 7.0f);
    readRealArray(units, earlier, kTitle, 2, 3, 1, kIn, kList);
    EXPECT_EQ(earlier, c.kept);

    // The first read has used up the deck, so it is written and opened again for the second array.
    input(std::string("INTERNAL 1.0 (FREE) -1\n") + c.values);
    // The mark is copied as four raw bytes, since assigning it to a float could convert it and
    // lose the bit pattern that the reader looks for.
    std::vector<float> fresh(6);
    for (float& v : fresh)
      std::memcpy(&v, &kUnwrittenCell, 4);
    EXPECT_EQ(stopStatus([&] { readRealArray(units, fresh, kTitle, 2, 3, 1, kIn, kList); }), 1);
    // The listing is not restarted between these cases and keeps growing, so only its last two
    // lines are compared.
    const std::vector<std::string> lines = listing();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], " ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 1: A NULL "
                                       "VALUE FOR " +
                                           c.element + ", WHICH HAS NO EARLIER VALUE TO KEEP");
    EXPECT_EQ(lines.back(),
              " FILE " + dir.file("in.dat") + " (UNIT 1), LINE " + std::to_string(c.line));
  }
}

TEST_F(ArrayReader, KeywordRecordFromAnotherSystemWithTabsAndCrLf) {
  // Tabs must separate words just as blanks do, and the CR must not stick to the last value of a
  // row: the 3 before it still reads as 3 and becomes 6.
  input("INTERNAL\t2.0\t(FREE)\t-1\r\n1\t2 3\r\n4 5 6\r\n");
  EXPECT_EQ(readReal(2, 3, 1), (std::vector<float>{2, 4, 6, 8, 10, 12}));
}

TEST_F(ArrayReader, FixedFormAppliesANonZeroMultiplierAndKeepsValuesUnderZero) {
  // A multiplier of zero means that none is applied: 1.5 stays 1.5 and does not become 0. With -2
  // it becomes -3.
  const struct {
    const char* multiplier; // columns 11-20
    std::vector<float> expected;
  } cases[] = {
      {"         0", {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f}},
      {"       -2.", {-3.0f, -5.0f, -7.0f, -9.0f, -11.0f, -13.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.multiplier);
    // unit (I10), multiplier (F10.0), format (A20), print code (I10)
    input(std::string("         1") + c.multiplier + "(3F5.0)             " + "        -1\n" +
          "  1.5  2.5  3.5\n  4.5  5.5  6.5\n");
    // The unit field names unit 1, the deck's own unit, so the two rows are read from the lines
    // right after the control record.
    EXPECT_EQ(readReal(2, 3, 1), c.expected);
  }
}

TEST_F(ArrayReader, EchoNamesTheLayerNoLayerOrCrossSection) {
  // The three forms depend on the sign of the layer: positive prints the number, zero prints
  // nothing after the title, negative prints the cross section.
  const struct {
    std::int32_t layer;
    const char* titleLine;
  } cases[] = {
      {2, "               TRANSMIS. ALONG ROWS FOR LAYER   2"},
      {0, "               TRANSMIS. ALONG ROWS"},
      {-1, "               TRANSMIS. ALONG ROWS FOR CROSS SECTION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layer);
    // Reopening with replacement empties the listing, so the whole of it can be compared for each
    // case.
    units.openReplace(kList, dir.file("list.txt"));
    input("INTERNAL 1 (2F4.0) -1\n  1.  2.\n");
    readReal(1, 2, c.layer);
    EXPECT_EQ(listing(),
              formattedEcho(c.titleLine, " READING ON UNIT   1 WITH FORMAT: (2F4.0)             "));
  }
}

TEST_F(ArrayReader, RealArrayWithAPrintCodeIsPrintedWithoutATitle) {
  // Code 7 prints the values after the usual heading. Compared with the tests that use -1, only
  // the part after the heading is new.
  input("INTERNAL 1 (FREE) 7\n1 2 3\n");
  readReal(1, 3, 1);
  const std::vector<std::string> lines = listing();
  // Code 7: header of 3 leading columns and width 6, rows of (1X,I3,1X,20(1X,F5.0)); the
  // row ends with its last value, as the group's 1X before the F5.0 that has no value left
  // writes nothing.
  const std::vector<std::string> expected{
      " ",
      "         1     2     3",
      " ---------------------",
      "   1     1.    2.    3.",
  };
  // The first five lines are the heading that formattedEcho describes; the printed array starts
  // with the blank record after it.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), expected);
}

TEST_F(ArrayReader, IntegerPrintCodesAboveNineAndZeroPrintAsCodeSix) {
  // One code above the range and one at its lower end: both must give the same listing, so the
  // same expected lines serve for both.
  for (const char* code : {"12", "0"}) {
    SCOPED_TRACE(code);
    units.openReplace(kList, dir.file("list.txt"));
    input(std::string("INTERNAL 1 (FREE) ") + code + "\n1 -2 30\n400 5000 -60000\n");
    std::vector<std::int32_t> v(6, 0);
    readIntArray(units, v, "           BOUNDARY ARRAY", 2, 3, 1, kIn, kList);
    EXPECT_EQ(v, (std::vector<std::int32_t>{1, -2, 30, 400, 5000, -60000}));
    const std::vector<std::string> lines = listing();
    // Code 6: 4 leading columns, 10 numbers of width 12 a line, rows (1X,I3,1X,10(1X,I11)).
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
              (std::vector<std::string>{
                  " ",
                  "                1           2           3",
                  " ----------------------------------------",
                  "   1            1          -2          30",
                  "   2          400        5000      -60000",
              }));
  }
}

TEST_F(ArrayReader, IntegerMultiplierScalesValues) {
  // Fields of two columns need no blank between them: " 1-2 4" splits into " 1", "-2" and " 4",
  // which times 3 gives 3, -6 and 12.
  input("INTERNAL 3 (3I2) -1\n 1-2 4\n");
  std::vector<std::int32_t> v(3, 0);
  readIntArray(units, v, "           BOUNDARY ARRAY", 1, 3, 1, kIn, kList);
  EXPECT_EQ(v, (std::vector<std::int32_t>{3, -6, 12}));
}

TEST_F(ArrayReader, OpenCloseReadsTheSameFileFromItsStartForEachLayer) {
  // The name is longer than 80 columns: the whole name must be used, not its first 80.
  const std::string folder(70, 'd');
  // The folder name of 70 characters, together with the temporary folder and the file name, takes
  // the path past 80; the assertion below makes sure of it.
  std::filesystem::create_directory(dir.path() / folder);
  const std::string path = dir.file(folder + "/layer-values.dat");
  ASSERT_GT(path.size(), 80u);
  writeFile(path, "1 2 3\n4 5 6\n");
  // Both records name the same file, which holds one array only. The second read can succeed only
  // if the file is opened afresh, and its multiplier of 2 tells the two results apart.
  input("OPEN/CLOSE " + path + " 1.0 (FREE) -1\nOPEN/CLOSE " + path + " 2.0 (FREE) -1\n");
  EXPECT_EQ(readReal(2, 3, 1), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // The file is closed as soon as its array is read, leaving unit 99 free for the next OPEN/CLOSE
  // record.
  EXPECT_FALSE(units.isOpen(99));
  EXPECT_EQ(readReal(2, 3, 2), (std::vector<float>{2, 4, 6, 8, 10, 12}));
  EXPECT_FALSE(units.isOpen(99));
  // The path is echoed whole although it is longer than the 80 columns a short name is padded to.
  expectLinesInOrder(listingText(), {
                                        " ",
                                        " OPENING FILE ON UNIT  99:",
                                        " " + path,
                                        "               TRANSMIS. ALONG ROWS FOR LAYER   1",
                                        " READING ON UNIT  99 WITH FORMAT: (FREE)              ",
                                        " OPENING FILE ON UNIT  99:",
                                        " " + path,
                                    });
}

TEST_F(ArrayReader, OpenCloseEchoesAShortNameInEightyColumns) {
  writeFile(dir.file("k.dat"), "7\n");
  input("OPEN/CLOSE k.dat 1.0 (FREE) -1\n");
  // The deck gives a bare file name, which is looked up in the current folder, so the test moves
  // into its own folder for the read. The old folder is restored before the assertion that could
  // leave the test early.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(readReal(1, 1, 1), std::vector<float>{7.0f});
  std::filesystem::current_path(before);
  const std::vector<std::string> lines = listing();
  ASSERT_GE(lines.size(), 3u);
  // After the leading blank, the 5 characters of the name and 75 blanks fill the 80 columns.
  EXPECT_EQ(lines[2], " k.dat" + std::string(75, ' '));
}

TEST_F(ArrayReader, ExternalReadsFromADataUnit) {
  writeFile(dir.file("data.dat"), "  1.0  2.0  3.0\n  4.0  5.0  6.0\n");
  // EXTERNAL refers to a unit that is already open, so the data file has to be opened before the
  // read; a closed unit is an error, as a later test checks.
  units.open(30, dir.file("data.dat"));
  input("EXTERNAL 30 2.0 (3F5.1) -1\n");
  // The values carry their own decimal points, which take precedence over the one decimal that
  // F5.1 implies. The results differ from the file by the multiplier 2 alone.
  EXPECT_EQ(readReal(2, 3, 1), (std::vector<float>{2, 4, 6, 8, 10, 12}));
  EXPECT_EQ(listing()[4], " READING ON UNIT  30 WITH FORMAT: (3F5.1)             ");
}

TEST_F(ArrayReader, BinaryArraysSavedAreReadBackThroughEveryControlForm) {
  const std::vector<float> saved{1.25f, -2.5f, 3.0f, 4.0f, 5.5f, -6.75f};
  units.openReplace(40, dir.file("heads.bin"), FileForm::Unformatted);
  // Three equal copies, each a header record and a record of values. The first two reads take one
  // copy each from unit 41, and the third opens the file by name.
  for (int i = 0; i < 3; ++i)
    saveArrayBinary(units, saved, "            HEAD", 1, 1, 10.0f, 10.0f, 3, 2, 1, 40);
  // Closed so that the records are complete in the file before it is opened for reading on another
  // unit.
  units.close(40);
  ASSERT_TRUE(units.openExisting(41, dir.file("heads.bin"), FileForm::Unformatted));

  // The fixed form: unit -41 (I10), multiplier 1 (F10.0), no format (A20), print code -1.
  input("EXTERNAL 41 2.0 (BINARY) -1\n" + std::string("       -41        1.") +
        std::string(20, ' ') + "        -1\n" + "OPEN/CLOSE " + dir.file("heads.bin") +
        " 0. (binary) -1\n");
  // Only the first control record has a multiplier of 2. The second has 1 and the third 0, which
  // leaves the values as saved.
  std::vector<float> doubled = saved;
  for (float& v : doubled)
    v *= 2.0f;
  EXPECT_EQ(readReal(2, 3, 1), doubled);
  // The negative unit in the fixed record asks for a binary read of unit 41, which goes on with
  // the second copy where the first read stopped.
  EXPECT_EQ(readReal(2, 3, 2), saved);
  EXPECT_EQ(readReal(2, 3, 3), saved); // unit 99 reads the file from its start
  EXPECT_FALSE(units.isOpen(99));
  expectLinesInOrder(listingText(), {
                                        " ",
                                        "",
                                        "",
                                        "               TRANSMIS. ALONG ROWS FOR LAYER   1",
                                        " READING BINARY ON UNIT  41",
                                        "               TRANSMIS. ALONG ROWS FOR LAYER   2",
                                        " READING BINARY ON UNIT  41",
                                        "               TRANSMIS. ALONG ROWS FOR LAYER   3",
                                        " READING BINARY ON UNIT  99",
                                    });
}

// A header record and a record of values, as a saved integer array has them.
void writeIntArrayFile(Units& units, int unit, const std::string& path,
                       const std::vector<std::int32_t>& values) {
  // Writes a whole file and closes it, so the caller can open it again for reading. The header
  // says 2 columns and 2 rows whatever the length of `values`, so callers pass four of them.
  units.openReplace(unit, path, FileForm::Unformatted);
  // Two integers, two times, 16 characters and three more integers make 4 * 4 + 16 + 3 * 4 = 44
  // bytes, the same size as the header of a saved real array.
  BinaryRecord header(RecordLength::Fixed);
  header.add(1).add(1).add(0.0f).add(0.0f).addText("         IBOUND", 16).add(2).add(2).add(1);
  writeBinaryRecord(units, unit, header);
  writeArrayRecord(units, unit, std::span<const std::int32_t>(values));
  units.close(unit);
}

TEST_F(ArrayReader, IntegerReaderTakesBinaryWithAndWithoutParentheses) {
  const std::vector<std::int32_t> saved{1, -1, 0, 7};
  writeIntArrayFile(units, 40, dir.file("ibound.bin"), saved);
  for (const char* word : {"BINARY", "(BINARY)"}) {
    SCOPED_TRACE(word);
    // The file holds a single array, which the first round reads to its end. Closing and opening
    // it again puts the second round back at the header record.
    units.close(41);
    ASSERT_TRUE(units.openExisting(41, dir.file("ibound.bin"), FileForm::Unformatted));
    input(std::string("EXTERNAL 41 1 ") + word + " -1\n");
    std::vector<std::int32_t> v(4, 0);
    readIntArray(units, v, "           BOUNDARY ARRAY", 2, 2, 0, kIn, kList);
    // A negative value and a zero are among the four, so both signs and the inactive mark have to
    // come through unchanged.
    EXPECT_EQ(v, saved);
  }
  // With no layer, the integer reader's heading is indented by 11 columns.
  expectLinesInOrder(listingText(), {" ", "", "", "                      BOUNDARY ARRAY",
                                     " READING BINARY ON UNIT  41"});
}

TEST_F(ArrayReader, RealBinaryHeadingWithoutALayerStartsInColumnTwo) {
  units.openReplace(40, dir.file("a.bin"), FileForm::Unformatted);
  // Two arrays go into one file, one for each of the two headings: layer 0 prints no layer and
  // layer -1 the cross section.
  saveArrayBinary(units, std::vector<float>{1.0f}, "            HEAD", 1, 1, 1.0f, 1.0f, 1, 1, 0,
                  40);
  saveArrayBinary(units, std::vector<float>{2.0f}, "            HEAD", 1, 1, 1.0f, 1.0f, 1, 1, -1,
                  40);
  units.close(40);
  ASSERT_TRUE(units.openExisting(41, dir.file("a.bin"), FileForm::Unformatted));
  input("EXTERNAL 41 1.0 (BINARY) -1\nEXTERNAL 41 1.0 (BINARY) -1\n");
  EXPECT_EQ(readReal(1, 1, 0), std::vector<float>{1.0f});
  EXPECT_EQ(readReal(1, 1, -1), std::vector<float>{2.0f});
  // The title has four blanks of its own and only one is put before it, which makes five. The
  // heading for formatted values puts 11 there, which makes 15.
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           " ",
                           "",
                           "",
                           "     TRANSMIS. ALONG ROWS",
                           " READING BINARY ON UNIT  41",
                           " ",
                           "",
                           "",
                           "     TRANSMIS. ALONG ROWS FOR CROSS SECTION",
                           " READING BINARY ON UNIT  41",
                       }));
}

TEST_F(ArrayReader, ListReaderPrintsTenOrFiveValuesALine) {
  // G12.5 under 1P: 1.0 is F8.4 and four blanks, 10.0 F8.3 and four blanks. A short last
  // line ends with its last value: the 1X of the group's next repetition writes nothing.
  const std::string one = "  1.0000    ", ten = "  10.000    ", eleven = "  11.000    ",
                    twelve = "  12.000    ";
  // Serves the one-digit values 2 to 9: two blanks, the digit with four decimals and four blanks
  // make the 12 columns of the field.
  auto g = [](int v) { return "  " + std::to_string(v) + ".0000    "; };
  // Twelve values make a full and a short line in either layout: 10 and 2 with code 0, then 5, 5
  // and 2 with code 4. Code -1 leaves only the heading.
  const struct {
    const char* printCode;
    std::vector<std::string> lines;
  } cases[] = {
      {"0",
       {" " + one + " " + g(2) + " " + g(3) + " " + g(4) + " " + g(5) + " " + g(6) + " " + g(7) +
            " " + g(8) + " " + g(9) + " " + ten,
        " " + eleven + " " + twelve}},
      {"4",
       {" " + one + " " + g(2) + " " + g(3) + " " + g(4) + " " + g(5),
        " " + g(6) + " " + g(7) + " " + g(8) + " " + g(9) + " " + ten,
        " " + eleven + " " + twelve}},
      {"-1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printCode);
    units.openReplace(kList, dir.file("list.txt"));
    // The values are split over two lines, 7 and 5, because the list is one free-format record
    // that goes on to further lines until all 12 are found.
    input(std::string("INTERNAL 1.0 (FREE) ") + c.printCode + "\n1 2 3 4 5 6 7\n8 9 10 11 12\n");
    std::vector<float> v(12, 0.0f);
    readReal1D(units, v, "         DELR", 12, kIn, kList);
    EXPECT_EQ(v[11], 12.0f);
    // The nine blanks of the title follow the 11 of the heading, so the name starts after 20.
    std::vector<std::string> expected = formattedEcho(
        "                    DELR", " READING ON UNIT   1 WITH FORMAT: (FREE)              ");
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(listing(), expected);
  }
}

TEST_F(ArrayReader, ListReaderOpensOpenCloseFilesFormatted) {
  writeFile(dir.file("delr.dat"), "100. 200.\n");
  // The format cuts the line into "100. " and "200.", the second field being one column short, and
  // the multiplier 0.5 makes them 50 and 100.
  input("OPEN/CLOSE " + dir.file("delr.dat") + " 0.5 (2F5.0) -1\n");
  std::vector<float> v(2, 0.0f);
  readReal1D(units, v, "         DELR", 2, kIn, kList);
  EXPECT_EQ(v, (std::vector<float>{50.0f, 100.0f}));
  EXPECT_FALSE(units.isOpen(99));
}

// --- Errors ----------------------------------------------------------------------------

TEST_F(ArrayReader, ErrorsNameTheArrayTheLayerAndTheFile) {
  // An empty file has no header record, so a binary read of it must stop at the first record it
  // asks for.
  writeFile(dir.file("empty.bin"), "");
  {
    // A record of 4 values where the array needs 6.
    units.openReplace(40, dir.file("short.bin"), FileForm::Unformatted);
    // Four values of 4 bytes make the 16 bytes named in the message; the 2 by 3 array needs 24.
    saveArrayBinary(units, std::vector<float>{1, 2, 3, 4}, "            HEAD", 1, 1, 1, 1, 4, 1, 1,
                    40);
    units.close(40);
  }
  const std::string in = dir.file("in.dat");
  const struct {
    std::string deck;
    std::vector<std::string> expected;
  } cases[] = {
      {"OPEN/CLOSE " + dir.file("missing.dat") + " 1.0 (FREE) -1\n",
       {" ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 2: OPEN/CLOSE FILE \"" +
            dir.file("missing.dat") + "\" DOES NOT EXIST OR CANNOT BE READ",
        " FILE " + in + " (UNIT 1), LINE 1"}},
      {"EXTERNAL 33 1.0 (FREE) -1\n",
       {" ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 2: UNIT 33 IS NOT OPEN",
        " THE UNIT IS NAMED IN THE CONTROL RECORD OF FILE " + in + " (UNIT 1), LINE 1"}},
      // A binary unit is the negated number: the most negative 32-bit value must not wrap.
      {"EXTERNAL -2147483648 1.0 (FREE) -1\n",
       {" ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 2: UNIT 2147483648 IS NOT OPEN",
        " THE UNIT IS NAMED IN THE CONTROL RECORD OF FILE " + in + " (UNIT 1), LINE 1"}},
      {"INTERNAL 1.0 (FREE) -1\n1 2 3\n",
       {" ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 2: END OF FILE AFTER 1 OF 2 ROWS",
        " FILE " + in + " (UNIT 1), LINE 2"}},
      {"INTERNAL 1.0 (3F5.0) -1\n  1.0  x.0  3.0\n",
       {" ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 2: \"x.0\" IS NOT A REAL NUMBER (ROW 1)",
        " FILE " + in + " (UNIT 1), LINE 2"}},
      {"INTERNAL 1.0 (FREE) -1\n1 2 3\n4 five 6\n",
       {" ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 2: \"five\" IS NOT A REAL NUMBER (ROW 2)",
        " FILE " + in + " (UNIT 1), LINE 3"}},
      // No format word at all: a blank format, which is no format either.
      {"INTERNAL 1.0\n1 2 3\n",
       {" ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 2: THE FORMAT \"\" CANNOT BE USED",
        " IT IS GIVEN IN THE CONTROL RECORD OF FILE " + in + " (UNIT 1), LINE 1"}},
      {"INTERNAL 1.0 (3Q5.0) -1\n",
       {" ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 2: THE FORMAT \"(3Q5.0)\" CANNOT BE USED",
        " IT IS GIVEN IN THE CONTROL RECORD OF FILE " + in + " (UNIT 1), LINE 1"}},
      {"OPEN/CLOSE " + dir.file("short.bin") + " 1.0 (BINARY) -1\n",
       {" ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 2: THE BINARY RECORD HOLDS 16 BYTES; THE ARRAY NEEDS 24",
        " FILE " + dir.file("short.bin") + " (UNIT 99)"}},
      {"OPEN/CLOSE " + dir.file("empty.bin") + " 1.0 (BINARY) -1\n",
       {" ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 2: END OF FILE WHERE THE HEADER RECORD OF THE ARRAY WAS EXPECTED",
        " FILE " + dir.file("empty.bin") + " (UNIT 99)"}},
      {"",
       {" ERROR READING TRANSMIS. ALONG ROWS FOR LAYER 2: END OF FILE WHERE THE ARRAY CONTROL RECORD WAS EXPECTED",
        " FILE " + in + " (UNIT 1), LINE 0"}},
      // A fixed record that does not decode: the record is shown as the word reader left it,
      // its first word in upper case, then the file and line.
      {"     1.5x       1.0\n",
       {" ERROR READING ARRAY CONTROL RECORD FOR     TRANSMIS. ALONG ROWS FOR LAYER   2:",
        "      1.5X       1.0", " FILE " + in + " (UNIT 1), LINE 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    units.openReplace(kList, dir.file("list.txt"));
    input(c.deck);
    // The array is the same in each case, 2 rows by 3 columns for layer 2, which is where "LAYER
    // 2", "OF 2 ROWS" and the 24 bytes come from.
    EXPECT_EQ(stopStatus([&] { readReal(2, 3, 2); }), 1);
    const std::vector<std::string> lines = listing();
    // Guards the step back from the end below, which would otherwise start before the first line
    // of a listing that is too short.
    ASSERT_GE(lines.size(), c.expected.size());
    // Only the tail is compared, since an error met after the heading was printed has heading
    // lines before it, and the number of expected lines differs between cases.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.expected.size()),
                                       lines.end()),
              c.expected);
  }
}

// The list reader opens an OPEN/CLOSE file before it reads the multiplier and reads all
// values in one record: its own paths to a missing file and to an early end of file.
TEST_F(ArrayReader, ListReaderErrorsNameTheArrayAndTheFile) {
  const std::string in = dir.file("in.dat");
  // Two values where three are needed do not complete the single record, so the message counts 0
  // of 1 record, where the reader of layers counts whole rows.
  const struct {
    std::string deck;
    std::vector<std::string> expected;
  } cases[] = {
      {"OPEN/CLOSE " + dir.file("missing.dat") + " 1.0 (FREE) -1\n",
       {" ERROR READING DELR: OPEN/CLOSE FILE \"" + dir.file("missing.dat") +
            "\" DOES NOT EXIST OR CANNOT BE READ",
        " FILE " + in + " (UNIT 1), LINE 1"}},
      {"INTERNAL 1.0 (FREE) -1\n1 2\n",
       {" ERROR READING DELR: END OF FILE AFTER 0 OF 1 RECORD",
        " FILE " + in + " (UNIT 1), LINE 2"}},
      {"INTERNAL 1.0 (3F4.0) -1\n  1.  2.  x.\n",
       {" ERROR READING DELR: \"x.\" IS NOT A REAL NUMBER (ROW 1)",
        " FILE " + in + " (UNIT 1), LINE 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    units.openReplace(kList, dir.file("list.txt"));
    input(c.deck);
    // Three elements, matching the three fields of the fixed-format case; the array is new for
    // each case, so nothing carries over.
    std::vector<float> v(3, 0.0f);
    EXPECT_EQ(stopStatus([&] { readReal1D(units, v, "         DELR", 3, kIn, kList); }), 1);
    const std::vector<std::string> lines = listing();
    ASSERT_GE(lines.size(), c.expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.expected.size()),
                                       lines.end()),
              c.expected);
  }
}

TEST_F(ArrayReader, ErrorOfAnArrayWithoutALayerOmitsTheLayer) {
  // Unit 33 is never opened, so the read stops before any heading is printed, and the listing
  // holds the error alone.
  input("EXTERNAL 33 1 (FREE) -1\n");
  std::vector<std::int32_t> v(1, 0);
  EXPECT_EQ(
      stopStatus([&] { readIntArray(units, v, "           BOUNDARY ARRAY", 1, 1, 0, kIn, kList); }),
      1);
  // The whole listing is compared, which also fixes the blank record written before the message.
  // Layer 0 leaves out the "FOR LAYER" part between the title and the colon.
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           " ",
                           " ERROR READING BOUNDARY ARRAY: UNIT 33 IS NOT OPEN",
                           " THE UNIT IS NAMED IN THE CONTROL RECORD OF FILE " +
                               dir.file("in.dat") + " (UNIT 1), LINE 1",
                       }));
}

TEST_F(ArrayReader, KeywordWordThatDoesNotConvertNamesTheInputUnit) {
  // The multiplier is the word that does not convert. This error comes from reading the words of
  // the record, so it names the unit and quotes the line, not the array.
  input("INTERNAL x1 (FREE) 1\n");
  EXPECT_EQ(stopStatus([&] { readReal(1, 1, 1); }), 1);
  // The line is shown as read, with the blank column the word reader works in.
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           " ",
                           " FILE UNIT   1 : ERROR CONVERTING \"x1\" TO A REAL NUMBER IN LINE:",
                           " INTERNAL x1 (FREE) 1 ",
                           " FILE " + dir.file("in.dat") + " (UNIT 1), LINE 1",
                       }));
}

TEST_F(ArrayReader, BinaryFromAFormattedUnitIsAnError) {
  writeFile(dir.file("text.dat"), "1\n");
  // Opened without the unformatted form, so unit 30 is a text unit and the (BINARY) word of the
  // control record does not fit it.
  units.open(30, dir.file("text.dat"));
  input("EXTERNAL 30 1.0 (BINARY) -1\n");
  EXPECT_EQ(stopStatus([&] { readReal(1, 1, 1); }), 1);
  EXPECT_EQ(listing().back(), " FILE " + dir.file("text.dat") + " (UNIT 30), LINE 0");
}

} // namespace
} // namespace keldran::testing
