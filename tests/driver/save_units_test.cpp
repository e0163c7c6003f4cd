// The units a package's records name for its output files are checked where the records are
// read: a unit that the name file does not open, or the link file's unit, stops the run
// there, with the package, the record and its file and line, before anything is simulated.
#include "driver/registry.hpp"
#include "tests/support/testing.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

// One unit a package saves on, as its input file gives it: the line, and where on it.
struct UnitField {
  int line = 1;  // 1-based
  int field = 0; // fixed form: the 10-column field (0-based); free form: the word
  bool free = false;
  // Or, in the word form of output control, the line that names the unit ("%" stands for it).
  const char* words = nullptr;
};

// A deck of an example in which one package's save units are all set: the file of the
// package, and each of its units. `prefix` starts the package's message.
struct PackageDeck {
  Slot slot;
  const char* example;
  const char* nam;
  const char* file;
  const char* prefix;
  std::vector<UnitField> units;
};

const PackageDeck kDecks[] = {
    {Slot::BCF, "river-valley", "valley.nam", "valley.bcf", " BCF5 RECORD 1: ", {{1, 1}}},
    {Slot::WEL, "river-valley", "valley.nam", "valley.wel", " WEL5 DEFINE RECORD: ", {{1, 1}}},
    {Slot::DRN, "river-valley", "valley.nam", "valley.drn", " DRN5 DEFINE RECORD: ", {{1, 1}}},
    {Slot::RIV, "river-valley", "valley.nam", "valley.riv", " RIV5 DEFINE RECORD: ", {{1, 1}}},
    {Slot::EVT, "river-valley", "valley.nam", "valley.evt", " EVT5 RECORD 1: ", {{1, 1}}},
    {Slot::GHB, "river-valley", "valley.nam", "valley.ghb", " GHB5 DEFINE RECORD: ", {{1, 1}}},
    {Slot::RCH, "river-valley", "valley.nam", "valley.rch", " RCH5 RECORD 1: ", {{1, 1}}},
    {Slot::TLK, "compacting-clay", "clay.nam", "clay.tlk", " TLK1 RECORD 1: ", {{1, 1}, {1, 3}}},
    {Slot::OC,
     "river-valley",
     "valley.nam",
     "valley.oc",
     " OUTPUT CONTROL LINE ",
     {{1, 0, false, "HEAD SAVE UNIT %"}, {2, 0, false, "DRAWDOWN SAVE UNIT %"}}},
    {Slot::GFD, "radial-well", "radial.nam", "radial.gfd", " GFD1 RECORD 1: ", {{1, 1}}},
    {Slot::RES, "reservoir-valley", "dam.nam", "dam.res", " RES1 RECORD 1: ", {{1, 1}}},
    {Slot::STR, "stream-valley", "valley.nam", "valley.str", " STRM RECORD 1: ", {{1, 6}, {1, 7}}},
    {Slot::IBS,
     "compacting-clay",
     "clay.nam",
     "clay.ibs",
     " IBS1 RECORD ",
     {{1, 0}, {7, 3}, {7, 4}, {7, 5}}},
    {Slot::FHB, "reservoir-valley", "dam.nam", "dam.fhb", " FHB1 RECORD 1: ", {{1, 4, true}}},
};

// The first unit a case gives its files; none of the examples uses it or those after it.
constexpr int kFirstUnit = 81;

