// Boundary lists: the cell lists that wells, rivers, drains and general-head boundaries
// read each stress period, with their define record, echo and budget bookkeeping.
#include "boundary/boundary_list.hpp"

#include "core/budget_table.hpp"
#include "util/text.hpp"
#include "util/cbc.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"
#include "util/words.hpp"

#include <algorithm>
#include <cassert>
#include <string>
#include <string_view>
#include <vector>

namespace keldran {
namespace {

// Layer, row and column come first in every entry.
constexpr std::int32_t kCellFields = 3;
// Each auxiliary name widens the dash line under the echo heading by this much.
constexpr std::string_view kAuxDashes = "------------------";

// Reads one line of `width` columns: longer lines are cut, shorter ones filled with blanks.
std::string readLineOfWidth(Units& units, int unit, std::size_t width, const ListTexts& texts,
                            std::string_view what) {
  std::string line;
  if (!units.readLine(unit, line))
    stopWithMessage(units, {joinText({" END OF FILE WHILE READING ", texts.name, " ", what}),
                            joinText({" ", units.describe(unit)})});
  // Free-format lines are cut at this width too, so a word past it is never seen by the code that
  // splits the line.
  line.resize(width, ' ');
  return line;
}

// Callers carry on after this call as if the entry were good, so it must not return. It relies on
// stopWithMessage ending the run.
[[noreturn]] void entryError(Units& units, const ListTexts& texts, int unit, std::int32_t n,
                             const std::string& problem, const std::string& line) {
  stopWithMessage(units,
                  {joinText({" ", texts.name, " ENTRY ", std::to_string(n), " ", problem, ":"}),
                   joinText({" ", trimRight(line)}), joinText({" ", units.describe(unit)})});
}

// One entry as read: layer, row and column, the value fields and the auxiliary values.
struct EntryRead {
  // Everything starts at zero, so value fields a package does not use and auxiliary values it does
  // not name stay 0.
  std::array<std::int32_t, 3> cell{};
  std::array<float, kMaxValueFields> value{};
  std::array<float, kMaxAuxNames> aux{};
};

// Reads entry n (1-based) of a stress period.
EntryRead readEntry(const BoundaryList& list, const ListTexts& texts, const Model& model,
                    Units& units, int unit, std::int32_t n) {
  const std::string line =
      readLineOfWidth(units, unit, kEntryLineWidth, texts, joinText({"ENTRY ", std::to_string(n)}));
  // A package with two value fields needs 3 + 2 = 5 fields on each line; auxiliary values are not
  // counted.
  const std::int32_t required = kCellFields + texts.valueFields;
  EntryRead e;
  auto& cell = e.cell;
  auto& value = e.value;
  auto& aux = e.aux;

  WordCursor words(units, line, unit, model.listUnit);
  if (model.freeFormat == 0) {
    // A line that stops before its last field is a short entry, not a zero.
    const std::size_t lastUsed = line.find_last_not_of(' ');
    // Fields are ten columns wide and lastUsed counts from 0. With five required fields the last
    // one covers 40 to 49, so a line whose last nonblank is at 39 or before is short. A blank
    // field further left passes this test and goes on to parseItems.
    if (lastUsed == std::string::npos || static_cast<std::int32_t>(lastUsed) < 10 * (required - 1))
      entryError(units, texts, unit, n,
                 joinText({"HAS FEWER THAN THE ", std::to_string(required), " FIELDS REQUIRED"}),
                 line);
    // The items must stand in the order of the fields in texts.fixedEntry: three integers, then
    // the reals.
    std::vector<InItem> items{inItem(cell[0]), inItem(cell[1]), inItem(cell[2])};
    for (std::int32_t f = 0; f < texts.valueFields; ++f)
      items.push_back(inItem(value[static_cast<std::size_t>(f)]));
    const ReadResult r = parseItems(line, *parseFormat(texts.fixedEntry.text()), items);
    if (!r.ok())
      entryError(units, texts, unit, n,
                 joinText({"HAS A FIELD THAT IS NOT A NUMBER: \"", trimBoth(r.badField), "\""}),
                 line);
    // Columns count from 1 here: after five fields of ten, the auxiliary words start at column 51.
    words.moveTo(10 * required + 1);
  } else {
    for (std::int32_t f = 0; f < required; ++f) {
      const bool numeric =
          f < kCellFields ? words.tryInteger(cell[static_cast<std::size_t>(f)])
                          : words.tryReal(value[static_cast<std::size_t>(f - kCellFields)]);
      // This test comes before the numeric one so that a line that has run out is reported as
      // short, not as holding a bad number.
      if (words.lastWord().empty())
        entryError(units, texts, unit, n,
                   joinText({"HAS FEWER THAN THE ", std::to_string(required), " FIELDS REQUIRED"}),
                   words.line());
      if (!numeric)
        entryError(units, texts, unit, n,
                   joinText({"HAS A FIELD THAT IS NOT A NUMBER: \"", words.lastWord(), "\""}),
                   words.line());
    }
  }

  // Auxiliary values are words in both forms; a missing one is 0.
  for (std::int32_t a = 0; a < list.auxCount; ++a)
    if (!words.tryReal(aux[static_cast<std::size_t>(a)]))
      entryError(units, texts, unit, n,
                 joinText({"HAS A FIELD THAT IS NOT A NUMBER: \"", words.lastWord(), "\""}),
                 words.line());
  // The cell may still lie outside the grid here; listStressPeriod checks that before it stores
  // the entry.
  return e;
}

// Echoes entry n: layer, row, column, the value fields, the entry number, the auxiliary values.
void echoEntry(const BoundaryList& list, const ListTexts& texts, const Model& model, Units& units,
               std::int32_t n, const EntryRead& e) {
  std::vector<OutItem> items{outItem(e.cell[0]), outItem(e.cell[1]), outItem(e.cell[2])};
  for (std::int32_t f = 0; f < texts.valueFields; ++f)
    items.push_back(outItem(e.value[static_cast<std::size_t>(f)]));
  // The entry number sits between the value fields and the auxiliary values, and texts.echoLine
  // has to take the items in that order.
  items.push_back(outItem(n));
  for (std::int32_t a = 0; a < list.auxCount; ++a)
    items.push_back(outItem(e.aux[static_cast<std::size_t>(a)]));
  writeRecordItems(units, model.listUnit, texts.echoLine, items);
}

// Stores entry n (1-based) in the list block: cell numbers as reals, the value fields, the
// auxiliary values; the entryFlow slot is left alone.
void storeEntry(const BoundaryList& list, const ListTexts& texts, RealView values, std::int32_t n,
                const EntryRead& e) {
  // Entries lie one after another: with six values each, entry 3 starts at index 12.
  const std::size_t base =
      static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(list.valuesPerEntry);
  // A float holds whole numbers exactly up to 16,777,216, so ordinary layer, row and column
  // numbers come back unchanged when listEntry converts them.
  for (std::size_t f = 0; f < 3; ++f)
    values[base + f] = static_cast<float>(e.cell[f]);
  for (std::int32_t f = 0; f < texts.valueFields; ++f)
    values[base + 3 + static_cast<std::size_t>(f)] = e.value[static_cast<std::size_t>(f)];
  // Auxiliary values follow the package's own fields: with two value fields, the first one is at
  // offset 5. If cbcAllocate is 1, one more slot remains at the end of the entry for the flow.
  for (std::int32_t a = 0; a < list.auxCount; ++a)
    values[base + 3 + static_cast<std::size_t>(texts.valueFields + a)] =
        e.aux[static_cast<std::size_t>(a)];
}

// Prints the heading above the echoed entries. With auxiliary names, the Aux formats are given one
// name and one piece of dash line per name, so that both lines grow by the same number of items.
void echoHeading(const BoundaryList& list, const ListTexts& texts, const Model& model,
                 Units& units) {
  if (list.auxCount == 0) {
    writeRecord(units, model.listUnit, texts.echoHeading);
    writeRecord(units, model.listUnit, texts.dashLine);
    return;
  }
  std::vector<OutItem> names;
  std::vector<OutItem> dashes;
  for (std::int32_t a = 0; a < list.auxCount; ++a) {
    names.push_back(outItem(list.auxNames[static_cast<std::size_t>(a)]));
    dashes.push_back(outItem(kAuxDashes));
  }
  writeRecordItems(units, model.listUnit, texts.echoHeadingAux, names);
  writeRecordItems(units, model.listUnit, texts.dashLineAux, dashes);
}

// The option words behind the two numbers of the define record, in any order, up to the
// first word that is not one.
void scanOptions(BoundaryList& list, const ListTexts& texts, const Model& model, Units& units,
                 WordCursor& words) {
  // Both are cleared first, since the words found below add to them and listAllocate sizes each
  // entry from the result.
  list.auxCount = 0;
  list.cbcAllocate = 0;
  for (;;) {
    const std::string word = words.upperWord();
    if (word == "CBCALLOCATE" || word == "CBC") {
      list.cbcAllocate = 1;
      writeRecord(units, model.listUnit,
                  "(1X,'MEMORY IS ALLOCATED FOR CELL-BY-CELL BUDGET TERMS')");
      continue;
    }
    if (word != "AUXILIARY" && word != "AUX")
      return;
    // The name is taken off the line before the limit is tested; otherwise a surplus name would be
    // read as the next option word and could end the scan.
    std::string name = words.upperWord();
    if (list.auxCount >= kMaxAuxNames)
      continue; // a sixth name is taken and dropped
    // Stored names all have the same width: shorter ones are filled with blanks, longer ones cut.
    name.resize(kAuxNameWidth, ' ');
    list.auxNames[static_cast<std::size_t>(list.auxCount)] = name;
    ++list.auxCount;
    writeRecord(units, model.listUnit, texts.auxName, name);
  }
}

} // namespace

// Reads the define record and reserves the list's block in X. It has to run before
// listStressPeriod and the budget functions, which depend on the maximum, the entry size and the
// block location set here.
void listAllocate(BoundaryList& list, const ListTexts& texts, Model& model, WorkArray& X,
                  Units& units) {
  const int unit = unitOf(model, texts.slot);
  writeRecord(units, model.listUnit, texts.heading, unit);
  // A first stress period with a negative count keeps the list as it is, and this makes that an
  // empty list.
  list.count = 0;

  const std::string line =
      readLineOfWidth(units, unit, kDefineLineWidth, texts, "DEFINE RECORD");
  WordCursor words(units, line, unit, model.listUnit);
  if (model.freeFormat == 0) {
    const ReadResult r = parseRecord(line, "(2I10)", list.maxEntries, list.cbcUnit);
    if (!r.ok())
      stopWithMessage(units,
                      {joinText({" ", texts.name, " DEFINE RECORD: \"", trimBoth(r.badField),
                                 "\" IS NOT AN INTEGER IN COLUMNS 1-20:"}),
                       joinText({" ", trimRight(line)}), joinText({" ", units.describe(unit)})});
    // The two I10 fields fill columns 1 to 20, so the option words start at column 21.
    words.moveTo(21);
  } else {
    list.maxEntries = words.integer();
    list.cbcUnit = words.integer();
  }

  writeRecord(units, model.listUnit, texts.maximum, list.maxEntries);
  // A negative maximum would reserve a negative block and hand other packages' cells to
  // this list.
  if (list.maxEntries < 0)
    stopWithMessage(units,
                    {joinText({" ", texts.name, " DEFINE RECORD: THE MAXIMUM NUMBER OF ENTRIES (",
                               std::to_string(list.maxEntries), ") MUST NOT BE NEGATIVE"}),
                     joinText({" ", units.describe(unit)})});
  if (list.cbcUnit < 0)
    writeRecord(units, model.listUnit,
                "(1X,'CELL-BY-CELL FLOWS WILL BE PRINTED WHEN ICBCFL NOT 0')");
  if (list.cbcUnit > 0)
    writeRecord(units, model.listUnit, "(1X,'CELL-BY-CELL FLOWS WILL BE SAVED ON UNIT',I3)",
                list.cbcUnit);

  // Must come before the entry size is worked out, because each auxiliary name and the CBC option
  // add one value to every entry.
  scanOptions(list, texts, model, units, words);

  // Two value fields, one auxiliary name and a flow slot give 3 + 2 + 1 + 1 = 7 values per entry.
  list.valuesPerEntry = kCellFields + texts.valueFields + list.auxCount + list.cbcAllocate;
  // The maximum is widened first so that the product is formed in 64 bits.
  list.locList = X.reserve(static_cast<std::int64_t>(list.maxEntries) * list.valuesPerEntry);
}

void listStressPeriod(BoundaryList& list, const ListTexts& texts, const Model& model, WorkArray& X,
                      Units& units) {
  const int unit = unitOf(model, texts.slot);
  std::int32_t count = 0;
  readFixedOrFree(units, unit, model.freeFormat, "(I10)", count);

  // Negative keeps the last period's entries and count. Zero is different: it goes on to set the
  // count to 0, which empties the list.
  if (count < 0) {
    writeRecord(units, model.listUnit, texts.reuse);
    return;
  }
  // The block has room for maxEntries entries, so a larger count would write past its end.
  if (count > list.maxEntries) {
    writeRecord(units, model.listUnit, texts.tooMany, count, list.maxEntries);
    stopWithMessage(units, {joinText({" ", units.describe(unit)})});
  }
  list.count = count;
  writeRecord(units, model.listUnit, texts.count, count);
  if (count == 0)
    return;

  echoHeading(list, texts, model, units);
  const RealView values = listView(list, X);
  for (std::int32_t n = 1; n <= count; ++n) {
    const EntryRead e = readEntry(list, texts, model, units, unit, n);
    // The echo comes before the grid check, so an entry that stops the run already stands in the
    // listing.
    echoEntry(list, texts, model, units, n, e);
    checkCellInsideGrid(units, model, texts.name, joinText({"ENTRY ", std::to_string(n)}),
                        e.cell[0], e.cell[1], e.cell[2], unit);
    storeEntry(list, texts, values, n, e);
  }
}

// Layer, row and column count from 1, and both ends of each range are allowed. Returns silently
// for a cell inside the grid and otherwise stops the run.
void checkCellInsideGrid(Units& units, const Model& model, std::string_view package,
                         std::string_view entry, std::int32_t layer, std::int32_t row,
                         std::int32_t column, int unit) {
  if (layer >= 1 && layer <= model.numLayers && row >= 1 && row <= model.numRows && column >= 1 &&
      column <= model.numCols)
    return;
  stopWithMessage(units,
                  {joinText({" ", package, " ", entry, " NAMES A CELL OUTSIDE THE GRID: LAYER ",
                             std::to_string(layer), ", ROW ", std::to_string(row), ", COLUMN ",
                             std::to_string(column)}),
                   joinText({" THE GRID HAS ", std::to_string(model.numLayers), " LAYERS, ",
                             std::to_string(model.numRows), " ROWS AND ",
                             std::to_string(model.numCols), " COLUMNS"}),
                   joinText({" ", units.describe(unit)})});
}

RealView listView(const BoundaryList& list, WorkArray& X) {
  // Covers the whole reserved block, not just the entries in use, so loops over it must stop at
  // list.count.
  return X.realView(list.locList, static_cast<std::int64_t>(list.maxEntries) * list.valuesPerEntry);
}

// Here n counts from 0, unlike in storeEntry: with six values per entry, n = 2 starts at index 12,
// which is the third entry.
ListEntry listEntry(std::span<const float> list, std::int32_t valuesPerEntry, std::int32_t n) {
  const std::span<const float> v =
      list.subspan(static_cast<std::size_t>(n) * static_cast<std::size_t>(valuesPerEntry));
  ListEntry e;
  e.layer = static_cast<std::int32_t>(v[0]);
  e.row = static_cast<std::int32_t>(v[1]);
  e.column = static_cast<std::int32_t>(v[2]);
  // The bound keeps the copy inside both this entry and e.value. It does not know the package's
  // field count, so auxiliary values or the flow slot can land in e.value behind the package's own
  // fields. valuesPerEntry must be at least 3, or the unsigned subtraction wraps.
  const std::size_t fields =
      std::min<std::size_t>(kMaxValueFields, static_cast<std::size_t>(valuesPerEntry) - 3);
  for (std::size_t f = 0; f < fields; ++f)
    e.value[f] = v[3 + f];
  return e;
}

// Starts a budget pass: call this once, then recordListFlow for each entry, then endListBudget.
ListBudget beginListBudget(const BoundaryList& list, const ListTexts& texts, const Model& model,
                           WorkArray& X, Units& units) {
  ListBudget b;
  b.cbcMode = cbcModeOf(list.cbcUnit, model);
  b.list = listView(list, X);
  b.buff = X.realView(model.locBUFF, model.numCells);
  // The header announces list.count entries, so recordListFlow has to be called for every one of
  // them, inactive ones included.
  if (b.cbcMode == 2)
    UBDSV2(units, model.stepIndex, model.periodIndex, texts.label, list.cbcUnit, model.numCols,
           model.numRows, model.numLayers, list.count, model.listUnit, model.DELT, model.periodTime,
           model.totalTime);
  // recordListFlow adds into this array, so anything left in it would be counted as flow.
  std::fill(b.buff.begin(), b.buff.end(), 0.0f);
  return b;
}

// Takes n from 0 and prints it from 1. The caller passes `cell` as the index into the flow buffer
// and adds up rateIn and rateOut itself, as they are not touched here.
void recordListFlow(ListBudget& budget, const BoundaryList& list, const ListTexts& texts,
                    const Model& model, Units& units, std::int32_t n, const ListEntry& e,
                    std::int32_t cell, bool active, float q) {
  if (active) {
    if (budget.cbcMode == -1) {
      if (!budget.headingPrinted)
        writeRecord(units, model.listUnit, "(1X/1X,A,'   PERIOD',I3,'   STEP',I3)", texts.label,
                    model.periodIndex, model.stepIndex);
      budget.headingPrinted = true;
      writeRecord(units, model.listUnit, texts.flowLine, n + 1, e.layer, e.row, e.column, q);
    }
    // Added, not assigned, because several entries may name the same cell.
    budget.buff[static_cast<std::size_t>(cell)] += q;
  }
  // Outside the active test, so that the records written match the count in the header.
  if (budget.cbcMode == 2)
    UBDSV2Entry(units, list.cbcUnit, model.numCols, model.numRows, e.column, e.row, e.layer, q);
  // The flow goes in the entry's last slot: with seven values per entry, n = 2 gives 3 x 7 - 1 =
  // 20.
  if (list.cbcAllocate == 1)
    budget
        .list[static_cast<std::size_t>(n + 1) * static_cast<std::size_t>(list.valuesPerEntry) - 1] =
        q;
}

void endListBudget(ListBudget& budget, const BoundaryList& list, const ListTexts& texts,
                   Model& model, Units& units) {
  // An empty list saves no grid, but its budget entry is still added below.
  if (list.count != 0 && budget.cbcMode == 1)
    UBUDSV(units, model.stepIndex, model.periodIndex, texts.label, list.cbcUnit, budget.buff,
           model.numCols, model.numRows, model.numLayers, model.listUnit);
  addBudgetEntry(model, texts.label, static_cast<float>(budget.rateIn),
                 static_cast<float>(budget.rateOut));
}

} // namespace keldran
