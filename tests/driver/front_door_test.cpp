// The way into the program as a new user meets it: a deck run from the wrong folder, error
// stops said on standard error and in the run description, a deck checked without a run, the
// console of a long run, settings the program does not know, the copies of the examples and
// the set-up script.
#include "driver/progress.hpp"
#include "tests/support/testing.hpp"
#include "util/format.hpp"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The files of a run's folder, without the two the test helper writes.
std::vector<std::string> deckFiles(const fs::path& folder) {
  std::vector<std::string> names = filesIn(folder);
  std::erase_if(names, [](const std::string& n) { return n == ".stdout" || n == ".stderr"; });
  return names;
}

// A name file run from the folder above its deck once left six empty files there and a
// listing that said only "END OF FILE ... LINE 0"; a package file missing from its own folder
// left an empty one in its place. Now nothing is opened or created, and the message names
// the file, its line of the name file and the folder searched, with the way to run the deck
// when its name file's folder holds the file.
TEST(MissingInput, NothingIsCreatedAndTheMessageSaysWhereItWasLookedFor) {
  TempDir dir;
  const fs::path top = fs::canonical(dir.path());
  copyExample("radial-well", top / "radial-well");
  const Printed above = runKeldranApart(top.string(), "radial-well/radial.nam");
  EXPECT_EQ(above.status, 1) << above.out << above.err;
  EXPECT_EQ(deckFiles(top), std::vector<std::string>{"radial-well"});
  // radial.nam: a comment line, then LIST on line 2 and BAS on line 3.
  expectLinesInOrder(above.out,
                     {" THE BAS INPUT FILE radial.bas OF LINE   3 OF THE NAME FILE DOES NOT "
                      "EXIST IN THE FOLDER " +
                          top.string(),
                      " IT IS IN radial-well, THE FOLDER OF THE NAME FILE; FILE NAMES ARE TAKEN "
                      "FROM THE WORKING FOLDER, SO RUN THE MODEL THERE: cd radial-well && keldran "
                      "radial.nam",
                      " IN NAME FILE radial-well/radial.nam (UNIT 99), LINE 3"});
  EXPECT_EQ(above.err,
            "keldran: error: THE BAS INPUT FILE radial.bas OF LINE 3 OF THE NAME FILE DOES NOT "
            "EXIST IN THE FOLDER " +
                top.string() +
                " IT IS IN radial-well, THE FOLDER OF THE NAME FILE; FILE NAMES ARE TAKEN FROM "
                "THE WORKING FOLDER, SO RUN THE MODEL THERE: cd radial-well && keldran "
                "radial.nam (radial-well/radial.nam, line 3)\n");

  // In its own folder: OC is line 7 of radial.nam; no hint, and no listing either.
  const fs::path deck = top / "radial-well";
  fs::remove(deck / "radial.oc");
  const std::vector<std::string> before = deckFiles(deck);
  const Printed own = runKeldranApart(deck.string(), "radial.nam");
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(deckFiles(deck), before);
  expectLinesInOrder(own.out, {" THE OC INPUT FILE radial.oc OF LINE   7 OF THE NAME FILE DOES "
                               "NOT EXIST IN THE FOLDER " +
                                   deck.string(),
                               " IN NAME FILE radial.nam (UNIT 99), LINE 7"});
  EXPECT_EQ(own.out.find("IT IS IN"), std::string::npos) << own.out;
  EXPECT_EQ(own.err, "keldran: error: THE OC INPUT FILE radial.oc OF LINE 7 OF THE NAME FILE "
                     "DOES NOT EXIST IN THE FOLDER " +
                         deck.string() + " (radial.nam, line 7)\n");
}

