// The name file: the rules that turn its lines into open files and the package unit table.
#include "core/model.hpp"
#include "driver/namefile.hpp"
#include "tests/driver/deck.hpp"

#include <cctype>
#include <filesystem>
#include <sstream>

namespace keldran::testing {
namespace {

std::int32_t slotUnit(const Model& model, Slot slot) {
  return unitOf(model, slot);
}

// Creates, empty, every file of a line of `text` that is neither the listing nor a data file
// and does not exist yet: the reader refuses a package input that does not exist, and these
// tests are about its other rules. Words end at blanks, tabs, commas and line ends.
void createPackageInputs(const std::string& text) {
  // Taken by value because the loop below overwrites characters of the line; `text` itself stays
  // as it was written to run.nam.
  for (std::string line : splitLines(text)) {
    for (char& c : line)
      if (c == '\t' || c == ',' || c == '\r')
        c = ' ';
    // Extraction skips runs of blanks, so once the separators are blanks "LIST\t6\tout.lst\r"
    // yields LIST, 6 and out.lst. A path with a blank in it would be cut there, so the decks must
    // use paths without one.
    std::istringstream words(line);
    std::string type, unit, file;
    // A blank line fails the extraction and a line of fewer than three words does too, so front()
    // is reached with a type that has at least one character. "# only a comment" does give three
    // words and is dropped by its '#'.
    if (!(words >> type >> unit >> file) || type.front() == '#')
      continue;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold. Upper case makes "list" and "data" match the words tested next.
    for (char& c : type)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // rfind with position 0 is a prefix test, so "DATA(BINARY)" is left out as well as "DATA". The
    // exists test protects what a test has already put at the path: text in a file, or a folder
    // standing where a file is expected.
    if (type != "LIST" && type.rfind("DATA", 0) != 0 && !std::filesystem::exists(file))
      writeFile(file, "");
  }
}

// Reads the name file `text` (written as run.nam in the deck) with a fresh run state.
Outcome readDeckNameFile(const Deck& deck, const std::string& text, Model& model,
                         const std::function<void(Units&)>& after = nullptr) {
  deck.write("run.nam", text);
  createPackageInputs(text);
  return runWithUnits([&](Units& units) {
    // The name file has to be open on model.nameUnit before readNameFile is called. ASSERT_TRUE
    // returns from this lambda and not from the test, so a failure here is recorded while the
    // caller still receives an Outcome and goes on to its own checks.
    ASSERT_TRUE(units.openExisting(model.nameUnit, deck.path("run.nam")));
    readNameFile(units, model);
    // Runs after the reader has returned, while the Units object still exists. Names, forms and
    // open units have to be asked for here and carried out through captured variables, since the
    // caller gets no Units back.
    if (after)
      after(units);
  });
}

// `text` may have at most 80 characters: the subtraction is unsigned, so a longer one would wrap
// to a huge count instead of giving no padding. "# after the listing" has 19 characters and gets
// 61 blanks.
std::string padded(const std::string& text) {
  return text + std::string(80 - text.size(), ' ');
}

TEST(NameFile, CommentsBeforeTheListingAreSkippedAndAfterItAreEchoed) {
  Deck deck;
  Model model;
  // Starts as true, the opposite of what is expected, so the check below also fails if the
  // callback did not run.
  bool nameFileOpen = true;
  const Outcome r = readDeckNameFile(deck,
                                     "# before the listing\n"
                                     "\n"
                                     "LIST 6 " +
                                         deck.path("out.lst") +
                                         "\n"
                                         "# after the listing\n"
                                         "   \n"
                                         "BAS 1 " +
                                         deck.path("bas.dat") + "\n",
                                     model, [&](Units& units) { nameFileOpen = units.isOpen(99); });
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_FALSE(nameFileOpen); // the reader closes the name file when it is done
  // The whole listing is compared, so an echo of the comment before LIST, or of the line holding
  // just blanks, would fail the test. The \" \\n\" in the expected text is not that blank line: it
  // is the first record of the OPENING format, its 1X before the slash.
  const std::string listing = deck.read("out.lst");
  // (1X,'LISTING FILE: ',A/25X,'UNIT',I4), then the comment as an 80-column (A) record,
  // then (1X/1X,'OPENING ',A/1X,'FILE TYPE:',A,'   UNIT',I4).
  EXPECT_EQ(listing, " LISTING FILE: " + deck.path("out.lst") + "\n" + std::string(25, ' ') +
                         "UNIT   6\n" + padded("# after the listing") + "\n" +
                         " \n"
                         " OPENING " +
                         deck.path("bas.dat") +
                         "\n"
                         " FILE TYPE:BAS   UNIT   1\n");
  EXPECT_EQ(model.listUnit, 6);
  EXPECT_EQ(model.basUnit, 1);
}

TEST(NameFile, TypeWordsIgnoreCaseAndFileNamesKeepIt) {
  Deck deck;
  Model model;
  std::string fileName;
  const Outcome r = readDeckNameFile(deck,
                                     "list 6 " + deck.path("out.lst") +
                                         "\n"
                                         "bas 1 " +
                                         deck.path("bas.dat") +
                                         "\n"
                                         "wel 12 " +
                                         deck.path("Wells.DAT") +
                                         "\n"
                                         "oc 20 " +
                                         deck.path("oc.dat") +
                                         "\n"
                                         "Str 21 " +
                                         deck.path("str.dat") + "\n",
                                     model, [&](Units& units) { fileName = units.fileName(12); });
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(slotUnit(model, Slot::WEL), 12);
  EXPECT_EQ(slotUnit(model, Slot::OC), 20); // "OC" fills the blank-padded slot "OC  "
  EXPECT_EQ(slotUnit(model, Slot::STR), 21);
  EXPECT_EQ(fileName, deck.path("Wells.DAT"));
  // The type is echoed in upper case, "wel" as WEL, while the path keeps its mixed case. OC
  // appears without the padding of its slot: the three blanks after it belong to the format.
  expectLinesInOrder(deck.read("out.lst"),
                     {" OPENING " + deck.path("Wells.DAT"), " FILE TYPE:WEL   UNIT  12",
                      " FILE TYPE:OC   UNIT  20"});
}

// Decks written on other systems: CRLF line ends and tabs between the words.
TEST(NameFile, CarriageReturnsAndTabsSeparateLikeLineEndsAndBlanks) {
  Deck deck;
  Model model;
  std::string basName;
  // The second line holds a tab and a carriage return and must count as blank, not as an entry
  // with an unknown type. The BAS line mixes a blank and a tab to show that both separators work
  // within one line.
  const Outcome r = readDeckNameFile(deck,
                                     "LIST\t6\t" + deck.path("out.lst") +
                                         "\r\n"
                                         "\t\r\n"
                                         "BAS 1\t" +
                                         deck.path("bas.dat") + "\r\n",
                                     model, [&](Units& units) { basName = units.fileName(1); });
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(model.listUnit, 6);
  EXPECT_EQ(basName, deck.path("bas.dat"));
}

// Lines ending in CR CR LF (a deck converted twice) once gave names ending in CR: the run
// made empty files of such names and wrote its listing to "x.lst\r".
TEST(NameFile, LinesEndingInSeveralCarriageReturnsGiveNamesWithoutThem) {
  Deck deck;
  Model model;
  std::string basName;
  const Outcome r = readDeckNameFile(
      deck, "LIST 6 " + deck.path("out.lst") + "\r\r\nBAS 1 " + deck.path("bas.dat") + "\r\r\n",
      model, [&](Units& units) { basName = units.fileName(1); });
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(basName, deck.path("bas.dat"));
  // The folder is searched as a whole because a wrong name could appear beside the right one,
  // which a check of out.lst alone would not notice. createPackageInputs turns carriage returns
  // into blanks, so it makes no such names itself.
  for (const auto& entry : std::filesystem::directory_iterator(deck.dir().path()))
    EXPECT_EQ(entry.path().filename().string().find('\r'), std::string::npos)
        << entry.path().filename();
  EXPECT_TRUE(std::filesystem::exists(deck.path("out.lst")));
}

TEST(NameFile, ARepeatedKeyKeepsTheLaterUnit) {
  Deck deck;
  Model model;
  // The two RIV lines differ in unit and in file on purpose: a repeated unit or a file that is
  // already open is refused by other rules. What remains is the repeated key, whose single slot
  // goes from 14 to 15 without stopping the run.
  const Outcome r = readDeckNameFile(deck,
                                     "LIST 6 " + deck.path("out.lst") +
                                         "\n"
                                         "BAS 1 " +
                                         deck.path("bas.dat") +
                                         "\n"
                                         "RIV 14 " +
                                         deck.path("riv-old.dat") +
                                         "\n"
                                         "RIV 15 " +
                                         deck.path("riv-new.dat") + "\n",
                                     model);
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(slotUnit(model, Slot::RIV), 15);
}

// Both flow packages fill the same conductance and storage arrays: a name file with both is
// refused with both lines named, whichever comes first; one package named twice is not.
TEST(NameFile, BothFlowPackagesAreRefusedWithTheirLines) {
  const struct {
    const char* first;
    const char* second;
    int status;
  } cases[] = {{"BCF", "GFD", 1}, {"GFD", "BCF", 1}, {"GFD", "GFD", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    Deck deck;
    Model model;
    // The comment between the two packages shows that lines of the file are counted, not entries:
    // LIST is 1, BAS 2, the first package 3, the comment 4 and the second package 5. Units and
    // files differ, so in the GFD, GFD case no other rule can stop the run.
    const Outcome r =
        readDeckNameFile(deck,
                         "LIST 6 " + deck.path("out.lst") + "\nBAS 1 " + deck.path("bas.dat") +
                             "\n" + c.first + " 11 " + deck.path("a.dat") + "\n# a comment\n" +
                             c.second + " 12 " + deck.path("b.dat") + "\n",
                         model);
    EXPECT_EQ(r.status, c.status) << r.console;
    if (c.status == 0)
      continue;
    expectLinesInOrder(
        deck.read("out.lst"),
        {std::string(" TWO FLOW PACKAGES IN THE NAME FILE: ") + c.first + " ON LINE     3 AND " +
             c.second + " ON LINE     5",
         " ONLY ONE OF BCF AND GFD MAY BE USED: BOTH FILL THE SAME CONDUCTANCE AND STORAGE ARRAYS"});
  }
}

TEST(NameFile, DataFilesAreOpenedWithTheirFormAndTakeNoSlot) {
  Deck deck;
  Model model;
  // All four variables start with the opposite of the value expected below, so a callback that
  // never ran, or a query that left one unset, cannot pass by chance.
  FileForm binaryForm = FileForm::Formatted;
  FileForm textForm = FileForm::Unformatted;
  FileAccess directAccess = FileAccess::Sequential;
  FileAccess otherAccess = FileAccess::Direct;
  // createPackageInputs passes over DATA lines, so the reader meets these four files without an
  // empty one having been prepared. Unit 32 has its record length after a lower-case "direct"; on
  // unit 33 the fifth word is not a number and must not be converted, because the access word is
  // SEQUENTIAL.
  const Outcome r = readDeckNameFile(deck,
                                     "LIST 6 " + deck.path("out.lst") +
                                         "\n"
                                         "BAS 1 " +
                                         deck.path("bas.dat") +
                                         "\n"
                                         "DATA(BINARY) 30 " +
                                         deck.path("heads.bin") +
                                         "\n"
                                         "data 31 " +
                                         deck.path("heads.txt") +
                                         "\n"
                                         "DATA 32 " +
                                         deck.path("table.dat") +
                                         " direct 400\n"
                                         "DATA 33 " +
                                         deck.path("other.dat") +
                                         " SEQUENTIAL notanumber\n", // a 5th word only after DIRECT
                                     model, [&](Units& units) {
                                       binaryForm = units.form(30);
                                       textForm = units.form(31);
                                       directAccess = units.access(32);
                                       otherAccess = units.access(33);
                                     });
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(binaryForm, FileForm::Unformatted);
  EXPECT_EQ(textForm, FileForm::Formatted);
  EXPECT_EQ(directAccess, FileAccess::Direct);
  EXPECT_EQ(otherAccess, FileAccess::Sequential);
  // BAS is named in this deck too, so a table of zeros also shows that its unit is kept in
  // model.basUnit and not in a slot. Zero is the mark of a slot that no line has filled.
  for (std::int32_t unit : model.unitTable)
    EXPECT_EQ(unit, 0);
  // (1X/1X,'OPENING ',A/1X,'FILE TYPE:',A,'   UNIT',I4,'   DIRECT ACCESS',I10)
  expectLinesInOrder(deck.read("out.lst"),
                     {" FILE TYPE:DATA(BINARY)   UNIT  30", " FILE TYPE:DATA   UNIT  31",
                      " FILE TYPE:DATA   UNIT  32   DIRECT ACCESS       400",
                      " FILE TYPE:DATA   UNIT  33"});
}

// Regression: a line was cut at column 80, so a long path opened a different, new file.
TEST(NameFile, LinesLongerThanEightyColumnsAreReadToTheirEnd) {
  Deck deck;
  // The folder name alone has 90 characters, so the BAS line passes column 80 however short the
  // deck's own path is.
  const std::string folder = deck.path(std::string(90, 'd'));
  std::filesystem::create_directories(folder);
  const std::string bas = folder + "/bas.dat";
  // Written before the name file is read, so createPackageInputs finds the file and leaves it
  // alone. The text distinguishes it from an empty file: the final check would fail if opening the
  // package input had emptied it.
  writeFile(bas, "title\n");
  Model model;
  std::string opened;
  const Outcome r = readDeckNameFile(deck,
                                     "LIST 6 " + deck.path("out.lst") +
                                         "\n"
                                         "BAS 1 " +
                                         bas + "\n",
                                     model, [&](Units& units) { opened = units.fileName(1); });
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(opened, bas);
  EXPECT_EQ(readFile(bas), "title\n");
}

TEST(NameFile, FaultsStopWithTheirMessage) {
  // One deck serves all the cases because their lines and expected messages are built from its
  // paths. Files made for one case are therefore still there for the next, and the loop removes
  // the listing for that reason.
  Deck deck;
  const std::string list = "LIST 6 " + deck.path("out.lst") + "\n";
  const std::string bas = "BAS 1 " + deck.path("bas.dat") + "\n";
  // Where a message is expected depends on whether the listing is open yet. "6x" stands on the
  // LIST line itself, so its message goes to the console; "4OO" comes on a later DATA line and is
  // reported in out.lst. An empty string means that the place is not checked.
  const struct {
    const char* what;
    std::string nameFile;
    std::string consoleLine; // expected on the console, or
    std::string listingLine; // expected in the listing
  } cases[] = {
      {"first entry not LIST", "# notes\n" + bas + list,
       " FIRST ENTRY IN NAME FILE MUST BE \"LIST\".", ""},
      {"type not in the table", list + bas + "XYZ 5 " + deck.path("x.dat") + "\n", "",
       " ILLEGAL FILE TYPE IN NAME FILE: XYZ"},
      {"a key written with its version digit", list + bas + "BCF5 11 " + deck.path("b.dat") + "\n",
       "", " ILLEGAL FILE TYPE IN NAME FILE: BCF5"},
      {"no entries", "# only a comment\n\n   \n", " NAME FILE IS EMPTY.", ""},
      {"no BAS entry", list + "WEL 12 " + deck.path("w.dat") + "\n", "",
       " BAS PACKAGE FILE HAS NOT BEEN OPENED."},
      {"unit is no integer before the listing", "LIST 6x " + deck.path("out.lst") + "\n",
       " FILE UNIT  99 : ERROR CONVERTING \"6x\" TO AN INTEGER IN LINE:", ""},
      {"record length is no integer",
       list + bas + "DATA 40 " + deck.path("d.dat") + " DIRECT 4OO\n", "",
       " FILE UNIT  99 : ERROR CONVERTING \"4OO\" TO AN INTEGER IN LINE:"},
      {"the name file's own unit", list + bas + "DATA 99 " + deck.path("d.dat") + "\n", "",
       " UNIT  99 IS IN USE FOR THE NAME FILE"},
      {"a unit past the table of units", list + bas + "DATA 100 " + deck.path("d.dat") + "\n", "",
       " UNIT        100 IS OUTSIDE THE RANGE OF UNITS 1 TO 99"},
      {"a unit given twice", list + bas + "WEL 6 " + deck.path("w.dat") + "\n", "",
       " UNIT   6 IS ALREADY OPEN FOR FILE " + deck.path("out.lst")},
      // A saved file named like an input deck once overwrote the deck during the run.
      {"a file given twice", list + bas + "DATA(BINARY) 40 " + deck.path("bas.dat") + "\n", "",
       " FILE " + deck.path("bas.dat") + " IS ALREADY OPEN ON UNIT   1"},
      {"a control character inside a file name",
       list + bas + "DATA 40 " + deck.path("d\x01.dat") + "\n", "",
       " THE FILE NAME \"" + deck.path("d<1>.dat") +
           "\" HOLDS A CONTROL CHARACTER (CODE   1); NO FILE IS OPENED UNDER IT"},
      {"the name file as the listing", "LIST 6 " + deck.path("run.nam") + "\n",
       " FILE " + deck.path("run.nam") + " IS ALREADY OPEN ON UNIT  99", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this a case could find its message in a listing left by an earlier one. Removing a
    // file that does not exist is no error, which matters for the first case and after those that
    // stop before a listing is opened.
    std::filesystem::remove(deck.path("out.lst"));
    // A new model for each case, so that units stored before one fault do not carry over to the
    // next reading.
    Model model;
    const Outcome r = readDeckNameFile(deck, c.nameFile, model);
    EXPECT_EQ(r.status, 1);
    if (!c.consoleLine.empty())
      expectLinesInOrder(r.console, {c.consoleLine});
    if (!c.listingLine.empty())
      expectLinesInOrder(deck.read("out.lst"), {c.listingLine});
  }
}

// Units 97 and 98 hold the batch report and the batch list only in batch mode; a name file
// that takes one there would close that file in the middle of the batch.
TEST(NameFile, TheBatchUnitsAreRefusedInBatchModeOnly) {
  Deck deck;
  const std::string text = "LIST 6 " + deck.path("out.lst") + "\nBAS 1 " + deck.path("bas.dat") +
                           "\nDATA 97 " + deck.path("d.dat") + "\nDATA 98 " + deck.path("e.dat") +
                           "\n";
  Model batch;
  batch.batchMode = true;
  // The same text is read twice and the model's batchMode is the one setting that differs. Unit 97
  // comes first in the file, so its message is the one looked for; the line for unit 98 matters in
  // the second run, where both units must be accepted.
  EXPECT_EQ(readDeckNameFile(deck, text, batch).status, 1);
  expectLinesInOrder(deck.read("out.lst"), {" UNIT  97 IS IN USE FOR THE BATCH REPORT"});
  // The second reading opens the same out.lst, so the listing of the refused run is cleared away
  // first.
  std::filesystem::remove(deck.path("out.lst"));
  Model single;
  EXPECT_EQ(readDeckNameFile(deck, text, single).status, 0);
}

TEST(NameFile, AFileThatCannotBeOpenedStopsNamingFileAndUnit) {
  Deck deck;
  // A folder under the name of the package input: the path exists, so createPackageInputs does not
  // try to write a file there, yet it cannot be opened as one.
  std::filesystem::create_directories(deck.path("a-folder"));
  Model model;
  const Outcome r = readDeckNameFile(deck,
                                     "LIST 6 " + deck.path("out.lst") +
                                         "\n"
                                         "BAS 1 " +
                                         deck.path("a-folder") + "\n",
                                     model);
  EXPECT_EQ(r.status, 1);
  const std::string listing = deck.read("out.lst");
  // The quoted path and the word UNIT are all that is required of the message; the rest of its
  // wording is left open.
  EXPECT_NE(listing.find("\"" + deck.path("a-folder") + "\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("UNIT"), std::string::npos) << listing;
}

} // namespace
} // namespace keldran::testing
