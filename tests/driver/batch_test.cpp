// Start-up and batch mode, end to end: the settings file, the batch list and its report,
// the prompt, the command line and a run of a deck without a solver.
#include "driver/batch.hpp"
#include "tests/driver/deck.hpp"
#include "util/format.hpp"

#include <filesystem>

namespace keldran::testing {
namespace {

// A basic-package file of one layer of 1 x 2 cells; with no stress period the run ends
// normally right after the model is prepared.
std::string basFile(int periods) {
  return "basic deck\n"
         "one layer, two cells\n"
         "         1         1         2" +
         formatRecord("(I10)", periods) +
         "         4\n"
         "\n"
         "         0         0\n"
         "CONSTANT 1\n"
         "    -999.0\n"
         "CONSTANT 10.0\n"
         "       1.0         1       1.0\n";
}

// A name file in `dir` whose listing is `listing` and whose basic file is `bas`, both on the
// same units as in every other deck here (6 and 1), with relative names.
void writeDeck(const std::string& dir, const std::string& nameFile, const std::string& listing,
               const std::string& bas, int periods) {
  writeFile(dir + "/" + bas, basFile(periods));
  writeFile(dir + "/" + nameFile, "LIST 6 " + listing + "\nBAS 1 " + bas + "\n");
}

// The report's name record (1X/1X,A): a record of one blank, then a blank and the name in
// its field of 80 columns.
std::string reportedName(const std::string& name) {
  return " \n " + name + std::string(name.size() < 80 ? 80 - name.size() : 0, ' ') + "\n";
}

TEST(BatchMode, RunsEveryListedNameFileAndReportsEach) {
  TempDir dir;
  const std::string d = dir.path().string();
  writeDeck(d, "a.nam", "a.lst", "a.bas", 0);
  writeDeck(d, "b.nam", "b.lst", "b.bas", 0);
  writeFile(d + "/keldran.bf", "a.nam\n\nmissing.nam\nb.nam\n");
  std::string out;
  EXPECT_EQ(runKeldran(d, "", "", &out), 0) << out;
  EXPECT_EQ(readFile(d + "/keldranbatch.rpt"),
            " TARN KELDRAN MODEL BATCH-MODE REPORT\n" + reportedName("a.nam") +
                " Normal termination of simulation.\n" + reportedName("missing.nam") +
                " Specified name file does not exist.\n"
                " Processing will continue with the next name file in keldran.bf.\n" +
                reportedName("b.nam") + " Normal termination of simulation.\n");
  // The second run opened its files on the units the first one used.
  expectLinesInOrder(readFile(d + "/b.lst"),
                     {" LISTING FILE: b.lst", std::string(25, ' ') + "UNIT   6",
                      " FILE TYPE:BAS   UNIT   1",
                      "         23 ELEMENTS OF X ARRAY USED OUT OF  999999999"});
  EXPECT_EQ(out.find("Enter the name"), std::string::npos) << out;
}

// A line of the batch list is read to its end, so a name longer than 80 columns runs the
// file it names and is reported whole.
TEST(BatchMode, ALongNameIsReadAndReportedWhole) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string longName = std::string(95, 'n') + ".nam";
  writeDeck(d, longName, "long.lst", "long.bas", 0);
  writeFile(d + "/keldran.bf", longName + "\n");
  std::string out;
  EXPECT_EQ(runKeldran(d, "", "", &out), 0) << out;
  EXPECT_EQ(readFile(d + "/keldranbatch.rpt"), " TARN KELDRAN MODEL BATCH-MODE REPORT\n" +
                                                   reportedName(longName) +
                                                   " Normal termination of simulation.\n");
  EXPECT_TRUE(std::filesystem::exists(d + "/long.lst"));
}

TEST(BatchMode, AStopEndsTheBatchWithItsStatus) {
  TempDir dir;
  const std::string d = dir.path().string();
  writeDeck(d, "a.nam", "a.lst", "a.bas", 0);
  writeDeck(d, "c.nam", "c.lst", "c.bas", 1); // no solver: the first step fails to converge
  writeDeck(d, "d.nam", "d.lst", "d.bas", 0);
  writeFile(d + "/keldran.bf", "a.nam\nc.nam\nd.nam\n");
  std::string out;
  EXPECT_EQ(runKeldran(d, "", "", &out), 2) << out;
  EXPECT_EQ(readFile(d + "/keldranbatch.rpt"),
            " TARN KELDRAN MODEL BATCH-MODE REPORT\n" + reportedName("a.nam") +
                " Normal termination of simulation.\n" + reportedName("c.nam"));
  EXPECT_FALSE(std::filesystem::exists(d + "/d.lst"));
}

// Only the basic package: the run prints its records, makes no iteration for want of a
// solver, reports the first step as not converged and ends with status 2.
TEST(OneRun, ABasicOnlyDeckFailsToConvergeInTheFirstStep) {
  TempDir dir;
  const std::string d = dir.path().string();
  writeDeck(d, "run.nam", "run.lst", "run.bas", 2);
  std::string out;
  EXPECT_EQ(runKeldran(d, "run.nam", "", &out), 2) << out;
  expectLinesInOrder(out, {" KELDRAN " KELDRAN_VERSION
                           ": TARN MODULAR FINITE-DIFFERENCE GROUND-WATER FLOW MODEL",
                           " Stress Period No.           1", " Time Step No.           1"});
  EXPECT_EQ(out.find("Enter the name"), std::string::npos) << out;
  EXPECT_EQ(out.find("Time Step No.           2"), std::string::npos) << out;
  const std::string listing = readFile(d + "/run.lst");
  expectLinesInOrder(
      listing,
      {
          "1                                 KELDRAN",
          "      TARN MODULAR FINITE-DIFFERENCE GROUND-WATER FLOW MODEL",
          "    1 LAYERS         1 ROWS         2 COLUMNS",
          "   2 STRESS PERIOD(S) IN SIMULATION",
          " MODEL TIME UNIT IS DAYS",
          " BAS5 -- BASIC MODEL PACKAGE, VERSION 5, 1/1/95 INPUT READ FROM UNIT  1",
          "         23 ELEMENTS IN X ARRAY ARE USED BY BAS", // 8n + DELR 2 + DELC 1 + IOFLG 4, n =
                                                             // 2
          "           BOUNDARY ARRAY =              1 FOR LAYER   1",
          " AQUIFER HEAD WILL BE SET TO -999.00     AT ALL NO-FLOW NODES (IBOUND=0).",
          "             INITIAL HEAD =   10.00000     FOR LAYER   1",
          std::string(28, ' ') + "STRESS PERIOD NO.   1, LENGTH =   1.000000    ",
          std::string(28, ' ') + "INITIAL TIME STEP SIZE =   1.000000    ",
          std::string(11, ' ') + "****FAILED TO CONVERGE IN TIME STEP  1 OF STRESS PERIOD  1****",
      });
  EXPECT_EQ(listing.find("STRESS PERIOD NO.   2"), std::string::npos);
}

// Counts the lines of `text` that begin with `start`.
std::size_t linesStartingWith(const std::string& text, const std::string& start) {
  std::size_t count = 0;
  for (const std::string& line : splitLines(text))
    count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

// Three cells in a row between fixed heads 10 and 0 whose middle cell starts at 5, the
// steady head (equal conductances on both sides): the solver changes nothing and closes in
// its first iteration, so every step is one formulate and solve pass. Two periods of two
// and three steps: one console line per period and per step, and with the default output
// control a budget at the last step of each period only.
TEST(OneRun, OneProgressLinePerPeriodAndStepAndOnePassWhenTheSolverClosesAtOnce) {
  TempDir dir;
  const std::string d = dir.path().string();
  writeFile(d + "/r.nam", "LIST 6 r.lst\nBAS 1 r.bas\nBCF 11 r.bcf\nSIP 19 r.sip\n");
  writeFile(d + "/r.bas", "row between fixed heads\n"
                          "already at its steady heads\n"
                          "         1         1         3         2         4\n"
                          "\n"
                          "         0         0\n"
                          "INTERNAL 1 (FREE) 0\n"
                          "-1 1 -1\n"
                          "   -999.99\n"
                          "INTERNAL 1.0 (FREE) 0\n"
                          "10.0 5.0 0.0\n"
                          "       1.0         2       1.0\n"
                          "       2.0         3       1.0\n");
  writeFile(d + "/r.bcf", "         1         0\n 0\nCONSTANT 1.0\nCONSTANT 100.0\n"
                          "CONSTANT 100.0\nCONSTANT 250.0\n");
  writeFile(d + "/r.sip",
            "       500         5\n       1.0    1.0E-4         1       0.0         0\n");
  std::string out;
  ASSERT_EQ(runKeldran(d, "r.nam", "", &out), 0) << out;
  EXPECT_EQ(linesStartingWith(out, " Stress Period No."), 2u) << out;
  EXPECT_EQ(linesStartingWith(out, " Time Step No."), 5u) << out;
  EXPECT_EQ(linesStartingWith(out, " Iteration    1:"), 5u) << out;
  EXPECT_EQ(linesStartingWith(out, " Iteration    2:"), 0u) << out;
  expectLinesInOrder(out, {" Stress Period No.           1", " Time Step No.           1",
                           " Time Step No.           2", " Stress Period No.           2",
                           " Time Step No.           1", " Time Step No.           2",
                           " Time Step No.           3"});

  const std::string listing = readFile(d + "/r.lst");
  const std::string budgetTitle = "  VOLUMETRIC BUDGET FOR ENTIRE MODEL AT END OF TIME STEP";
  EXPECT_EQ(linesStartingWith(listing, budgetTitle), 2u);
  expectLinesInOrder(
      listing, {budgetTitle + "  2 IN STRESS PERIOD  1", budgetTitle + "  3 IN STRESS PERIOD  2"});
}

TEST(CommandLine, StatusOfEachWayToStart) {
  TempDir dir;
  const std::string d = dir.path().string();
  writeDeck(d, "ok.nam", "ok.lst", "ok.bas", 0);
  const struct {
    const char* what;
    std::string args;
    std::string input;
    int status;
    std::string line;
  } cases[] = {
      // Closed standard input (as under a job scheduler) stops at once, never loops.
      {"no argument, no input", "", "", 1,
       " END OF STANDARD INPUT WHILE WAITING FOR THE NAME OF THE NAME FILE"},
      {"prompt again after a missing name", "", "missing.nam\nok.nam\n", 0, " File does not exist"},
      {"a missing name file as argument", "missing.nam", "", 1, " File does not exist"},
      {"a name file as argument", "ok.nam", "", 0,
       " KELDRAN " KELDRAN_VERSION ": TARN MODULAR FINITE-DIFFERENCE GROUND-WATER FLOW MODEL"},
      {"a folder as the name file", "sub", "", 1,
       " CANNOT OPEN THE NAME FILE \"sub\" ON UNIT 99: IT IS A FOLDER OR CANNOT BE READ"},
      {"an unknown option", "--verbose", "", 1, "keldran: unexpected argument \"--verbose\""},
      {"two arguments", "ok.nam ok.nam", "", 1, "keldran: unexpected argument \"ok.nam\""},
      {"help", "--help", "", 0,
       "usage: keldran [--check] [--quiet | --progress] [--budget-csv] [--timings] [NAMEFILE]"},
      // -h was once taken for the name of a name file.
      {"short help", "-h", "", 0,
       "usage: keldran [--check] [--quiet | --progress] [--budget-csv] [--timings] [NAMEFILE]"},
      {"an option spelt with one dash", "-help", "", 1, "keldran: unexpected argument \"-help\""},
      {"version", "--version", "", 0, "keldran " KELDRAN_VERSION},
  };
  std::filesystem::create_directories(d + "/sub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(runKeldran(d, c.args, c.input, &out), c.status) << out;
    expectLinesInOrder(out, {c.line});
  }
}

TEST(CommandLine, ANameFileArgumentIgnoresTheBatchList) {
  TempDir dir;
  const std::string d = dir.path().string();
  writeDeck(d, "ok.nam", "ok.lst", "ok.bas", 0);
  writeDeck(d, "listed.nam", "listed.lst", "listed.bas", 0);
  writeFile(d + "/keldran.bf", "listed.nam\n");
  std::string out;
  EXPECT_EQ(runKeldran(d, "ok.nam", "", &out), 0) << out;
  EXPECT_TRUE(std::filesystem::exists(d + "/ok.lst"));
  EXPECT_FALSE(std::filesystem::exists(d + "/listed.lst"));
  EXPECT_FALSE(std::filesystem::exists(d + "/keldranbatch.rpt"));
}

TEST(CommandLine, TheNameTypedAtThePromptIsReadToItsEnd) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string longName = std::string(100, 'n') + ".nam";
  writeDeck(d, longName, "long.lst", "long.bas", 0);
  std::string out;
  EXPECT_EQ(runKeldran(d, "", longName + "\n", &out), 0) << out;
  expectLinesInOrder(out, {" Enter the name of the NAME FILE:"});
  EXPECT_TRUE(std::filesystem::exists(d + "/long.lst"));
}

TEST(Settings, NamelistGroupInItsAcceptedForms) {
  const struct {
    const char* text;
    bool read;
    float value;
    const char* warning; // the one warning, or none
  } cases[] = {
      {"&ADDINOPTIONS THCKMIN = 0.5 /\n", true, 0.5f, ""},
      {"$addinoptions thckmin=2.5 $end\n", true, 2.5f, ""},
      {"&AddInOptions\n  THCKMIN = 1.25, ! the least thickness\n&END\n", true, 1.25f, ""},
      {"! settings\n&OTHER X=1 /\n&ADDINOPTIONS THCKMIN=3/\n", true, 3.0f, ""},
      {"&ADDINOPTIONS /\n", true, 7.0f, ""},                      // an empty group keeps the value
      {"&ADDINOPTIONS THCKMIN=1E-2 THCKMIN=4 /", true, 4.0f, ""}, // the last assignment holds
      {"THCKMIN = 0.5\n", false, 7.0f, ""},
      {"", false, 7.0f, ""},
      // A fault is named with its line and ignored; the default stays.
      {"&ADDINOPTIONS THCKMIN=abc /\n", true, 7.0f,
       "keldran.ini, line 1: THCKMIN = abc in &ADDINOPTIONS is not a number; it is ignored"},
      {"! the least thickness\n&ADDINOPTIONS THICK=0.5 /\n", true, 7.0f,
       "keldran.ini, line 2: &ADDINOPTIONS has no setting THICK; it is ignored"},
      // A misspelt name beside a good one: the good one is taken.
      {"&ADDINOPTIONS THCKMN=9,\n THCKMIN=0.5 /\n", true, 0.5f,
       "keldran.ini, line 1: &ADDINOPTIONS has no setting THCKMN; it is ignored"},
      {"&ADDINOPTIONS THCKMIN=0.5\n", false, 7.0f,
       "keldran.ini, line 1: the group &ADDINOPTIONS cannot be read there (each setting is NAME "
       "= value, and the group ends with /); it is ignored"},
      {"&ADDINOPTIONS\n THCKMIN 0.5 /\n", false, 7.0f,
       "keldran.ini, line 2: the group &ADDINOPTIONS cannot be read there (each setting is NAME "
       "= value, and the group ends with /); it is ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    float THCKMIN = 7.0f;
    std::vector<std::string> warnings;
    EXPECT_EQ(parseSettings(c.text, THCKMIN, warnings), c.read);
    EXPECT_EQ(THCKMIN, c.value);
    EXPECT_EQ(warnings, *c.warning == '\0' ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.warning});
  }
}

// Runs readSettingsFile in a folder holding `text` as keldran.ini (or no file at all).
float settingsIn(const char* text) {
  TempDir dir;
  if (text != nullptr)
    writeFile(dir.file("keldran.ini"), text);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  float THCKMIN = -5.0f;
  const Outcome r = runWithUnits([&](Units& units) { THCKMIN = readSettingsFile(units).THCKMIN; });
  std::filesystem::current_path(before);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, "");
  return THCKMIN;
}