// A stop was said only in the listing: standard error now has it in one line with its place,
// and the run description holds the same message, file and line. Standard output keeps only
// the listing-style lines.
TEST(ErrorStop, StandardErrorAndTheDescriptionSayTheMessageAndItsPlace) {
  TempDir dir;
  copyExample("regional-steady", dir.path());
  std::string sip = readFile(dir.file("regional.sip"));
  sip.replace(0, 10, "       2x0"); // MXITER, (2I10)
  writeFile(dir.file("regional.sip"), sip);
  const Printed p = runKeldranApart(dir.path().string(), "regional.nam");
  EXPECT_EQ(p.status, 1);
  // The message as the listing has it, blanks outside the quotes as one.
  expectLinesInOrder(readFile(dir.file("regional.lst")),
                     {" INPUT ERROR: \"       2x0\" IN COLUMNS 1-10 IS NOT AN INTEGER (I10 IN "
                      "FORMAT (2I10))",
                      " FILE regional.sip (UNIT 19), LINE 1"});
  EXPECT_EQ(p.err, "keldran: error: INPUT ERROR: \"       2x0\" IN COLUMNS 1-10 IS NOT AN "
                   "INTEGER (I10 IN FORMAT (2I10)) (regional.sip, line 1; see regional.lst)\n");
  EXPECT_EQ(p.out.find("keldran: error"), std::string::npos);
  const std::string json = readFile(dir.file("regional.run.json"));
  EXPECT_NE(json.find("  \"stop\": {\n"
                      "    \"message\": \"INPUT ERROR: \\\"       2x0\\\" IN COLUMNS 1-10 IS NOT "
                      "AN INTEGER (I10 IN FORMAT (2I10))\",\n"
                      "    \"file\": \"regional.sip\",\n"
                      "    \"line\": 1\n"
                      "  },\n"),
            std::string::npos)
      << json;

  // A normal end says nothing on standard error and has no stop in its description.
  copyExample("regional-steady", dir.path());
  const Printed ok = runKeldranApart(dir.path().string(), "regional.nam");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(readFile(dir.file("regional.run.json")).find("\"stop\""), std::string::npos);
}