void copyExample(const TempDir& dir, const std::string& example) {
  for (const auto& entry :
       fs::directory_iterator(fs::path(KELDRAN_SOURCE_DIR) / "examples" / example))
    fs::copy_file(entry.path(), dir.path() / entry.path().filename());
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// The unit of the name file's line of a package key.
int packageUnit(const std::string& nameFile, std::string_view key) {
  for (const std::string& line : splitLines(nameFile))
    if (line.rfind(std::string(key) + " ", 0) == 0)
      return std::stoi(line.substr(key.size() + 1));
  return 0;
}

// Puts `unit` where `at` says on the lines of a package file.
void setUnit(std::vector<std::string>& lines, const UnitField& at, int unit) {
  const std::string value = std::to_string(unit);
  if (at.words != nullptr) {
    std::string line = at.words;
    line.replace(line.find('%'), 1, value);
    // The drawdown unit has no line of its own in the example: it goes in before line 2.
    if (at.line > static_cast<int>(lines.size()) ||
        lines[static_cast<std::size_t>(at.line - 1)].rfind(line.substr(0, 8), 0) != 0)
      lines.insert(lines.begin() + at.line - 1, line);
    else
      lines[static_cast<std::size_t>(at.line - 1)] = line;
    return;
  }
  std::string& line = lines[static_cast<std::size_t>(at.line - 1)];
  if (at.free) {
    std::vector<std::string> words;
    std::size_t from = 0;
    while ((from = line.find_first_not_of(' ', from)) != std::string::npos) {
      const std::size_t to = line.find(' ', from);
      words.push_back(line.substr(from, to - from));
      from = to;
    }
    words[static_cast<std::size_t>(at.field)] = value;
    line.clear();
    for (const std::string& w : words)
      line += (line.empty() ? "" : " ") + w;
    return;
  }
  line.resize(std::max<std::size_t>(line.size(), static_cast<std::size_t>(10 * at.field + 10)),
              ' ');
  line.replace(static_cast<std::size_t>(10 * at.field), 10, f10({value}));
}

// The name file of the example with a binary file for each of the case's units, less the
// line of `dropped` (0: none).
void writeNameFile(const TempDir& dir, const PackageDeck& d, const std::string& original,
                   int dropped) {
  std::string text = original;
  for (std::size_t k = 0; k < d.units.size(); ++k) {
    const int unit = kFirstUnit + static_cast<int>(k);
    if (unit != dropped)
      text += "DATA(BINARY) " + std::to_string(unit) + " saved" + std::to_string(unit) + ".bin\n";
  }
  writeFile(dir.file(d.nam), text);
}

// Every package of the table that saves on files the name file lists has a case here, and
// the run names, through the table, each of its units; a run whose name file lacks one of
// them stops at the record that named it, before any step.
TEST(SaveUnits, EveryUnitAPackageSavesOnIsCheckedWhereItsRecordIsRead) {
  std::map<Slot, const PackageDeck*> decks;
  for (const PackageDeck& d : kDecks)
    decks[d.slot] = &d;
  for (const PackageRow& row : packageTable()) {
    if (row.saveUnits == nullptr || row.writesOwnFile)
      continue;
    SCOPED_TRACE(std::string(keyOf(row.slot)));
    const auto found = decks.find(row.slot);
    if (found == decks.end()) {
      ADD_FAILURE() << "no deck names the save units of " << keyOf(row.slot);
      continue;
    }
    const PackageDeck& d = *found->second;
    TempDir dir;
    copyExample(dir, d.example);
    std::vector<std::string> lines = splitLines(readFile(dir.file(d.file)));
    for (std::size_t k = 0; k < d.units.size(); ++k)
      setUnit(lines, d.units[k], kFirstUnit + static_cast<int>(k));
    writeFile(dir.file(d.file), joinLines(lines));
    const std::string nameFile = readFile(dir.file(d.nam));

    // With every file listed the run ends well, and its description holds a role for each
    // unit (from the package's saves in the table) and, for cell-by-cell flows, the package.
    writeNameFile(dir, d, nameFile, 0);
    std::string out;
    ASSERT_EQ(runKeldran(dir.path().string(), d.nam, "", &out), 0) << out;
    const std::string stem = std::string(d.nam).substr(0, std::string(d.nam).size() - 4);
    const std::string json = readFile(dir.file(stem + ".run.json"));
    for (std::size_t k = 0; k < d.units.size(); ++k) {
      const std::string unit = std::to_string(kFirstUnit + static_cast<int>(k));
      const std::size_t at = json.find("\"name\": \"saved" + unit + ".bin\"");
      ASSERT_NE(at, std::string::npos) << json;
      const std::string entry = json.substr(at, json.find('}', at) - at);
      EXPECT_EQ(entry.find("\"roles\": [\"data\"]"), std::string::npos)
          << "the table names no save of " << keyOf(row.slot) << " on unit " << unit << ": "
          << entry;
      if (entry.find("cell-by-cell") != std::string::npos) {
        const std::string saver = "\"cellByCellPackages\": [\"" + std::string(keyOf(row.slot));
        EXPECT_NE(entry.find(saver + "\"]"), std::string::npos) << entry;
      }
    }

    for (std::size_t k = 0; k < d.units.size(); ++k) {
      const int unit = kFirstUnit + static_cast<int>(k);
      SCOPED_TRACE(unit);
      writeNameFile(dir, d, nameFile, unit);
      ASSERT_EQ(runKeldran(dir.path().string(), d.nam, "", &out), 1) << out;
      EXPECT_EQ(out.find("Time Step No."), std::string::npos) << "stopped only after simulating";
      const std::vector<std::string> listing = splitLines(readFile(dir.file(stem + ".lst")));
      ASSERT_GE(listing.size(), 2u);
      const std::string& message = listing[listing.size() - 2];
      EXPECT_EQ(message.rfind(d.prefix, 0), 0u) << message;
      EXPECT_NE(message.find("UNIT " + std::to_string(unit) + " FOR SAVING "), std::string::npos)
          << message;
      EXPECT_NE(message.find(" IS NOT OPEN: NO LINE OF THE NAME FILE GIVES IT A FILE"),
                std::string::npos)
          << message;
      const int line = d.units[k].line;
      EXPECT_EQ(listing.back(), " IN FILE " + std::string(d.file) + " (UNIT " +
                                    std::to_string(packageUnit(nameFile, keyOf(row.slot))) +
                                    "), LINE " + std::to_string(line));
    }
  }
}

} // namespace
} // namespace keldran::testing