TEST(Settings, TheFileGivesTheValueNeverNegativeAndZeroByDefault) {
  EXPECT_EQ(settingsIn("&ADDINOPTIONS THCKMIN=0.25 /\n"), 0.25f);
  EXPECT_EQ(settingsIn("&ADDINOPTIONS THCKMIN=-1 /\n"), 0.0f);
  EXPECT_EQ(settingsIn("&ADDINOPTIONS THCKMIN=x /\n"), 0.0f);
  EXPECT_EQ(settingsIn(nullptr), 0.0f);
}

TEST(Settings, GridOptionsPlaceTheGridAndWarnOfWhatTheyCannotTake) {
  GridPlace place;
  std::vector<std::string> warnings;
  EXPECT_TRUE(parseGridSettings("! where the model lies\n"
                                "&GRIDOPTIONS XORIGIN = 500000.5, YORIGIN=5.4D6,\n"
                                "  ROTATION = -30, CRS = 'EPSG:25832', LengthUnit = FT,\n"
                                "  STARTDATE = '2020-02-29T06:30' /\n",
                                place, warnings));
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(place.xOrigin, 500000.5);
  EXPECT_EQ(place.yOrigin, 5.4e6);
  EXPECT_EQ(place.rotation, -30.0);
  EXPECT_EQ(place.crs, "EPSG:25832");
  EXPECT_EQ(place.lengthUnit, "ft");
  EXPECT_EQ(place.startDate, "2020-02-29T06:30:00");

  // Each fault names its line and is ignored; what can be read is taken.
  const struct {
    const char* text;
    const char* warning;
  } cases[] = {
      {"&GRIDOPTIONS\n XORIGN = 1 /",
       "keldran.ini, line 2: &GRIDOPTIONS has no setting XORIGN; it is ignored"},
      {"&GRIDOPTIONS ROTATION = east /",
       "keldran.ini, line 1: ROTATION = east in &GRIDOPTIONS is not a number; it is ignored"},
      {"&GRIDOPTIONS LENGTHUNIT = 'furlong' /",
       "keldran.ini, line 1: LENGTHUNIT = furlong in &GRIDOPTIONS is not a length unit (m, cm, km, ft or us-ft); it is ignored"},
      {"&GRIDOPTIONS STARTDATE = 2019-02-29 /",
       "keldran.ini, line 1: STARTDATE = 2019-02-29 in &GRIDOPTIONS is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS); it is ignored"},
      {"&GRIDOPTIONS STARTDATE = '2020-01-01T24:00' /",
       "keldran.ini, line 1: STARTDATE = 2020-01-01T24:00 in &GRIDOPTIONS is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS); it is ignored"},
      {"&GRIDOPTIONS XORIGIN = 1\nYORIGIN 2 /",
       "keldran.ini, line 2: the group &GRIDOPTIONS cannot be read there (each setting is NAME = value, and the group ends with /); it is ignored"},
      {"\n&GRIDOPTIONS\n\nXORIGIN = 1\n",
       "keldran.ini, line 2: the group &GRIDOPTIONS cannot be read there (each setting is NAME = value, and the group ends with /); it is ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    GridPlace kept;
    kept.yOrigin = 7.0;
    std::vector<std::string> said;
    parseGridSettings(c.text, kept, said);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], c.warning);
    EXPECT_EQ(kept.yOrigin, 7.0);
    EXPECT_FALSE(kept.xOrigin || kept.rotation || kept.lengthUnit || kept.startDate);
  }
  // A CRS in quotes may hold blanks, commas and slashes; a file without the group says nothing.
  GridPlace proj;
  EXPECT_TRUE(parseGridSettings("&GRIDOPTIONS CRS = '+proj=utm +zone=32, /x' /", proj, warnings));
  EXPECT_EQ(proj.crs, "+proj=utm +zone=32, /x");
  EXPECT_FALSE(parseGridSettings("&ADDINOPTIONS THCKMIN=1 /\n", proj, warnings));
  EXPECT_TRUE(warnings.empty());
}

} // namespace
} // namespace keldran::testing
