// The name file: every file of one simulation with its type and unit number.
#include "driver/namefile.hpp"

#include "driver/registry.hpp"
#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"
#include "util/words.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace keldran {
namespace {

// Units the batch wrapper keeps open while a name file is read.
constexpr int kBatchReportUnit = 97;
constexpr int kBatchListUnit = 98;

bool blankLine(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

bool controlCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// A line ends at its last character that is not a control character: a deck that passed
// through two conversions ends its lines in CR CR LF, and the second CR would otherwise end
// the last word (a file name) of the line.
void dropTrailingControls(std::string& text) {
  while (!text.empty() && controlCharacter(text.back()))
    text.pop_back();
}

// A name with its control characters shown as <code>, for a message.
std::string visibleName(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    if (!controlCharacter(c)) {
      shown += c;
      continue;
    }
    shown += '<';
    shown += std::to_string(static_cast<unsigned char>(c));
    shown += '>';
  }
  return shown;
}

// Where the name-file line being processed came from, for the line of ours after a message.
std::string whereInNameFile(const Units& units, const Model& model) {
  return " IN NAME " + units.describe(model.nameUnit);
}

// Messages go to the console until the listing file is open.
int messageUnit(const Model& model, bool listingOpen) {
  return listingOpen ? model.listUnit : 0;
}

// A unit that the name file may not take: outside the table of units, held by the name file
// or the batch files, or already given to an earlier line (opening it again would close that
// file and lose what was written to it).
void checkUnitFree(Units& units, const Model& model, std::int32_t unit, bool listingOpen) {
  std::string problem;
  if (unit < 1 || unit > kMaxUnit)
    problem = formatRecord("(1X,'UNIT',I11,' IS OUTSIDE THE RANGE OF UNITS 1 TO 99')", unit);
  else if (unit == model.nameUnit)
    problem = formatRecord("(1X,'UNIT',I4,' IS IN USE FOR THE NAME FILE')", unit);
  else if (model.batchMode && unit == kBatchReportUnit)
    problem = formatRecord("(1X,'UNIT',I4,' IS IN USE FOR THE BATCH REPORT')", unit);
  else if (model.batchMode && unit == kBatchListUnit)
    problem = formatRecord("(1X,'UNIT',I4,' IS IN USE FOR THE BATCH LIST')", unit);
  else if (units.isOpen(unit))
    problem =
        formatRecord("(1X,'UNIT',I4,' IS ALREADY OPEN FOR FILE ',A)", unit, units.fileName(unit));
  if (problem.empty())
    return;
  const int out = messageUnit(model, listingOpen);
  units.beginStopMessage();
  units.writeLine(out, problem);
  units.writeLine(out, whereInNameFile(units, model));
  stopRun();
}

// The unit that already holds the file `path` under any name (the same file on disk), or 0.
// A second unit on one file would let a package overwrite another package's input, or the
// name file itself, while both are open.
int unitHoldingFile(const Units& units, const std::string& path) {
  struct stat wanted {};
  if (::stat(path.c_str(), &wanted) != 0)
    return 0; // a new file cannot be open yet
  for (int unit = 1; unit <= kMaxUnit; ++unit) {
    if (!units.isOpen(unit))
      continue;
    struct stat held {};
    if (::stat(units.fileName(unit).c_str(), &held) == 0 && held.st_dev == wanted.st_dev &&
        held.st_ino == wanted.st_ino)
      return unit;
  }
  return 0;
}

void checkFileFree(Units& units, const Model& model, const std::string& fileName,
                   bool listingOpen) {
  const int holder = unitHoldingFile(units, fileName);
  if (holder == 0)
    return;
  const int out = messageUnit(model, listingOpen);
  units.beginStopMessage();
  writeRecord(units, out, "(1X,'FILE ',A,' IS ALREADY OPEN ON UNIT',I4)", fileName, holder);
  units.writeLine(out, whereInNameFile(units, model));
  stopRun();
}

// The slot whose key equals the type word compared as a 4-character field filled with
// blanks; -1 when there is none. An empty type word matches nothing, so the blank slots
// can never take a unit.
int slotOfType(std::string_view type) {
  if (type.empty() || type.size() > 4)
    return -1;
  std::string field(type);
  field.resize(4, ' ');
  for (int slot = 0; slot < kSlotCount; ++slot)
    if (field == packageKeys[static_cast<std::size_t>(slot)])
      return slot;
  return -1;
}

// Two names of one file: the same file on disk when both exist, else the same name.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool aExists = ::stat(a.c_str(), &sa) == 0;
  const bool bExists = ::stat(b.c_str(), &sb) == 0;
  if (aExists && bExists)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return !aExists && !bExists && a == b;
}

