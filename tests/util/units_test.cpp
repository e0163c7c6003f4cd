// The unit table: text records, stepping back, binary bytes, direct records and open errors.
#include "tests/support/testing.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace keldran {
namespace {

using testing::readFile;
using testing::stopStatus;
using testing::TempDir;
using testing::writeFile;

// Covers four line forms in one input: LF, CRLF, an empty CRLF line and a last line with no end.
// The CR goes with the line end, while the blanks around "fourth" belong to the text and must come
// back.
TEST(UnitsText, ReadsLinesWithEitherLineEndAndAnUnendedLastLine) {
  TempDir dir;
  writeFile(dir.file("in.txt"), "first\nsecond\r\n\r\n  fourth  \nlast");
  Units units;
  units.open(5, dir.file("in.txt"));
  const char* expected[] = {"first", "second", "", "  fourth  ", "last"};
  std::string line;
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(units.readLine(5, line)) << k;
    EXPECT_EQ(line, expected[k]);
    EXPECT_EQ(units.lineNumber(5), k + 1);
  }
  // The end of the file is reported on every further read and counts no line.
  EXPECT_FALSE(units.readLine(5, line));
  EXPECT_FALSE(units.readLine(5, line));
  EXPECT_EQ(units.lineNumber(5), 5);
}