// --check reads every example through, prints its summary and solves nothing: no iteration,
// no step in the description, nothing saved.
TEST(Check, EveryExampleIsReadThroughWithoutASolve) {
  const fs::path examples = fs::path(KELDRAN_SOURCE_DIR) / "examples";
  int checked = 0;
  for (const auto& example : fs::directory_iterator(examples)) {
    if (!example.is_directory())
      continue;
    for (const std::string& nam : exampleNameFiles(example.path().filename().string())) {
      SCOPED_TRACE(nam);
      TempDir dir;
      copyExample(example.path().filename().string(), dir.path());
      const std::string stem = fs::path(nam).stem().string();
      const Printed p = runKeldranApart(dir.path().string(), "--check " + nam);
      EXPECT_EQ(p.status, 0) << p.out << p.err;
      EXPECT_EQ(p.err, "");
      expectLinesInOrder(p.out, {" CHECK OF " + nam + ": NO ERROR FOUND, NOTHING WAS SOLVED",
                                 " LISTING:    " + stem + ".lst"});
      for (const char* line : {"Stress Period No.", "Time Step No.", "Iteration", "Outer Iter"})
        EXPECT_EQ(p.out.find(line), std::string::npos) << line;
      const std::string listing = readFile(dir.file(stem + ".lst"));
      EXPECT_EQ(linesStartingWith(listing, " THE DECK WAS CHECKED").size(), 1u);
      EXPECT_EQ(listing.find("ITERATIONS FOR TIME STEP"), std::string::npos);
      const std::string json = readFile(dir.file(stem + ".run.json"));
      EXPECT_NE(json.find("\"check\": true,"), std::string::npos);
      EXPECT_NE(json.find("\"timeSteps\": [],"), std::string::npos) << json;
      if (fs::exists(dir.file(stem + ".hds"))) {
        EXPECT_EQ(fs::file_size(dir.file(stem + ".hds")), 0u);
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 8);
}

// The summary of one example, counted by hand from regional.bas: layer 1 holds 20 fixed
// heads among its 150 cells, layer 2 150 active cells, layer 3 10 fixed heads and 8 inactive
// cells; the work array is what the listing's last reservation line says.
TEST(Check, TheSummaryCountsTheModel) {
  TempDir dir;
  copyExample("regional-steady", dir.path());
  const Printed p = runKeldranApart(dir.path().string(), "--check regional.nam");
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  const std::vector<std::string> used =
      linesStartingWith(readFile(dir.file("regional.lst")), "       7295 ELEMENTS OF X ARRAY");
  EXPECT_FALSE(used.empty());
  expectLinesInOrder(p.out, {
                                " GRID:       3 LAYERS, 10 ROWS, 15 COLUMNS: 450 CELLS, 442 "
                                "ACTIVE, 30 OF FIXED HEAD",
                                " TIME:       1 STRESS PERIOD, 1 TIME STEP, STEADY STATE",
                                " PACKAGES:   BAS BCF SIP OC",
                                " WORK ARRAY: 7295 CELLS OF 4 BYTES (29 KB)",
                            });
}

// An error in the data of the third stress period is found without a run: status 1, the
// first two periods' data in the listing, the located message on standard error.
TEST(Check, AnErrorInTheThirdPeriodIsFoundAndLocated) {
  TempDir dir;
  copyExample("river-valley", dir.path());
  // valley.wel: period 1 lists three wells (lines 4-6), period 2 reuses them (the -1 of
  // line 7); period 3 now lists one well (line 8) in row 99 of a grid of 15 rows.
  std::vector<std::string> wel = splitLines(readFile(dir.file("valley.wel")));
  ASSERT_EQ(wel.size(), 9u);
  ASSERT_EQ(wel[6], "        -1");
  wel[6] = "         1";
  wel.insert(wel.begin() + 7, "         2        99        14     -800. 0");
  std::string text;
  for (const std::string& line : wel)
    text += line + "\n";
  writeFile(dir.file("valley.wel"), text);
  const Printed p = runKeldranApart(dir.path().string(), "--check valley.nam");
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err, "keldran: error: WEL5 ENTRY 1 NAMES A CELL OUTSIDE THE GRID: LAYER 2, ROW 99, "
                   "COLUMN 14 THE GRID HAS 2 LAYERS, 15 ROWS AND 20 COLUMNS (valley.wel, line 8; "
                   "see valley.lst)\n");
  EXPECT_EQ(p.out.find("CHECK OF"), std::string::npos);
  const std::string listing = readFile(dir.file("valley.lst"));
  EXPECT_EQ(linesStartingWith(listing, std::string(28, ' ') + "STRESS PERIOD NO.").size(), 3u);
}

// --quiet drops the solvers' iteration lines and --progress puts one line per step in place
// of the period, step and iteration lines; the listing is the same in every case.
TEST(Console, QuietAndProgressChangeTheConsoleAndNothingElse) {
  TempDir plain, quiet, progress;
  for (const TempDir* d : {&plain, &quiet, &progress})
    copyExample("river-valley", d->path());
  const Printed a = runKeldranApart(plain.path().string(), "valley.nam");
  const Printed q = runKeldranApart(quiet.path().string(), "--quiet valley.nam");
  const Printed g = runKeldranApart(progress.path().string(), "valley.nam --progress");
  for (const Printed* p : {&a, &q, &g}) {
    EXPECT_EQ(p->status, 0) << p->out << p->err;
    EXPECT_EQ(p->err, "");
  }
  const std::string listing = readFile(plain.file("valley.lst"));
  EXPECT_EQ(readFile(quiet.file("valley.lst")), listing);
  EXPECT_EQ(readFile(progress.file("valley.lst")), listing);
  EXPECT_EQ(readFile(progress.file("valley.hds")), readFile(plain.file("valley.hds")));

  // Four periods of ten steps.
  EXPECT_EQ(linesStartingWith(a.out, " Time Step No.").size(), 40u);
  EXPECT_FALSE(linesStartingWith(a.out, " Iteration").empty());
  EXPECT_EQ(linesStartingWith(q.out, " Time Step No.").size(), 40u);
  EXPECT_EQ(linesStartingWith(q.out, " Stress Period No.").size(), 4u);
  EXPECT_TRUE(linesStartingWith(q.out, " Iteration").empty());

  // Not a terminal: one whole line per step, in order, and nothing else after the banner.
  const std::vector<std::string> lines = splitLines(g.out);
  ASSERT_EQ(lines.size(), 41u) << g.out;
  for (int period = 1, n = 1; period <= 4; ++period)
    for (int step = 1; step <= 10; ++step, ++n) {
      const std::string start =
          formatRecord("(1X,'Period',I5,' of    4, step',I7,' of     10')", period, step);
      EXPECT_EQ(lines[static_cast<std::size_t>(n)].rfind(start + ", time ", 0), 0u)
          << lines[static_cast<std::size_t>(n)];
    }
  // The first step of 3650 days in ten steps growing by 1.5: 3650 * 0.5 / (1.5^10 - 1).
  EXPECT_EQ(lines[1].substr(0, 75),
            " Period    1 of    4, step      1 of     10, time  3.2207E+01 days, elapsed");
}

// The progress line's parts, by hand from its format: I5 and I7 counts, the time in 1PE12.4,
// durations as hours:minutes:seconds; the steps ahead counted at the periods' average.
TEST(Console, TheProgressLineAndItsEstimate) {
  EXPECT_EQ(progressText(2, 4, 15, 50, 150.0f, 4, 3.4, 12.0),
            " Period    2 of    4, step     15 of     50, time  1.5000E+02 days, elapsed 0:00:03, "
            "left about 0:00:12");
  EXPECT_EQ(progressText(1, 1, 1, 1, 0.5f, 0, 3725.0, 0.0),
            " Period    1 of    1, step      1 of      1, time  5.0000E-01, elapsed 1:02:05, left "
            "about 0:00:00");
  EXPECT_EQ(durationText(-1.0), "?");
  EXPECT_EQ(durationText(100.0 * 3600.0 + 59.6), "100:01:00");
  // Two periods of 10 and 30 steps read of 5: three more of 20 steps each.
  EXPECT_DOUBLE_EQ(expectedSteps(40, 2, 5), 100.0);
  EXPECT_DOUBLE_EQ(expectedSteps(40, 5, 5), 40.0);
}

// A misspelt setting was silently ignored: now a warning on standard error and in the
// listing names the file, the line and the name, and the run goes on with the rest.
TEST(Settings, WhatTheProgramDoesNotKnowIsWarnedAboutAndTheRunGoesOn) {
  TempDir dir;
  copyExample("regional-steady", dir.path());
  writeFile(dir.file("keldran.ini"), "! settings\n"
                                     "&ADDINOPTIONS THCKMN = 0.01 /\n"
                                     "&OUTPUTOPTION BUDGETCSV = T /\n"
                                     "&OUTPUTOPTIONS BUDGETCSV = T, BUDGET = F /\n");
  const Printed p = runKeldranApart(dir.path().string(), "regional.nam");
  EXPECT_EQ(p.status, 0) << p.out << p.err;
  const std::vector<std::string> warnings = {
      "keldran.ini, line 3: keldran reads no group &OUTPUTOPTION; its settings are ignored",
      "keldran.ini, line 2: &ADDINOPTIONS has no setting THCKMN; it is ignored",
      "keldran.ini, line 4: &OUTPUTOPTIONS has no setting BUDGET; it is ignored",
  };
  std::string err;
  for (const std::string& w : warnings)
    err += "keldran: warning: " + w + "\n";
  EXPECT_EQ(p.err, err);
  const std::string listing = readFile(dir.file("regional.lst"));
  for (const std::string& w : warnings)
    expectLinesInOrder(listing, {" WARNING: " + w});
  EXPECT_TRUE(fs::exists(dir.file("regional.budget.csv"))); // BUDGETCSV = T was taken
}

// A folder of exports and the results of a run in the example's own folder once made the
// test helpers fail: the copy takes what examples/files.txt lists and leaves those behind.
TEST(ExampleCopies, TheExampleIsCopiedAndWhatARunLeftIsNot) {
  TempDir dir;
  const fs::path source = fs::path(KELDRAN_SOURCE_DIR) / "examples";
  const fs::path example = dir.path() / "examples" / "regional-steady";
  fs::create_directories(example);
  fs::copy_file(source / "files.txt", dir.path() / "examples" / "files.txt");
  std::vector<std::string> shipped;
  for (const std::string& line : splitLines(readFile((source / "files.txt").string())))
    if (line.rfind("regional-steady/", 0) == 0) {
      shipped.push_back(line.substr(16));
      fs::copy_file(source / line, example / shipped.back());
    }
  std::sort(shipped.begin(), shipped.end());
  ASSERT_FALSE(shipped.empty());
  fs::create_directories(example / "vtk");
  writeFile((example / "vtk" / "regional_0.vts").string(), "<VTKFile/>\n");
  for (const char* left : {"regional.lst", "regional.hds", "regional.run.json", "heads.png"})
    writeFile((example / left).string(), "written by a run\n");
  const std::string command = "sh '" KELDRAN_SOURCE_DIR "/tests/tools/copy_example.sh' '" +
                              example.string() + "' '" + dir.file("copy") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(filesIn(dir.file("copy")), shipped);
}

// The set-up script with the system's tools stood in for: it lists what is missing, and as a
// plain user prints the apt-get line and stops; as root it installs that and runs the tests.
TEST(SetUp, ThePackagesAMachineLacksAreInstalledOrNamed) {
  TempDir dir;
  const std::string bin = dir.file("bin");
  fs::create_directories(bin);
  const auto tool = [&](const std::string& name, const std::string& body) {
    writeFile(bin + "/" + name, "#!/bin/sh\n" + body);
    ::chmod((bin + "/" + name).c_str(), 0755);
  };
  // Every package is installed but two.
  tool("dpkg-query", "case \"$3\" in python3-pytest|libhypre-dev) echo 'unknown ok not-installed'"
                     "; exit 1;; esac\necho 'install ok installed'\n");
  tool("apt-get", "echo \"apt-get $*\" >> '" + dir.file("log") + "'\n");
  tool("make", "echo \"make $*\" >> '" + dir.file("log") + "'\n");
  const auto run = [&](const char* uid) {
    tool("id", std::string("echo ") + uid + "\n");
    std::filesystem::remove(dir.file("log"));
    const std::string command = "PATH='" + bin +
                                "':\"$PATH\" sh '" KELDRAN_SOURCE_DIR "/tools/check.sh' > '" +
                                dir.file("out") + "' 2> '" + dir.file("err") + "'";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  EXPECT_EQ(run("1000"), 1);
  EXPECT_EQ(readFile(dir.file("err")),
            "keldran set-up: this machine lacks the Debian packages python3-pytest libhypre-dev.\n"
            "Install them as root (for example with sudo), then run this again:\n"
            "  apt-get update && apt-get install -y --no-install-recommends python3-pytest "
            "libhypre-dev\n");
  EXPECT_FALSE(fs::exists(dir.file("log")));

  EXPECT_EQ(run("0"), 0) << readFile(dir.file("err"));
  EXPECT_EQ(readFile(dir.file("log")),
            "apt-get update\n"
            "apt-get install -y --no-install-recommends python3-pytest libhypre-dev\n"
            "make test\n");
}

} // namespace
} // namespace keldran::testing