// One entry of the name file as a look ahead of the reading pass sees it.
struct LookedAtLine {
  std::string type;
  std::string fileName;
  bool direct = false;
  std::int64_t line = 0;
};

// Looks at every line of the name file before anything is opened: calls `look` with the
// listing's line first and then every other entry, and rewinds the name file. Lines that do
// not parse, and a name file that does not begin with its listing, are left to the reading
// pass, which reports them. A name file that comes through a pipe cannot be read twice and
// is not looked at.
template <class Look> void lookAhead(Units& units, const Model& model, Look look) {
  if (!units.canRewind(model.nameUnit))
    return;
  std::string text;
  bool listingSeen = false;
  while (units.readLine(model.nameUnit, text)) {
    dropTrailingControls(text);
    if (blankLine(text) || text.front() == '#')
      continue;
    WordCursor words(units, lineBuffer(text), model.nameUnit, -1);
    LookedAtLine entry;
    entry.type = words.upperWord();
    std::int32_t unit = 0;
    if (!words.tryInteger(unit))
      continue;
    entry.fileName = words.word();
    entry.direct = words.upperWord() == "DIRECT";
    entry.line = units.lineNumber(model.nameUnit);
    if (!listingSeen && entry.type != "LIST")
      break;
    listingSeen = true;
    look(entry);
  }
  units.rewind(model.nameUnit);
}

// The listing file is the first file the name file opens and the only one written while the
// name file is read: its header would overwrite a file that a later line names as input (a
// typing slip for the listing's name). So the whole name file is looked at before the
// listing is opened.
void checkListingFile(Units& units, const Model& model) {
  LookedAtLine listing;
  lookAhead(units, model, [&](const LookedAtLine& e) {
    if (listing.line == 0) {
      listing = e;
      return;
    }
    if (!sameFile(listing.fileName, e.fileName))
      return;
    units.beginStopMessage();
    units.writeLine(0, formatRecord("(1X,'THE LISTING FILE ',A,' OF LINE',I4,' IS ALSO NAMED ON "
                                    "LINE',I4,' AS FILE TYPE ',A)",
                                    listing.fileName, listing.line, e.line, e.type));
    units.writeLine(0, " NOTHING IS OPENED: THE LISTING WOULD OVERWRITE THAT FILE");
    units.writeLine(0, whereInNameFile(units, model));
    stopRun();
  });
}

// The type words whose file is a package's input: the basic package's and every package
// key's, except a package that writes the file of its own line (the link file). DATA files
// may be read or written, so they are not among them.
bool namesPackageInput(std::string_view type) {
  if (type == "BAS")
    return true;
  const int slot = slotOfType(type);
  const PackageRow* row = slot < 0 ? nullptr : packageRow(static_cast<Slot>(slot));
  return row != nullptr && !row->writesOwnFile;
}

// Opening a file that does not exist creates it empty, and a package would then stop at its
// first record with nothing said of why (a deck run from another folder leaves such empty
// files behind). So a package's input must exist: the message names the file, the line and
// the folder it was looked for in, and when the folder of the name file holds the file it
// says how to run there.
void checkInputExists(Units& units, const Model& model, const std::string& type,
                      const std::string& fileName) {
  std::error_code ignored;
  if (!namesPackageInput(type) || std::filesystem::exists(fileName, ignored))
    return;
  const std::filesystem::path nameFile = units.fileName(model.nameUnit);
  const std::filesystem::path there = nameFile.parent_path();
  const std::string cwd = std::filesystem::current_path(ignored).string();
  units.beginStopMessage();
  units.writeLine(units.messageUnit(),
                  formatRecord("(1X,'THE ',A,' INPUT FILE ',A,' OF LINE',I4,' OF THE NAME FILE "
                               "DOES NOT EXIST IN THE FOLDER ',A)",
                               type, fileName, units.lineNumber(model.nameUnit), cwd));
  if (!there.empty() && std::filesystem::path(fileName).is_relative() &&
      std::filesystem::exists(there / fileName, ignored)) {
    units.writeLine(units.messageUnit(),
                    " IT IS IN " + there.string() +
                        ", THE FOLDER OF THE NAME FILE; FILE NAMES ARE TAKEN FROM THE WORKING "
                        "FOLDER, SO RUN THE MODEL THERE: cd " +
                        there.string() + " && keldran " + nameFile.filename().string());
  }
  units.writeLine(units.messageUnit(), whereInNameFile(units, model));
  stopRun();
}

