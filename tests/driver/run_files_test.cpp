// The files a run writes about itself beside its listing: the run description (JSON) of
// every run, also after an error stop, and the budget table (CSV) of every step on request.
#include "driver/batch.hpp"
#include "tests/support/testing.hpp"
#include "util/json.hpp"

#include <cmath>
#include <filesystem>
#include <limits>

namespace keldran::testing {
namespace {

TEST(JsonText, ValuesAndLayout) {
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"quotes, backslashes and control characters are escaped", jsonString("a\"b\\c\td\x01"),
       "\"a\\\"b\\\\c\\td\\u0001\""},
      // A Latin-1 heading once made the run description invalid JSON.
      {"UTF-8 is kept, and a byte that is not UTF-8 is taken as Latin-1",
       jsonString(
           "Nappe phr\xe9\x61tique \xea, d\xc3\xa9j\xc3\xa0 \xe2\x82\xac, \xc3 \xed\xa0\x80"),
       "\"Nappe phr\xc3\xa9\x61tique \xc3\xaa, d\xc3\xa9j\xc3\xa0 \xe2\x82\xac, \xc3\x83 "
       "\xc3\xad\xc2\xa0\xc2\x80\""},
      {"a 32-bit real in the digits that read back as itself",
       [] {
         JsonWriter w;
         w.values(std::vector<float>{0.1f, 1.0e30f, -111.0f, 3.4028235e38f});
         return w.text();
       }(),
       "[0.1, 1e+30, -111, 3.4028235e+38]\n"},
      {"JSON has no NaN or infinity: null stands for them",
       [] {
         JsonWriter w;
         w.values(std::vector<float>{std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity()});
         return w.text();
       }(),
       "[null, null]\n"},
      {"members one per line, nested arrays broken over lines",
       [] {
         JsonWriter w;
         w.beginObject();
         w.key("n");
         w.value(std::int32_t{3});
         w.key("rows");
         w.beginArray();
         w.values(std::vector<std::int32_t>{1, -1});
         w.values(std::vector<std::int32_t>{0});
         w.endArray();
         w.key("ok");
         w.value(true);
         w.endObject();
         return w.text();
       }(),
       "{\n  \"n\": 3,\n  \"rows\": [\n    [1, -1],\n    [0]\n  ],\n  \"ok\": true\n}\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(Settings, OutputOptionsGroupSwitchesTheBudgetTable) {
  const struct {
    const char* text;
    bool read;
    bool value;
    const char* warning; // the one warning, or none
  } cases[] = {
      {"&OUTPUTOPTIONS BUDGETCSV = T /\n", true, true, ""},
      {"&ADDINOPTIONS THCKMIN=1 /\n$outputoptions budgetcsv=.true. $end\n", true, true, ""},
      {"&OUTPUTOPTIONS BUDGETCSV=.FALSE. /\n", true, false, ""},
      {"&OUTPUTOPTIONS BUDGETCSV=yes /\n", true, false,
       "keldran.ini, line 1: BUDGETCSV = yes in &OUTPUTOPTIONS is not a logical (T or F); it is "
       "ignored"},
      {"&OUTPUTOPTIONS\n THCKMIN=1 /\n", true, false,
       "keldran.ini, line 2: &OUTPUTOPTIONS has no setting THCKMIN; it is ignored"},
      {"&ADDINOPTIONS THCKMIN=1 /\n", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bool budgetCsv = false;
    std::vector<std::string> warnings;
    EXPECT_EQ(parseOutputSettings(c.text, budgetCsv, warnings), c.read);
    EXPECT_EQ(budgetCsv, c.value);
    EXPECT_EQ(warnings, *c.warning == '\0' ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.warning});
  }
  // THCKMIN still reads from a file that holds both groups.
  float THCKMIN = 0.0f;
  std::vector<std::string> warnings;
  EXPECT_TRUE(parseSettings("&ADDINOPTIONS THCKMIN=2 /\n&OUTPUTOPTIONS BUDGETCSV=T /\n", THCKMIN,
                            warnings));
  EXPECT_EQ(THCKMIN, 2.0f);
  EXPECT_TRUE(warnings.empty());
}

// Copies a bundled example into a fresh folder and runs `nameFile` there.
std::string runExample(const TempDir& dir, const char* example, const std::string& args,
                       int expectedStatus = 0) {
  copyExample(example, dir.path());
  std::string out;
  EXPECT_EQ(runKeldran(dir.path().string(), args, "", &out), expectedStatus) << out;
  return out;
}

// The header names every term's four columns; there is a row for every step, whether its
// budget was printed or not. (The rows' numbers are held against the listing by the Python
// reader's tests.)
TEST(BudgetCsvFile, RowsHoldTheListingsBudgetsAndTheHeaderNamesEveryTerm) {
  TempDir dir;
  const std::string console = runExample(dir, "river-valley", "--budget-csv valley.nam");
  const std::vector<std::string> rows = splitLines(readFile(dir.file("valley.budget.csv")));
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(rows[0].starts_with(
      "period,step,DELT,periodTime,totalTime,converged,STORAGE RATE IN,STORAGE RATE OUT,"
      "STORAGE CUMULATIVE IN,STORAGE CUMULATIVE OUT,"))
      << rows[0];
  EXPECT_NE(rows[0].find(",WELLS RATE IN,"), std::string::npos);
  EXPECT_NE(rows[0].find(",RATE PERCENT DISCREPANCY,CUMULATIVE PERCENT DISCREPANCY"),
            std::string::npos);
  EXPECT_EQ(rows.size() - 1, linesStartingWith(console, " Time Step No.").size());
}

// True when every byte of `text` belongs to a well-formed UTF-8 sequence (without the
// finer rules on overlong forms, which the writer's own test holds).
bool wellFormedUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC2 ? 2
                                              : 0;
    if (length == 0 || at + length > text.size())
      return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80)
        return false;
    at += length;
  }
  return true;
}

