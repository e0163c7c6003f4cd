// The package table: what its rows tell the rest of the run, and the report lines of every
// package's reservation.
#include "driver/registry.hpp"
#include "tests/driver/deck.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

constexpr int kListUnit = 6;

// An unknown key is recorded as a failure and the search still returns a row, because a reference
// has to refer to something. ADD_FAILURE is used since the fatal assertions need a function
// returning void. The fallback relies on the table having at least one row.
const PackageRow& rowOfKey(std::string_view key) {
  for (const PackageRow& row : packageTable())
    if (keyOf(row.slot) == key)
      return row;
  ADD_FAILURE() << "no row for " << key;
  return packageTable().front();
}

// The cell-by-cell unit of every package that writes budget terms was once known to the run
// description for only some of them: every such package names the files it saves on.
TEST(PackageTable, EveryPackageWithABudgetNamesTheFilesItSaves) {
  for (const PackageRow& row : packageTable()) {
    // A null procedure means that the package has no budget phase, so it has no terms to save and
    // is passed over. EXPECT_NE lets the loop go on, so one run names all the rows that lack
    // saveUnits.
    if (row.procedure(PackagePhase::Budget) == nullptr)
      continue;
    EXPECT_NE(row.saveUnits, nullptr) << keyOf(row.slot);
  }
}

// A package active in the run saves on the units its record holds; a package the name file
// does not name saves on none, whatever its record holds.
TEST(PackageTable, SavesAreThoseOfTheActivePackages) {
  Packages p;
  Model model;
  // The unit numbers are all different, so a number in the result tells which field it was read
  // from. The two STR saves share the same role name and can be told apart by 41 and 42 alone.
  p.flow.cbcUnit = 40;
  p.str.leakageCbcUnit = 41;
  p.str.outflowCbcUnit = 42;
  p.ibs.subsidenceUnit = 43;
  p.wel.list.cbcUnit = 44; // WEL is not named
  model.oc.headSaveUnit = 30;
  // A nonzero entry in the unit table makes a package active. Adding 10 keeps the entry nonzero
  // even for a slot whose index is 0; the values themselves do not appear in the expected saves.
  for (const Slot slot : {Slot::GFD, Slot::STR, Slot::IBS, Slot::OC})
    model.unitTable[static_cast<std::size_t>(slot)] = 10 + static_cast<int>(slot);
  std::vector<std::string> saves;
  for (const PackageSave& s : packageSaves(p, model))
    saves.push_back(
        cat(keyOf(s.slot), " ", saveRoleName(s.save.role), " ", std::to_string(s.save.unit)));
  // The vectors are compared in order, so the sequence OC, GFD, STR, IBS is part of the check; it
  // is neither the order of the assignments nor that of the slot loop above. No entry with unit 44
  // may appear.
  EXPECT_EQ(saves, (std::vector<std::string>{"OC heads 30", "GFD cell-by-cell flows 40",
                                             "STR cell-by-cell flows 41",
                                             "STR cell-by-cell flows 42", "IBS subsidence 43"}));
}