// Every input file of the name file, before anything is opened or created; a name file
// from a pipe is checked as it is read.
void checkInputsExist(Units& units, const Model& model) {
  bool listing = true;
  lookAhead(units, model, [&](const LookedAtLine& e) {
    if (std::exchange(listing, false))
      return;
    if (e.direct)
      return; // a direct-access file is read back from what the run writes to it
    if (std::any_of(e.fileName.begin(), e.fileName.end(), controlCharacter))
      return; // the reading pass refuses the name itself
    checkInputExists(units, model, e.type, e.fileName);
  });
}

// One line of the name file: its type word, unit, file name and access.
struct NameEntry {
  std::string type;
  std::int32_t unit = 0;
  std::string fileName;
  bool direct = false;
  std::int32_t recordLength = 0;
  FileForm form = FileForm::Formatted;
};

// Files of package types fill the package's slot; BAS, DATA and DATA(BINARY) have their own
// meaning, and the first entry must be the listing file.
void classifyEntry(Units& units, Model& model, NameEntry& entry, bool listingOpen) {
  if (!listingOpen) {
    if (entry.type != "LIST") {
      units.beginStopMessage();
      units.writeLine(0, " FIRST ENTRY IN NAME FILE MUST BE \"LIST\".");
      units.writeLine(0, whereInNameFile(units, model));
      stopRun();
    }
    model.listUnit = entry.unit;
  } else if (entry.type == "BAS") {
    model.basUnit = entry.unit;
  } else if (entry.type == "DATA(BINARY)") {
    entry.form = FileForm::Unformatted;
  } else if (entry.type != "DATA") {
    const int slot = slotOfType(entry.type);
    if (slot < 0) {
      units.beginStopMessage();
      writeRecord(units, model.listUnit, "(1X,'ILLEGAL FILE TYPE IN NAME FILE: ',A)", entry.type);
      units.writeLine(model.listUnit, whereInNameFile(units, model));
      stopRun();
    }
    model.unitTable[static_cast<std::size_t>(slot)] = entry.unit; // a later line of the key wins
  }
}

// A control character inside a file name (a quoted one may hold any) would make a file that
// no one can name again: the name is refused before anything is opened under it.
void checkNameCharacters(Units& units, const Model& model, const std::string& fileName,
                         bool listingOpen) {
  const auto bad = std::find_if(fileName.begin(), fileName.end(), controlCharacter);
  if (bad == fileName.end())
    return;
  const int out = messageUnit(model, listingOpen);
  writeRecord(
      units, out,
      "(1X,'THE FILE NAME \"',A,'\" HOLDS A CONTROL CHARACTER (CODE',I4,'); NO FILE IS OPENED UNDER IT')",
      visibleName(fileName), static_cast<std::int32_t>(static_cast<unsigned char>(*bad)));
  units.writeLine(out, whereInNameFile(units, model));
  stopRun();
}

// Reads the words of one entry; the type and unit come first, so that a bad type is
// reported before the rest of the line is looked at.
NameEntry readEntry(Units& units, Model& model, WordCursor& words, bool listingOpen) {
  NameEntry entry;
  entry.type = words.upperWord();
  entry.unit = words.integer();
  classifyEntry(units, model, entry, listingOpen);
  entry.fileName = words.word();
  checkNameCharacters(units, model, entry.fileName, listingOpen);
  entry.direct = words.upperWord() == "DIRECT";
  if (entry.direct)
    entry.recordLength = words.integer();
  return entry;
}

// The files the run reads by their type: the basic package's and every package's input.
// A package that writes the file of its own line (the link file) does not read it.
void declareInputUse(Units& units, const NameEntry& e, bool listingOpen) {
  if (!listingOpen || e.type == "DATA" || e.type == "DATA(BINARY)")
    return;
  const int slot = slotOfType(e.type);
  if (slot >= 0 && packageRow(static_cast<Slot>(slot)) != nullptr &&
      packageRow(static_cast<Slot>(slot))->writesOwnFile)
    return;
  units.declareInput(e.unit, "THE " + e.type + " FILE");
}