// A heading and a file name in Latin-1 (e9 and ea) once made the description invalid JSON,
// and every result command failed on a run that had ended well.
TEST(RunDescription, LatinOneHeadingsAndNamesAreWrittenAsUtf8) {
  TempDir dir;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(KELDRAN_SOURCE_DIR) / "examples" / "regional-steady"))
    std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
  std::vector<std::string> bas = splitLines(readFile(dir.file("regional.bas")));
  bas[0] = "Nappe phr\xe9\x61tique, for\xeat";
  std::string text;
  for (const std::string& line : bas)
    text += line + "\n";
  writeFile(dir.file("regional.bas"), text);
  writeFile(dir.file("regional.nam"),
            readFile(dir.file("regional.nam")) + "DATA(BINARY) 45 r\xe9sultat.bin\n");
  std::string out;
  ASSERT_EQ(runKeldran(dir.path().string(), "regional.nam", "", &out), 0) << out;
  const std::string json = readFile(dir.file("regional.run.json"));
  EXPECT_TRUE(wellFormedUtf8(json));
  EXPECT_NE(json.find("\"Nappe phr\xc3\xa9\x61tique, for\xc3\xaat\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"name\": \"r\xc3\xa9sultat.bin\""), std::string::npos);
}

// The description of a run that stopped on an input error still names the status and the
// files opened before the stop; a run that never opened its listing writes none.
TEST(RunDescription, AnErrorStopIsDescribedWithItsStatus) {
  TempDir dir;
  writeFile(dir.file("bad.nam"), "LIST 6 bad.lst\nBAS 1 bad.bas\nXYZ 7 what.dat\n");
  writeFile(dir.file("bad.bas"), "x\n");
  std::string out;
  EXPECT_EQ(runKeldran(dir.path().string(), "bad.nam", "", &out), 1) << out;
  const std::string json = readFile(dir.file("bad.run.json"));
  for (const char* member : {"\"exitStatus\": 1,", "\"status\": \"error stop\",",
                             "\"name\": \"bad.lst\",", "\"name\": \"bad.bas\","})
    EXPECT_NE(json.find(member), std::string::npos) << member << "\n" << json;
  EXPECT_EQ(json.find("\"grid\""), std::string::npos) << json;

  TempDir none;
  writeFile(none.file("nolist.nam"), "BAS 1 x.bas\n");
  EXPECT_EQ(runKeldran(none.path().string(), "nolist.nam", "", &out), 1) << out;
  for (const auto& entry : std::filesystem::directory_iterator(none.path()))
    EXPECT_NE(entry.path().extension(), ".json") << entry.path();
}

// Without a solver the first step cannot converge: the table still gets the step's row,
// marked as not converged, and the description says why the run ended.
TEST(RunDescription, AStepThatDidNotConvergeIsInTheTableAndTheDescription) {
  TempDir dir;
  writeFile(dir.file("run.nam"), "LIST 6 run.lst\nBAS 1 run.bas\n");
  writeFile(dir.file("run.bas"), "basic deck\none layer, two cells\n"
                                 "         1         1         2         1         4\n\n"
                                 "         0         0\nCONSTANT 1\n    -999.0\nCONSTANT 10.0\n"
                                 "       2.0         1       1.0\n");
  std::string out;
  EXPECT_EQ(runKeldran(dir.path().string(), "--budget-csv run.nam", "", &out), 2) << out;
  EXPECT_EQ(readFile(dir.file("run.budget.csv")),
            "period,step,DELT,periodTime,totalTime,converged,TOTAL RATE IN,TOTAL RATE OUT,"
            "TOTAL CUMULATIVE IN,TOTAL CUMULATIVE OUT,RATE IN - OUT,CUMULATIVE IN - OUT,"
            "RATE PERCENT DISCREPANCY,CUMULATIVE PERCENT DISCREPANCY\n"
            "1,1,2,2,2,0,0,0,0,0,0,0,0,0\n");
  const std::string json = readFile(dir.file("run.run.json"));
  for (const char* member : {"\"exitStatus\": 2,", "\"status\": \"not converged\",", "\"DELT\": 2,",
                             "\"converged\": false", "\"IBOUND\": ["})
    EXPECT_NE(json.find(member), std::string::npos) << member << "\n" << json;
}