TEST(ReservationReport, EachPackageHasItsOwnLines) {
  // Own cells 12345 (start 1, xNext 12346), used 12345 out of a limit of 1000: past it.
  const struct {
    const char* key;
    // The lines are written out in full because packages differ in wording and field width, and a
    // common pattern would hide that. The count ends in column 11 for WEL, 8 for PCG and 7 for
    // HFB; TLK has no blank after it, and RCH says MADE where WEL says DIMENSIONED.
    std::vector<std::string> lines;
  } cases[] = {
      {"WEL",
       {"      12345 ELEMENTS IN X ARRAY ARE USED BY WEL",
        "      12345 ELEMENTS OF X ARRAY USED OUT OF       1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"RCH",
       {"      12345 ELEMENTS IN X ARRAY ARE USED BY RCH",
        "      12345 ELEMENTS OF X ARRAY USED OUT OF       1000",
        "    ***X ARRAY MUST BE MADE LARGER***"}},
      {"EVT",
       {"      12345 ELEMENTS OF X ARRAY ARE USED BY EVT",
        "      12345 ELEMENTS OF X ARRAY USED OUT OF       1000",
        "    ***X ARRAY MUST BE MADE LARGER***"}},
      {"PCG",
       {"   12345 ELEMENTS IN X ARRAY ARE USED BY PCG",
        "   12345 ELEMENTS OF X ARRAY USED OUT OF   1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"DE4",
       {"      12345 ELEMENTS IN X ARRAY ARE USED BY DE4",
        "      12345 ELEMENTS OF X ARRAY USED OUT OF       1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"GFD",
       {"    12345 ELEMENTS IN X ARRAY ARE USED BY GFD",
        "    12345 ELEMENTS OF X ARRAY USED OUT OF    1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"RES",
       {"    12345 ELEMENTS IN X ARRAY ARE USED FOR RESERVOIRS",
        "    12345 ELEMENTS OF X ARRAY USED OUT OF    1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"FHB",
       {"    12345 ELEMENTS IN X ARRAY ARE USED BY FHB1",
        "    12345 ELEMENTS OF X ARRAY USED OUT OF    1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"STR",
       {"    12345 ELEMENTS IN X ARRAY ARE USED FOR STREAMS",
        "    12345 ELEMENTS OF X ARRAY USED OUT OF   1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"IBS",
       {"    12345 ELEMENTS OF X ARRAY USED FOR INTERBED STORAGE",
        "    12345 ELEMENTS OF X ARRAY USED OUT OF    1000",
        "    ***X ARRAY MUST BE MADE LARGER***"}},
      {"HFB",
       {"  12345 ELEMENTS IN X ARRAY ARE USED FOR HORIZONTAL FLOW BARRIERS",
        "  12345 ELEMENTS OF X ARRAY USED OUT OF   1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"CHD",
       {"  12345 ELEMENTS IN X ARRAY ARE USED FOR CONSTANT-HEAD CELLS",
        "  12345 ELEMENTS OF X ARRAY USED OUT OF   1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"TLK",
       {"  12345ELEMENTS IN X ARRAY ARE USED FOR TRANSIENT LEAKAGE",
        "  12345ELEMENTS OF X ARRAY USED OUT OF    1000",
        "    *** X ARRAY MUST BE DIMENSIONED LARGER ***"}},
      {"BCF",
       {"      12345 ELEMENTS IN X ARRAY ARE USED BY BCF",
        "      12345 ELEMENTS OF X ARRAY USED OUT OF       1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"DRN",
       {"      12345 ELEMENTS IN X ARRAY ARE USED BY DRN",
        "      12345 ELEMENTS OF X ARRAY USED OUT OF       1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"RIV",
       {"      12345 ELEMENTS IN X ARRAY ARE USED BY RIV",
        "      12345 ELEMENTS OF X ARRAY USED OUT OF       1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"GHB",
       {"      12345 ELEMENTS IN X ARRAY ARE USED BY GHB",
        "      12345 ELEMENTS OF X ARRAY USED OUT OF       1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"SIP",
       {"      12345 ELEMENTS IN X ARRAY ARE USED BY SIP",
        "      12345 ELEMENTS OF X ARRAY USED OUT OF       1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"SOR",
       {"      12345 ELEMENTS IN X ARRAY ARE USED BY SOR",
        "      12345 ELEMENTS OF X ARRAY USED OUT OF       1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
      {"HMG",
       {"      12345 ELEMENTS IN X ARRAY ARE USED BY HMG",
        "      12345 ELEMENTS OF X ARRAY USED OUT OF       1000",
        "    ***X ARRAY MUST BE DIMENSIONED LARGER***"}},
  };
  // Every package that reserves arrays has its case.
  for (const PackageRow& row : packageTable()) {
    if (!row.reports)
      continue;
    // This finds a reporting row without a case. The opposite slip, a case whose key has no row,
    // is caught by rowOfKey in the loop below, so a package added to the table or renamed must be
    // changed here too.
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const auto& c) {
      return keyOf(row.slot) == c.key;
    })) << keyOf(row.slot);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // A new deck for each package keeps its listing to one report, which the comparison of the
    // whole file below depends on.
    Deck deck;
    const Outcome r = runWithUnits([&](Units& units) {
      units.open(kListUnit, deck.path("out.lst"));
      // With a start of 1 the package's own count and the total used are the same, 12346 - 1 =
      // 12345, so these cases cannot show the two being confused. The next test starts at 101 for
      // that.
      reportReservation(units, kListUnit, c.key, rowOfKey(c.key).reservation, 1, 12346, 1000);
    });
    ASSERT_EQ(r.status, 0);
    std::string expected;
    for (const std::string& line : c.lines)
      expected += line + "\n";
    EXPECT_EQ(deck.read("out.lst"), expected);
  }
}

TEST(ReservationReport, WithinTheLimitThereIsNoLimitLineAndWideCountsPrintAsAsterisks) {
  Deck deck;
  const Outcome r = runWithUnits([&](Units& units) {
    units.open(kListUnit, deck.path("out.lst"));
    // Own cells are 201 - 101 = 100 and cells used are 201 - 1 = 200, so the two lines must show
    // different counts. The limit of nine digits still fits the 11 columns that SIP uses and
    // leaves two blanks before it.
    reportReservation(units, kListUnit, "SIP", rowOfKey("SIP").reservation, 101, 201, 999999999);
    // 20000001 - 1 = 20000000 has eight digits and the limit has nine, so neither fits seven
    // columns and both print as seven asterisks. The limit's field follows OUT OF directly, hence
    // no blank there. The count is below the limit, so no third line is due; the report is added
    // after that of SIP in the same listing.
    reportReservation(units, kListUnit, "PCG", rowOfKey("PCG").reservation, 1, 20000001, 999999999);
  });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(deck.read("out.lst"),
            "        100 ELEMENTS IN X ARRAY ARE USED BY SIP\n"
            "        200 ELEMENTS OF X ARRAY USED OUT OF  999999999\n"
            " ******* ELEMENTS IN X ARRAY ARE USED BY PCG\n" // 20000000 does not fit I7
            " ******* ELEMENTS OF X ARRAY USED OUT OF*******\n");
}

} // namespace
} // namespace keldran::testing