// The solvers and the flow packages: a solver works on the conductances and storage that a
// flow package forms, so a solver without one would solve equations nothing wrote. At most
// one solver, since every solver sizes its own logs by the iteration limit it sets. (A deck
// of the basic package alone, without a solver, still runs: no iteration, and its step ends
// as not converged.)
std::vector<Slot> slotsOfRole(PackageRole role) {
  std::vector<Slot> slots;
  for (const PackageRow& row : packageTable())
    if (row.role == role)
      slots.push_back(row.slot);
  return slots;
}

std::string slotKey(Slot slot) {
  return std::string(keyOf(slot));
}

// The keys of the flow packages joined by `word`: "BCF AND GFD", "BCF OR GFD".
std::string flowKeys(std::string_view word) {
  std::string keys;
  for (const Slot slot : slotsOfRole(PackageRole::Flow)) {
    if (!keys.empty())
      keys.append(" ").append(word).append(" ");
    keys.append(keyOf(slot));
  }
  return keys;
}

// The flow package line met so far: its type word and its line in the name file.
struct FlowEntry {
  std::string type;
  std::int64_t line = 0;
};

// Both flow packages fill the same conductance and storage arrays, so a name file may name
// only one of them.
void checkOneFlowPackage(Units& units, const Model& model, const NameEntry& entry,
                         FlowEntry& seen) {
  const int slot = slotOfType(entry.type);
  if (slot < 0 || packageRow(static_cast<Slot>(slot)) == nullptr ||
      packageRow(static_cast<Slot>(slot))->role != PackageRole::Flow)
    return;
  const std::int64_t line = units.lineNumber(model.nameUnit);
  if (seen.type.empty() || seen.type == entry.type) {
    seen = {entry.type, line};
    return;
  }
  units.beginStopMessage();
  writeRecord(units, model.listUnit,
              "(1X,'TWO FLOW PACKAGES IN THE NAME FILE: ',A,' ON LINE',I6,' AND ',A,' ON LINE',I6)",
              seen.type, static_cast<std::int32_t>(seen.line), entry.type,
              static_cast<std::int32_t>(line));
  writeRecord(
      units, model.listUnit,
      "(1X,'ONLY ONE OF ',A,' MAY BE USED: BOTH FILL THE SAME CONDUCTANCE',' AND STORAGE ARRAYS')",
      flowKeys("AND"));
  units.writeLine(model.listUnit, whereInNameFile(units, model));
  stopRun();
}

// Opens the entry's file on its unit, echoing it once the listing is open.
void openEntry(Units& units, const Model& model, const NameEntry& e, bool listingOpen) {
  checkUnitFree(units, model, e.unit, listingOpen);
  checkFileFree(units, model, e.fileName, listingOpen);
  if (e.direct) {
    if (listingOpen)
      writeRecord(units, model.listUnit,
                  "(1X/1X,'OPENING ',A/1X,'FILE TYPE:',A,'   UNIT',I4,'   DIRECT ACCESS',I10)",
                  e.fileName, e.type, e.unit, e.recordLength);
    units.open(e.unit, e.fileName, e.form, FileAccess::Direct, e.recordLength);
    return;
  }
  if (listingOpen)
    checkInputExists(units, model, e.type, e.fileName);
  if (listingOpen)
    writeRecord(units, model.listUnit, "(1X/1X,'OPENING ',A/1X,'FILE TYPE:',A,'   UNIT',I4)",
                e.fileName, e.type, e.unit);
  units.open(e.unit, e.fileName, e.form, FileAccess::Sequential);
  declareInputUse(units, e, listingOpen);
}

// The line of the name file that gave each slot its unit (the later of two lines of a key).
using SlotLines = std::array<std::int64_t, kSlotCount>;