// A normal end describes the grid, the layer elevations the flow package holds, the cell
// status and every step with its times.
TEST(RunDescription, ANormalEndDescribesGridTimesAndFiles) {
  TempDir dir;
  const std::string console = runExample(dir, "river-valley", "valley.nam");
  const std::string json = readFile(dir.file("valley.run.json"));
  for (const char* member :
       {"\"exitStatus\": 0,", "\"numLayers\": 2,", "\"numRows\": 15,", "\"numCols\": 20,",
        "\"timeUnit\": \"days\",", "\"type\": 1,", "\"top\": null,", "\"IBOUND\": [",
        "\"roles\": [\"heads\"]", "\"roles\": [\"cell-by-cell flows\"],",
        "\"cellByCellPackages\": [\"BCF\", \"WEL\", \"DRN\", \"RIV\", \"EVT\", \"GHB\", \"RCH\"]",
        "\"headFormat\": \"\","})
    EXPECT_NE(json.find(member), std::string::npos) << member;
  // One entry per step of the run, each with its period, step and times.
  std::size_t steps = 0;
  for (std::size_t at = json.find("\"DELT\": "); at != std::string::npos;
       at = json.find("\"DELT\": ", at + 1))
    ++steps;
  EXPECT_EQ(steps, linesStartingWith(console, " Time Step No.").size());
}