// Each backspace undoes one read, including a read that met the end of the file, so the steps
// below have to be counted against the reads before them.
TEST(UnitsText, BackspaceRereadsTheRecordsJustRead) {
  TempDir dir;
  writeFile(dir.file("in.txt"), "one\r\ntwo\nthree\n");
  Units units;
  units.open(7, dir.file("in.txt"));
  std::string line;
  ASSERT_TRUE(units.readLine(7, line));
  ASSERT_TRUE(units.readLine(7, line));
  // Two lines have been read, so one step back leaves the count at 1 and the next read returns
  // "two" again. Its CRLF neighbour shows that a step covers a whole record whichever line end it
  // has.
  units.backspace(7);
  EXPECT_EQ(units.lineNumber(7), 1);
  ASSERT_TRUE(units.readLine(7, line));
  EXPECT_EQ(line, "two");
  units.backspace(7);
  units.backspace(7);
  ASSERT_TRUE(units.readLine(7, line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(units.readLine(7, line));
  ASSERT_TRUE(units.readLine(7, line));
  EXPECT_EQ(line, "three");
  // After the end of the file one step back is the end again; a second one is the last line.
  EXPECT_FALSE(units.readLine(7, line));
  units.backspace(7);
  EXPECT_FALSE(units.readLine(7, line));
  units.backspace(7);
  units.backspace(7);
  ASSERT_TRUE(units.readLine(7, line));
  EXPECT_EQ(line, "three");
  units.rewind(7);
  ASSERT_TRUE(units.readLine(7, line));
  EXPECT_EQ(line, "one");
  EXPECT_EQ(units.lineNumber(7), 1);
}

// Lines far longer than one buffer, and a step back across a buffer boundary.
TEST(UnitsText, LongLinesAndManyLinesSurviveBufferBoundaries) {
  TempDir dir;
  const std::string longLine(3'000'000, 'x');
  std::string text = longLine + "\n";
  for (int k = 0; k < 300'000; ++k)
    text += std::to_string(k) + "\n";
  writeFile(dir.file("big.txt"), text);
  Units units;
  units.open(3, dir.file("big.txt"));
  std::string line;
  ASSERT_TRUE(units.readLine(3, line));
  EXPECT_EQ(line, longLine);
  for (int k = 0; k < 300'000; ++k) {
    // ASSERT ends the test at the first wrong line; EXPECT would go on and could report hundreds
    // of thousands of failures after a single slip.
    ASSERT_TRUE(units.readLine(3, line));
    ASSERT_EQ(line, std::to_string(k));
    // True for k = 0, 65537, 131074, 196611 and 262148. At k = 0 the step back stops right behind
    // the 3,000,000-character line; the others fall at widely spaced places in the roughly 2 MB of
    // short lines.
    if (k % 65'537 == 0) {
      units.backspace(3);
      ASSERT_TRUE(units.readLine(3, line));
      ASSERT_EQ(line, std::to_string(k));
    }
  }
  EXPECT_FALSE(units.readLine(3, line));
}

TEST(UnitsText, WritingOverAnOldFileLeavesNothingOfItBehind) {
  TempDir dir;
  writeFile(dir.file("list.txt"), "an old listing that is much longer than the new one\nmore\n");
  Units units;
  // A plain open does not yet decide between reading and writing. Here the first operation is a
  // write, so the old text has to go, including the part beyond the end of the shorter new text.
  units.open(6, dir.file("list.txt"));
  units.writeLine(6, " NEW");
  units.writeLine(6, "");
  // The file is read back while the unit is still open, so the lines must be flushed first. The
  // empty string written above counts as a record and gives the second newline.
  units.flush(6);
  EXPECT_EQ(readFile(dir.file("list.txt")), " NEW\n\n");
  units.close(6);
  EXPECT_FALSE(units.isOpen(6));
}

TEST(UnitsText, AMissingFileIsCreatedEmpty) {
  TempDir dir;
  Units units;
  units.open(12, dir.file("new.dat"));
  std::string line;
  EXPECT_FALSE(units.readLine(12, line));
  EXPECT_TRUE(std::filesystem::exists(dir.file("new.dat")));
  EXPECT_EQ(units.fileName(12), dir.file("new.dat"));
  // Unlike open, openExisting answers false for an absent file, and the unit stays free instead of
  // being tied to a new empty file.
  EXPECT_FALSE(units.openExisting(13, dir.file("absent.dat")));
  EXPECT_FALSE(units.isOpen(13));
}

TEST(UnitsText, DescribeNamesFileUnitAndLine) {
  TempDir dir;
  writeFile(dir.file("bas.dat"), "a\nb\n");
  Units units;
  units.open(1, dir.file("bas.dat"));
  std::string line;
  units.readLine(1, line);
  units.readLine(1, line);
  EXPECT_EQ(units.describe(1), "FILE " + dir.file("bas.dat") + " (UNIT 1), LINE 2");
  EXPECT_EQ(units.describe(44), "UNIT 44 (NOT OPEN)");
}

TEST(UnitsBinary, BytesRoundTripInSmallAndLargeTransfers) {
  TempDir dir;
  std::vector<float> big(3'000'000);
  // Multiples of 0.5 in this range are exact in a float and all differ, so the bytewise comparison
  // further down also notices a block that is lost, repeated or moved.
  for (std::size_t k = 0; k < big.size(); ++k)
    big[k] = static_cast<float>(k) * 0.5f;
  {
    // No flush or close follows the writes: leaving this block destroys the table, and that alone
    // must bring the buffered bytes to the file before it is read back.
    Units units;
    units.open(30, dir.file("b.bin"), FileForm::Unformatted);
    const std::int32_t small = 0x01020304;
    units.writeBytes(30, &small, 4);
    units.writeBytes(30, big.data(), big.size() * 4);
    units.writeBytes(30, "end", 3);
  }
  const std::vector<std::uint8_t> bytes = testing::readBytes(dir.file("b.bin"));
  // 4 + 12,000,000 + 3 = 12,000,007 bytes: writeBytes adds no record lengths and no padding of its
  // own.
  ASSERT_EQ(bytes.size(), 4 + big.size() * 4 + 3);
  EXPECT_EQ(bytes[0], 0x04); // little-endian
  EXPECT_EQ(bytes[3], 0x01);

  Units units;
  units.open(30, dir.file("b.bin"), FileForm::Unformatted);
  std::int32_t small = 0;
  ASSERT_TRUE(units.readBytes(30, &small, 4));
  EXPECT_EQ(small, 0x01020304);
  std::vector<float> back(big.size());
  ASSERT_TRUE(units.readBytes(30, back.data(), back.size() * 4));
  EXPECT_EQ(std::memcmp(back.data(), big.data(), big.size() * 4), 0);
  char tail[4] = {};
  // A transfer that cannot be filled completely returns false, so a caller can't take the three
  // remaining bytes for a whole value.
  EXPECT_FALSE(units.readBytes(30, tail, 4)); // only 3 bytes remain
}

TEST(UnitsDirect, RecordsArePlacedByNumberAndShortOnesArePadded) {
  TempDir dir;
  Units units;
  units.open(40, dir.file("d.bin"), FileForm::Unformatted, FileAccess::Direct, 4);
  const std::uint8_t a[] = {1, 2, 3, 4};
  const std::uint8_t b[] = {9};
  // With records of 4 bytes, record n starts at byte 4 (n - 1). Record 3 therefore goes to bytes 8
  // to 11 of a file that is still empty, and records 1 and 2 fill the gap afterwards.
  units.writeDirect(40, 3, a);
  units.writeDirect(40, 1, b);
  units.writeDirect(40, 2, a);
  std::uint8_t back[4] = {};
  // Reads on the same unit must see records written just before, with no flush in between.
  ASSERT_TRUE(units.readDirect(40, 3, back));
  EXPECT_EQ(std::memcmp(back, a, 4), 0);
  ASSERT_TRUE(units.readDirect(40, 1, back));
  EXPECT_EQ(back[0], 9);
  EXPECT_EQ(back[1], 0);
  // Record 4 would start at byte 12, the end of the file, so the read returns false and does not
  // stop the program.
  EXPECT_FALSE(units.readDirect(40, 4, back));
  units.flush(40);
  EXPECT_EQ(testing::readBytes(dir.file("d.bin")),
            (std::vector<std::uint8_t>{9, 0, 0, 0, 1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST(UnitsErrors, AFileThatCannotBeOpenedNamesFileAndUnit) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("sub"));
  const struct {
    // The two bad numbers lie just outside either end of the range 1 to 99. The last path fails
    // because its folder is missing; a file missing from an existing folder would be created
    // instead.
    int unit;
    std::string path;
    std::string message;
  } cases[] = {
      {8, dir.file("sub"),
       " CANNOT OPEN FILE \"" + dir.file("sub") + "\" ON UNIT 8: Is a directory"},
      {100, dir.file("x"),
       " CANNOT OPEN FILE \"" + dir.file("x") + "\" ON UNIT 100: UNIT NUMBERS RUN FROM 1 TO 99"},
      {0, dir.file("x"),
       " CANNOT OPEN FILE \"" + dir.file("x") + "\" ON UNIT 0: UNIT NUMBERS RUN FROM 1 TO 99"},
      {9, dir.file("none/x"),
       " CANNOT OPEN FILE \"" + dir.file("none/x") + "\" ON UNIT 9: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Units units;
    // Every case starts with an emptied listing, so the comparison below also proves that exactly
    // one message was written. The table stays usable after the stop, which is what lets the test
    // flush it.
    units.openReplace(2, dir.file("list.txt"));
    units.setMessageUnit(2);
    EXPECT_EQ(stopStatus([&] { units.open(c.unit, c.path); }), 1);
    units.flush(2);
    EXPECT_EQ(readFile(dir.file("list.txt")), c.message + "\n");
  }
}

TEST(UnitsErrors, AFileWithoutWritePermissionIsStillReadButNotWritten) {
  // The superuser may open files whatever their mode bits say, so neither refusal expected below
  // would happen.
  if (::geteuid() == 0)
    GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  writeFile(dir.file("ro.dat"), "kept\n");
  ::chmod(dir.file("ro.dat").c_str(), 0444);
  writeFile(dir.file("none.dat"), "");
  ::chmod(dir.file("none.dat").c_str(), 0);
  Units units;
  units.openReplace(2, dir.file("list.txt"));
  units.setMessageUnit(2);
  // Opening succeeds although the file can't be written; the refusal is put off until the first
  // write, so read-only input files work with a plain open.
  units.open(4, dir.file("ro.dat"));
  std::string line;
  ASSERT_TRUE(units.readLine(4, line));
  EXPECT_EQ(line, "kept");
  EXPECT_EQ(stopStatus([&] { units.writeLine(4, "x"); }), 1);
  EXPECT_EQ(stopStatus([&] { units.open(5, dir.file("none.dat")); }), 1);
  units.flush(2);
  // Both stops were caught within one table, so the listing holds both messages in the order they
  // arose.
  EXPECT_EQ(readFile(dir.file("list.txt")),
            " FILE \"" + dir.file("ro.dat") + "\" (UNIT 4) CANNOT BE WRITTEN: Permission denied\n" +
                " CANNOT OPEN FILE \"" + dir.file("none.dat") +
                "\" ON UNIT 5: Permission denied\n");
  EXPECT_EQ(readFile(dir.file("ro.dat")), "kept\n");
}

TEST(UnitsErrors, AFileOpenedForReadingTakesNoOutput) {
  TempDir dir;
  writeFile(dir.file("old.dat"), "kept\n");
  Units units;
  units.openReplace(2, dir.file("list.txt"));
  units.setMessageUnit(2);
  // Write permission exists here; it is the way of opening that forbids output. That is why the
  // message gives a different reason from the one for a file with mode 0444.
  ASSERT_TRUE(units.openExisting(4, dir.file("old.dat")));
  EXPECT_EQ(stopStatus([&] { units.writeLine(4, "x"); }), 1);
  units.flush(2);
  EXPECT_EQ(readFile(dir.file("list.txt")),
            " FILE \"" + dir.file("old.dat") +
                "\" (UNIT 4) CANNOT BE WRITTEN: IT IS OPEN FOR READING ONLY\n");
  EXPECT_EQ(readFile(dir.file("old.dat")), "kept\n");
}

TEST(UnitsErrors, AUnitUsedInTheWrongFormStops) {
  TempDir dir;
  Units units;
  units.openReplace(2, dir.file("list.txt"));
  units.setMessageUnit(2);
  units.open(31, dir.file("b.bin"), FileForm::Unformatted);
  std::string line;
  // Wrong use ends in a stop with status 1 and not in a false result, because false from readLine
  // means the end of the file.
  EXPECT_EQ(stopStatus([&] { units.readLine(31, line); }), 1);
  EXPECT_EQ(stopStatus([&] { units.readLine(32, line); }), 1);
  units.flush(2);
  testing::expectLinesInOrder(
      readFile(dir.file("list.txt")),
      {" FILE \"" + dir.file("b.bin") +
           "\" (UNIT 31) IS OPENED UNFORMATTED (BINARY) AND CANNOT BE USED FOR READING TEXT",
       " UNIT 32 IS NOT OPEN FOR READING TEXT: IT IS NOT IN THE NAME FILE"});
}

TEST(UnitsErrors, StopWithMessageFallsBackToTheConsoleAfterTheListingCloses) {
  TempDir dir;
  Units units;
  units.openReplace(2, dir.file("list.txt"));
  units.setMessageUnit(2);
  units.close(2);
  // Closing the unit that takes the messages must hand them back to the console; otherwise the
  // stop below would write to a closed unit.
  EXPECT_EQ(units.messageUnit(), kConsoleUnit);
  ::testing::internal::CaptureStdout();
  // The last argument is the exit status, and 2 sets it apart from the status 1 of the table's own
  // errors.
  EXPECT_EQ(stopStatus([&] { stopWithMessage(units, {" FIRST", " SECOND"}, 2); }), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " FIRST\n SECOND\n");
}

// The message of a stop, as standard error and the run description take it from what was
// written: a marked message, the last paragraph of an unmarked one, a message given outright;
// a line ending with a described place gives the file and line and is left out.
TEST(UnitsStopNote, TheMessageAndItsPlaceComeFromWhatTheStopWrote) {
  TempDir dir;
  writeFile(dir.file("in.dat"), "one\ntwo\nthree\n");
  const struct {
    const char* what;
    std::function<void(Units&)> write;
    StopNote note;
    std::string line;
  } cases[] = {
      {"marked, with a place",
       [](Units& u) {
         u.writeLine(6, " ECHO OF THE INPUT");
         // The mark keeps the echo line above out of the note. Of what follows, the blank line is
         // dropped, runs of blanks shrink to one except between quotes, and the line ending with
         // the described place becomes file and line.
         u.beginStopMessage();
         u.writeLine(6, " ");
         u.writeLine(6, " BAD VALUE \"  2x\"   IN   COLUMNS 1-10");
         u.writeLine(6, " IN " + u.describe(5));
       },
       {"BAD VALUE \"  2x\" IN COLUMNS 1-10", "IN.DAT", 2, "out.lst"},
       "keldran: error: BAD VALUE \"  2x\" IN COLUMNS 1-10 (IN.DAT, line 2; see out.lst)"},
      {"a helper's message of the line before it",
       [](Units& u) {
         u.writeLine(6, " ECHO OF THE INPUT");
         u.writeLine(6, " LIMIT BELOW 1");
         // The argument reaches back over lines already written: 1 takes in LIMIT BELOW 1 but not
         // the echo before it.
         u.beginStopMessage(1);
         u.writeLine(6, " INPUT: " + u.describe(5));
       },
       {"LIMIT BELOW 1", "IN.DAT", 2, "out.lst"},
       "keldran: error: LIMIT BELOW 1 (IN.DAT, line 2; see out.lst)"},
      {"unmarked: the last paragraph",
       [](Units& u) {
         u.writeLine(6, " ECHO OF THE INPUT");
         u.writeLine(6, " ");
         // With no mark, the blank line above is where the message starts. Its two lines are
         // joined by one blank, and no place is found, so the file stays empty and the line number
         // 0.
         u.writeLine(6, " DIVIDE BY 0 AT LAYER  1");
         u.writeLine(6, " CHECK THE CELL.");
       },
       {"DIVIDE BY 0 AT LAYER 1 CHECK THE CELL.", "", 0, "out.lst"},
       "keldran: error: DIVIDE BY 0 AT LAYER 1 CHECK THE CELL. (see out.lst)"},
      {"given outright, on the console",
       [](Units& u) {
         u.writeLine(6, " ECHO OF THE INPUT");
         // A message for the console has no listing to point to, so the final line ends without a
         // "see" part in parentheses.
         u.setStopMessage({" OUT OF MEMORY"}, kConsoleUnit);
       },
       {"OUT OF MEMORY", "", 0, ""},
       "keldran: error: OUT OF MEMORY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Units units;
    units.open(5, dir.file("in.dat"));
    std::string line;
    units.readLine(5, line);
    units.readLine(5, line);
    units.openReplace(6, dir.file("out.lst"));
    units.setMessageUnit(6);
    c.write(units);
    StopNote note = units.stopNote();
    // The place names the file as it was opened; the test folder's path is left out here.
    if (!note.file.empty())
      note.file = std::filesystem::path(note.file).filename() == "in.dat" ? "IN.DAT" : note.file;
    if (!note.listing.empty())
      note.listing = std::filesystem::path(note.listing).filename().string();
    EXPECT_EQ(note.message, c.note.message);
    EXPECT_EQ(note.file, c.note.file);
    EXPECT_EQ(note.line, c.note.line);
    EXPECT_EQ(note.listing, c.note.listing);
    // The line is built from the shortened names set above, so the expected text doesn't depend on
    // where the test folder lies.
    EXPECT_EQ(stopLine(note), c.line);
    units.closeAll();
  }
}

TEST(UnitsRange, CloseRangeClosesOnlyItsUnits) {
  TempDir dir;
  Units units;
  for (int unit : {1, 50, 96, 97, 99})
    units.open(unit, dir.file("unit" + std::to_string(unit) + ".txt"));
  // Both bounds belong to the range: 96 is closed and 97 stays open. Most numbers between them
  // were never opened, and the call has to pass over those.
  units.closeRange(1, 96);
  EXPECT_FALSE(units.isOpen(1));
  EXPECT_FALSE(units.isOpen(50));
  EXPECT_FALSE(units.isOpen(96));
  EXPECT_TRUE(units.isOpen(97));
  EXPECT_TRUE(units.isOpen(99));
  units.closeAll();
  EXPECT_FALSE(units.isOpen(99));
}

} // namespace
} // namespace keldran