void checkOneSolver(Units& units, const Model& model, const SlotLines& lines) {
  Slot first{};
  bool seen = false;
  for (Slot slot : slotsOfRole(PackageRole::Solver)) {
    if (!active(model, slot))
      continue;
    if (!seen) {
      first = slot;
      seen = true;
      continue;
    }
    units.beginStopMessage();
    writeRecord(units, model.listUnit,
                "(1X,'THE NAME FILE NAMES TWO SOLVERS: ',A,' ON LINE',I4,' AND ',A,' ON LINE',I4)",
                slotKey(first), lines[static_cast<std::size_t>(first)], slotKey(slot),
                lines[static_cast<std::size_t>(slot)]);
    units.writeLine(model.listUnit, " ONE SOLVER SOLVES THE EQUATIONS OF A RUN; REMOVE THE OTHER");
    units.writeLine(model.listUnit, " NAME FILE: " + units.fileName(model.nameUnit));
    stopRun();
  }
}

void checkFlowPackage(Units& units, const Model& model, const SlotLines& lines) {
  if (anyActive(model, PackageRole::Flow))
    return;
  for (Slot slot : slotsOfRole(PackageRole::Solver)) {
    if (!active(model, slot))
      continue;
    units.beginStopMessage();
    writeRecord(units, model.listUnit,
                "(1X,'THE NAME FILE NAMES NO FLOW PACKAGE (',A,') FOR SOLVER ',A,' ON LINE',I4)",
                flowKeys("OR"), slotKey(slot), lines[static_cast<std::size_t>(slot)]);
    units.writeLine(model.listUnit,
                    " WITHOUT ONE NOTHING FORMS THE CONDUCTANCES AND STORAGE OF THE CELLS");
    units.writeLine(model.listUnit, " NAME FILE: " + units.fileName(model.nameUnit));
    stopRun();
  }
}

// The checks once every line is read: at least one entry, and the basic package's file.
void checkNameFileComplete(Units& units, const Model& model, bool anyEntry,
                           const SlotLines& lines) {
  if (!anyEntry) {
    units.beginStopMessage();
    units.writeLine(0, " NAME FILE IS EMPTY.");
    units.writeLine(0, " NAME FILE: " + units.fileName(model.nameUnit));
    stopRun();
  }
  if (model.basUnit == 0) {
    units.beginStopMessage();
    units.writeLine(model.listUnit, " BAS PACKAGE FILE HAS NOT BEEN OPENED.");
    units.writeLine(model.listUnit, " NAME FILE: " + units.fileName(model.nameUnit));
    stopRun();
  }
  checkOneSolver(units, model, lines);
  checkFlowPackage(units, model, lines);
}

} // namespace

void readNameFile(Units& units, Model& model, std::vector<NameFileEntry>* opened) {
  model.unitTable.fill(0);
  model.listUnit = 0;
  model.basUnit = 0;
  bool listingOpen = false;
  bool anyEntry = false;
  SlotLines slotLines{};
  units.forgetUses(); // a run may read what the run before it wrote
  units.declareInput(model.nameUnit, "THE NAME FILE");
  checkListingFile(units, model);
  checkInputsExist(units, model);
  FlowEntry flowEntry;

  std::string text;
  while (units.readLine(model.nameUnit, text)) {
    dropTrailingControls(text);
    if (blankLine(text))
      continue;
    if (text.front() == '#') {
      // A comment is kept in the listing so the deck's notes stand beside its echo.
      if (listingOpen)
        units.writeLine(model.listUnit,
                        lineBuffer(text).substr(0, std::max<std::size_t>(80, text.size())));
      continue;
    }
    WordCursor words(units, lineBuffer(text), model.nameUnit, messageUnit(model, listingOpen));
    const NameEntry entry = readEntry(units, model, words, listingOpen);
    const int slot = slotOfType(entry.type);
    if (listingOpen && slot >= 0)
      slotLines[static_cast<std::size_t>(slot)] = units.lineNumber(model.nameUnit);
    checkOneFlowPackage(units, model, entry, flowEntry);
    openEntry(units, model, entry, listingOpen);
    if (opened != nullptr)
      opened->push_back({entry.type, entry.unit, entry.fileName,
                         entry.form == FileForm::Unformatted, entry.direct, entry.recordLength});
    anyEntry = true;
    if (!listingOpen) {
      writeRecord(units, model.listUnit, "(1X,'LISTING FILE: ',A/25X,'UNIT',I4)", entry.fileName,
                  entry.unit);
      listingOpen = true;
      units.setMessageUnit(model.listUnit);
    }
  }
  checkNameFileComplete(units, model, anyEntry, slotLines);
  units.close(model.nameUnit);
}

} // namespace keldran