// The description once named only the older list and areal packages as savers of a
// cell-by-cell file, called the interbed and restart saves "data" and knew nothing of the
// general finite-difference package's layers. Each case is the file an example's decks
// save on, with the packages whose input names its unit.
TEST(RunDescription, NamesEveryPackageThatSavesOnAUnitForEitherFlowPackage) {
  const struct {
    const char* example;
    const char* nameFile;
    const char* description;
    std::vector<std::string> members;
  } cases[] = {
      {"stream-valley",
       "valley.nam",
       "valley.run.json",
       {"\"cellByCellPackages\": [\"BCF\", \"WEL\", \"GHB\", \"RCH\", \"STR\"]"}},
      {"reservoir-valley",
       "dam.nam",
       "dam.run.json",
       {"\"cellByCellPackages\": [\"BCF\", \"RES\", \"FHB\"]"}},
      {"compacting-clay",
       "clay.nam",
       "clay.run.json",
       {"\"name\": \"clay.sub\",", "\"roles\": [\"subsidence\"]", "\"name\": \"clay.rst\",",
        "\"roles\": [\"restart\"]"}},
      {"radial-well",
       "radial.nam",
       "radial.run.json",
       {"\"type\": 0,", "\"top\": null,", "\"steadyState\": true,", "\"dryHead\": 1e+30,"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    TempDir dir;
    runExample(dir, c.example, c.nameFile);
    const std::string json = readFile(dir.file(c.description));
    std::size_t at = 0;
    for (const std::string& member : c.members) {
      const std::size_t found = json.find(member, at);
      EXPECT_NE(found, std::string::npos) << member << "\n" << json.substr(at, 4000);
      at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(json.find("\"roles\": [\"data\"]"), std::string::npos) << json;
  }
}

// The grid's place on the earth goes from keldran.ini into the description, each setting
// as given; a name the group does not know is warned of on standard error and on the listing
// and the run goes on.
TEST(RunDescription, GridOptionsOfTheSettingsPlaceTheGrid) {
  TempDir dir;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(KELDRAN_SOURCE_DIR) / "examples" / "regional-steady"))
    std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
  writeFile(dir.file("keldran.ini"), "&GRIDOPTIONS XORIGIN = 500000.25, YORIGIN = 5.4E6,\n"
                                     "  ROTATION = 30, CRS = 'EPSG:25832', XORIGN = 1,\n"
                                     "  LENGTHUNIT = 'm', STARTDATE = '2020-01-01' /\n");
  std::string out;
  EXPECT_EQ(runKeldran(dir.path().string(), "regional.nam", "", &out), 0) << out;
  const char* warning = "keldran.ini, line 2: &GRIDOPTIONS has no setting XORIGN; it is ignored";
  EXPECT_NE(out.find(std::string("keldran: warning: ") + warning), std::string::npos) << out;
  expectLinesInOrder(readFile(dir.file("regional.lst")),
                     {" OPENING regional.hds", " ", std::string(" WARNING: ") + warning,
                      "1                                 KELDRAN"});
  expectLinesInOrder(readFile(dir.file("regional.run.json")),
                     {"  \"georeference\": {", "    \"xOrigin\": 500000.25,",
                      "    \"yOrigin\": 5400000,", "    \"rotation\": 30,",
                      "    \"crs\": \"EPSG:25832\",", "    \"lengthUnit\": \"m\",",
                      "    \"startDate\": \"2020-01-01\"", "  },", "  \"grid\": {"});
}

// Each step names the cells whose IBOUND it changed. In the drying example the listing's
// cell conversions of layer 1 (12 columns, 3 rows) give them: step 3 dries DRY(1,12),
// DRY(2,12), DRY(3,12), cells 12, 24 and 36; step 9 wets WET(1,4), WET(2,4), WET(3,4),
// cells 4, 16 and 28, back to 1; the first step changes nothing.
TEST(RunDescription, EachStepNamesTheCellsWhoseStatusItChanged) {
  TempDir dir;
  runExample(dir, "drying-rewetting", "wetdry.nam");
  const std::string json = readFile(dir.file("wetdry.run.json"));
  const auto stepEntry = [&](int step) {
    const std::size_t at = json.find("\"step\": " + std::to_string(step) + ",");
    return json.substr(at, json.find('}', at) - at);
  };
  EXPECT_NE(stepEntry(1).find("\"cells\": [],\n        \"values\": []"), std::string::npos)
      << stepEntry(1);
  EXPECT_NE(stepEntry(3).find("\"cells\": [12, 24, 36],\n        \"values\": [0, 0, 0]"),
            std::string::npos)
      << stepEntry(3);
  EXPECT_NE(stepEntry(9).find("\"cells\": [4, 16, 28],\n        \"values\": [1, 1, 1]"),
            std::string::npos)
      << stepEntry(9);
}

// The description of a model of more than 2048 cells keeps its grid arrays in the companion
// file. A grid of 60 x 60 cells without a solver (its first step does not converge, which
// ends the run at once): IBOUND at the start and at the end, each 3600 int32 values framed
// with a 4-byte header (4 * 14400 + 3 = 57603, bytes 03 E1 00 00) and a 2-byte trailer
// (14404 + 4 bytes before it: 4 * 14404 + 1 = 57617, bytes E1 11 most significant first),
// 14406 bytes each. A small model leaves no companion file, and removes an old one.
TEST(RunDescription, ALargeModelKeepsItsArraysInTheCompanionFile) {
  const auto deck = [](const TempDir& dir, int size) {
    writeFile(dir.file("run.nam"), "LIST 6 run.lst\nBAS 1 run.bas\n");
    writeFile(dir.file("run.bas"),
              cat("large deck\none layer\n",
                  f10({"1", std::to_string(size), std::to_string(size), "1", "4"}),
                  "\n\n         0         0\nCONSTANT 1\n    -999.0\nCONSTANT 10.0\n",
                  "       2.0         1       1.0\n"));
  };
  TempDir dir;
  deck(dir, 60);
  std::string out;
  EXPECT_EQ(runKeldran(dir.path().string(), "run.nam", "", &out), 2) << out;
  const std::string json = readFile(dir.file("run.run.json"));
  expectLinesInOrder(json,
                     {"  \"IBOUND\": {", "    \"file\": \"run.run.bin\",", "    \"offset\": 0,",
                      "    \"shape\": [1, 60, 60],", "    \"type\": \"int32\"",
                      "  \"IBOUNDAtEnd\": {", "    \"offset\": 14406,"});
  EXPECT_LT(json.size(), 10000u);
  const std::string arrays = readFile(dir.file("run.run.bin"));
  ASSERT_EQ(arrays.size(), 2u * 14406u);
  EXPECT_EQ(arrays.substr(0, 8), std::string("\x03\xE1\x00\x00\x01\x00\x00\x00", 8));
  EXPECT_EQ(arrays.substr(14404, 2), "\xE1\x11");

  TempDir small;
  deck(small, 40); // 1600 cells
  writeFile(small.file("run.run.bin"), "left by an earlier run");
  EXPECT_EQ(runKeldran(small.path().string(), "run.nam", "", &out), 2) << out;
  EXPECT_NE(readFile(small.file("run.run.json")).find("\"IBOUND\": [\n    [\n      [1, 1,"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(small.file("run.run.bin")));
}

} // namespace
} // namespace keldran::testing