namespace keldran::testing {
namespace {

// A head save on the link file's unit once wrote its records into the link file, which the
// transport model could then no longer read: only the link package writes that unit.
TEST(SaveUnits, NoOtherSaveGoesOntoTheLinkFile) {
  const struct {
    const char* file;
    UnitField at;
    std::vector<std::string> message;
  } cases[] = {
      {"valley.oc",
       {1, 0, false, "HEAD SAVE UNIT %"},
       {" OUTPUT CONTROL LINE HEAD SAVE UNIT: UNIT 50 FOR SAVING THE HEADS IS THE LINK FILE "
        "\"valley.lnk\" (TYPE LMT IN THE NAME FILE), WHICH ONLY THE LINK PACKAGE WRITES",
        " IN FILE valley.oc (UNIT 22), LINE 1"}},
      {"valley.str",
       {1, 7},
       {" STRM RECORD 1: UNIT 50 FOR SAVING THE STREAM FLOW OUT CELL BY CELL IS THE LINK FILE "
        "\"valley.lnk\" (TYPE LMT IN THE NAME FILE), WHICH ONLY THE LINK PACKAGE WRITES",
        " IN FILE valley.str (UNIT 18), LINE 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    copyExample(dir, "stream-valley");
    std::vector<std::string> lines = splitLines(readFile(dir.file(c.file)));
    setUnit(lines, c.at, 50);
    writeFile(dir.file(c.file), joinLines(lines));
    std::string out;
    EXPECT_EQ(runKeldran(dir.path().string(), "valley.nam", "", &out), 1) << out;
    EXPECT_EQ(out.find("Time Step No."), std::string::npos);
    expectLinesInOrder(readFile(dir.file("valley.lst")), c.message);
    EXPECT_EQ(readFile(dir.file("valley.lnk")), "") << "the link file was written";
  }
}

} // namespace
} // namespace keldran::testing
