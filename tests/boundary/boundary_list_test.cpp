// The shared list machinery, shown on the well package: the define record and its option
// scan, the per-period count with reuse, entry lines in both forms and the input checks.
#include "boundary/boundary_list.hpp"
#include "boundary/drn.hpp"
#include "boundary/riv.hpp"
#include "boundary/wel.hpp"
#include "tests/support/model_rig.hpp"
#include "util/stop.hpp"

#include <gtest/gtest.h>

namespace keldran {
namespace {

using testing::f10;
using testing::ModelRig;

// Auxiliary names are held and printed as 16-character fields, so "A" becomes A and 15 blanks, and
// an empty name becomes 16 blanks. The argument must not be longer than 16 characters: the
// subtraction is unsigned and would wrap to a huge count, at which std::string throws.
std::string pad16(const std::string& s) {
  return s + std::string(16 - s.size(), ' ');
}

// Each line is a whole define record: the maximum, the cell-by-cell unit, then the options. The
// expected names are in capitals even where the line has small letters, so the cases also pin down
// the folding of case.
TEST(ListDefineRecord, OptionScanTakesAuxNamesAndCbcInAnyOrder) {
  const struct {
    const char* line;
    bool freeFormat;
    std::int32_t auxCount;
    std::int32_t cbcAllocate;
    std::vector<std::string> names;
  } cases[] = {
      {"        10        40 AUX IFACE CBC AUX QFACT", false, 2, 1, {"IFACE", "QFACT"}},
      {"        10        40 cbcallocate auxiliary depth", false, 1, 1, {"DEPTH"}},
      // The sixth name is taken off the line and dropped; the scan goes on behind it.
      {"        10        40 AUX A AUX B AUX C AUX D AUX E AUX F CBC",
       false,
       5,
       1,
       {"A", "B", "C", "D", "E"}},
      // A shortened keyword is no option: it ends the scan and CBC behind it is ignored.
      {"        10        40 AUXIL X CBC", false, 0, 0, {}},
      {"        10        40 AUX ONE BOGUS CBC", false, 1, 0, {"ONE"}},
      // AUXILIARY as the last word takes a blank name.
      {"        10        40 AUXILIARY", false, 1, 0, {""}},
      {"10 40 CBC AUX q", true, 1, 1, {"Q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ModelRig r(1, 1, 3);
    // The input holds the define record alone, which is enough because welAllocate is the only
    // reader run here.
    r.input(Slot::WEL, std::string(c.line) + "\n", c.freeFormat);
    r.reserveBasic();
    // Taken after reserveBasic, so that the difference checked below is the share of the well
    // package alone.
    const std::int64_t before = r.X.xNext;
    WelPackage wel;
    r.allocatePackage(Slot::WEL, [&] { return welAllocate(wel, r.model, r.X, r.units); });
    EXPECT_EQ(wel.list.maxEntries, 10);
    EXPECT_EQ(wel.list.cbcUnit, 40);
    EXPECT_EQ(wel.list.auxCount, c.auxCount);
    EXPECT_EQ(wel.list.cbcAllocate, c.cbcAllocate);
    // Four values are fixed: layer, row, column and rate. Each kept auxiliary name adds one and
    // CBC adds one more, so the first case needs 4 + 2 + 1 = 7 values an entry.
    EXPECT_EQ(wel.list.valuesPerEntry, 4 + c.auxCount + c.cbcAllocate);
    // Room is reserved for the maximum number of entries, not for the number a period later reads:
    // the first case takes 10 x 7 = 70 cells.
    EXPECT_EQ(r.X.xNext - before, 10 * wel.list.valuesPerEntry);
    std::vector<std::string> expected = {" MAXIMUM OF   10 WELLS",
                                         " CELL-BY-CELL FLOWS WILL BE SAVED ON UNIT 40"};
    // The names must come out in the order of the line, both in the stored array and in the
    // listing. The loop ends at the last expected name, so slots behind it are not looked at.
    for (std::size_t a = 0; a < c.names.size(); ++a) {
      EXPECT_EQ(wel.list.auxNames[a], pad16(c.names[a]));
      expected.push_back(testing::cat(" AUXILIARY WELL PARAMETER: ", pad16(c.names[a])));
    }
    const std::string listing = r.listing();
    testing::expectLinesInOrder(listing, expected);
    // A dropped sixth name prints nothing.
    EXPECT_EQ(testing::linesStartingWith(listing, " AUXILIARY WELL PARAMETER: ").size(),
              c.names.size());
  }
}

TEST(ListDefineRecord, PrintsHeadingAndReservation) {
  ModelRig r(1, 1, 3);
  // A negative unit asks for the flows to be printed, where the 40 of the test above has them
  // saved on that unit. CBC is independent of this choice and still reserves its value for each
  // entry.
  r.input(Slot::WEL, f10({"3", "-1"}) + " CBC\n");
  r.reserveBasic();
  // xNext is the next free position counted from 1, so one less is the number of cells already in
  // use. The total expected in the listing is this number plus the 15 of the wells.
  const std::int64_t used = r.X.xNext - 1;
  WelPackage wel;
  r.allocatePackage(Slot::WEL, [&] { return welAllocate(wel, r.model, r.X, r.units); });
  // 3 wells x (4 values + entryFlow) = 15 cells.
  testing::expectLinesInOrder(
      r.listing(), {
                       " WEL5 -- WELL PACKAGE, VERSION 5, 9/1/93 INPUT READ FROM UNIT 11",
                       " MAXIMUM OF    3 WELLS",
                       " CELL-BY-CELL FLOWS WILL BE PRINTED WHEN ICBCFL NOT 0",
                       " MEMORY IS ALLOCATED FOR CELL-BY-CELL BUDGET TERMS",
                       "         15 ELEMENTS IN X ARRAY ARE USED BY WEL",
                       testing::cat("         ", std::to_string(used + 15),
                                    " ELEMENTS OF X ARRAY USED OUT OF  999999999"),
                   });
}

// Reads the define record and the lists of `periods` stress periods from one file.
struct WelRun {
  ModelRig rig{1, 3, 3};
  WelPackage wel;
  // The steps depend on each other: the text must be in place before welAllocate reads the define
  // record, and the package must have made its reservation before allocate() is called for the
  // array. An error in the define record throws out of this constructor.
  WelRun(const std::string& text, bool freeFormat = false) {
    rig.input(Slot::WEL, text, freeFormat);
    rig.reserveBasic();
    rig.allocatePackage(Slot::WEL, [&] { return welAllocate(wel, rig.model, rig.X, rig.units); });
    rig.allocate();
  }
  // Each call reads on from where the last one stopped in the same text, so the calls must follow
  // the order of the periods in it.
  void period() { welStressPeriod(wel, rig.model, rig.X, rig.units); }
  // Returns a copy of one entry. Here n counts from 0, while the listing and the error messages
  // count from 1. With two auxiliary names an entry has 6 values, so entry(1) is elements 6 to 11
  // of the view. n must stay below the list's maximum.
  std::vector<float> entry(std::int32_t n) {
    const RealView v = listView(wel.list, rig.X);
    const auto vpe = static_cast<std::size_t>(wel.list.valuesPerEntry);
    return {v.begin() + static_cast<std::ptrdiff_t>(n * vpe),
            v.begin() + static_cast<std::ptrdiff_t>((n + 1) * vpe)};
  }
};

TEST(ListStressPeriod, FixedEntriesWithAuxiliaryValuesFromColumn41) {
  // The four fixed fields are ten columns wide and fill columns 1 to 40. What follows is read
  // freely, separated by blanks. The second entry must therefore be split by column: read freely,
  // its rate and first auxiliary value would run together as -2.57.25.
  WelRun w(f10({"5", "0"}) + " AUX A AUX B\n" + f10({"2"}) + "\n" + f10({"1", "2", "3", "-100"}) +
           "7.5 2\n" +
           // The rate field is full up to column 40, so the first auxiliary value touches it.
           f10({"1", "3", "1", "-2.5"}) + "7.25\n");
  w.period();
  EXPECT_EQ(w.wel.list.count, 2);
  EXPECT_EQ(w.entry(0), (std::vector<float>{1, 2, 3, -100, 7.5f, 2}));
  // The line gives a value for A only, so B is set to 0 and the entry is still accepted.
  EXPECT_EQ(w.entry(1), (std::vector<float>{1, 3, 1, -2.5f, 7.25f, 0}));
  // Echo heading: the names as (2X,A) each, the dash line widened by 18 dashes per name.
  testing::expectLinesInOrder(w.rig.listing(),
                              {
                                  "     2 WELLS",
                                  // The record ends with the last name: the group's 2X
                                  // before the A that finds no name writes nothing.
                                  testing::cat(" LAYER   ROW   COL   STRESS RATE   WELL NO.  ",
                                               pad16("A"), "  ", pad16("B")),
                                  testing::cat(" ", std::string(78, '-')),
                              });
}

TEST(ListStressPeriod, FreeEntriesAndEchoLine) {
  // In free form blanks and commas both separate fields, alone or together, and a rate may have an
  // exponent: 2.5E1 is stored as 25.
  WelRun w("5 0\n2\n1 2 3 -100.\n1,1,1, 2.5E1\n", true);
  w.period();
  EXPECT_EQ(w.entry(0), (std::vector<float>{1, 2, 3, -100}));
  EXPECT_EQ(w.entry(1), (std::vector<float>{1, 1, 1, 25}));
  // (1X,I4,I7,I6,G15.5,I7): -100 under G15.5 is F11.2 and four blanks.
  testing::expectLinesInOrder(w.rig.listing(), {
                                                   " LAYER   ROW   COL   STRESS RATE   WELL NO.",
                                                   testing::cat(" ", std::string(42, '-')),
                                                   "    1      2     3    -100.00          1",
                                                   "    1      1     1     25.000          2",
                                               });
}

TEST(ListStressPeriod, NegativeCountInFirstPeriodLeavesNoWells) {
  WelRun w(f10({"5", "0"}) + "\n" + f10({"-1"}) + "\n");
  // A negative count means that the last list is used again. No period has gone before, so the
  // list is still empty and the count stays 0.
  w.period();
  EXPECT_EQ(w.wel.list.count, 0);
  const std::string listing = w.rig.listing();
  testing::expectLinesInOrder(listing, {" REUSING WELLS FROM LAST STRESS PERIOD"});
  // The newline in the pattern keeps the word WELLS in the reuse message itself from matching. The
  // check needs the one above it: without REUSING in the listing the search would start at npos
  // and find nothing whatever was printed.
  EXPECT_EQ(listing.find(" WELLS\n", listing.find("REUSING")), std::string::npos);
}

TEST(ListStressPeriod, NegativeCountKeepsTheLastList) {
  // The second period has -3 although one well is in the list. Only the sign matters: the count
  // stays 1 and does not become 3.
  WelRun w(f10({"5", "0"}) + "\n" + f10({"1"}) + "\n" + f10({"1", "2", "2", "-7"}) + "\n" +
           f10({"-3"}) + "\n");
  w.period();
  w.period();
  EXPECT_EQ(w.wel.list.count, 1);
  EXPECT_EQ(w.entry(0), (std::vector<float>{1, 2, 2, -7}));
}

TEST(ListStressPeriod, CountZeroPrintsTheCountAndNoHeading) {
  // Unlike a negative count, 0 replaces the list of the first period by an empty one.
  WelRun w(f10({"5", "0"}) + "\n" + f10({"1"}) + "\n" + f10({"1", "2", "2", "-7"}) + "\n" +
           f10({"0"}) + "\n");
  w.period();
  w.period();
  EXPECT_EQ(w.wel.list.count, 0);
  const std::string listing = w.rig.listing();
  const std::size_t zero = listing.find("     0 WELLS\n");
  // This has to end the test on failure, because the position is where the next search starts. The
  // search must skip the first period, whose one well did print a heading.
  ASSERT_NE(zero, std::string::npos);
  EXPECT_EQ(listing.find("LAYER   ROW", zero), std::string::npos);
}

// The message of a failed read, and the status it stops with.
std::string stopMessage(WelRun& w, int& status) {
  // Marks a run that ended without a Stop, so that it cannot be taken for status 1. Exceptions of
  // other types are not caught and fail the calling test.
  status = -1;
  try {
    w.period();
  } catch (const Stop& s) {
    status = s.status;
  }
  // Read after the catch, so the text written before the Stop is in it.
  const std::string listing = w.rig.listing();
  return listing;
}

// The cases cover cell numbers below 1 and above the grid, missing fields, fields that are no
// number and a file that ends early. A layer, row or column must be a whole number, which is why
// 1.5 is refused as a column although it would do as a rate.
TEST(ListStressPeriod, BadEntriesStopWithPackageEntryAndLine) {
  const struct {
    std::string text;
    bool freeFormat;
    std::vector<std::string> message;
  } cases[] = {
      {f10({"2"}) + "\n" + f10({"1", "1", "1", "5"}) + "\n" + f10({"1", "4", "1", "5"}) + "\n",
       false,
       {" WEL5 ENTRY 2 NAMES A CELL OUTSIDE THE GRID: LAYER 1, ROW 4, COLUMN 1",
        " THE GRID HAS 1 LAYERS, 3 ROWS AND 3 COLUMNS"}},
      {f10({"1"}) + "\n" + f10({"0", "1", "1", "5"}) + "\n",
       false,
       {" WEL5 ENTRY 1 NAMES A CELL OUTSIDE THE GRID: LAYER 0, ROW 1, COLUMN 1"}},
      {f10({"1"}) + "\n" + f10({"2", "1", "1", "5"}) + "\n",
       false,
       {" WEL5 ENTRY 1 NAMES A CELL OUTSIDE THE GRID: LAYER 2, ROW 1, COLUMN 1"}},
      {f10({"1"}) + "\n" + f10({"1", "1", "-3", "5"}) + "\n",
       false,
       {" WEL5 ENTRY 1 NAMES A CELL OUTSIDE THE GRID: LAYER 1, ROW 1, COLUMN -3"}},
      {f10({"1"}) + "\n" + f10({"1", "1", "1"}) + "\n",
       false,
       {" WEL5 ENTRY 1 HAS FEWER THAN THE 4 FIELDS REQUIRED:",
        testing::cat(" ", f10({"1", "1", "1"}))}},
      {f10({"1"}) + "\n" + f10({"1", "1", "x1", "5"}) + "\n",
       false,
       {" WEL5 ENTRY 1 HAS A FIELD THAT IS NOT A NUMBER: \"x1\":",
        testing::cat(" ", f10({"1", "1", "x1", "5"}))}},
      {"1\n1 1\n", true, {" WEL5 ENTRY 1 HAS FEWER THAN THE 4 FIELDS REQUIRED:", " 1 1"}},
      {f10({"2"}) + "\n" + f10({"1", "1", "1", "5"}) + "\n",
       false,
       {" END OF FILE WHILE READING WEL5 ENTRY 2"}},
      {"1\n1 1 1 abc\n",
       true,
       {" WEL5 ENTRY 1 HAS A FIELD THAT IS NOT A NUMBER: \"abc\":", " 1 1 1 abc"}},
      {"1\n1 1 1.5 3\n",
       true,
       {" WEL5 ENTRY 1 HAS A FIELD THAT IS NOT A NUMBER: \"1.5\":", " 1 1 1.5 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The define record is put in front in the same form as the case. Its maximum of 5 is above
    // every count in the table, so the entry checks are reached, and without auxiliary names four
    // fields are required.
    WelRun w((c.freeFormat ? std::string("5 0\n") : f10({"5", "0"}) + "\n") + c.text, c.freeFormat);
    int status = 0;
    const std::string listing = stopMessage(w, status);
    EXPECT_EQ(status, 1);
    testing::expectLinesInOrder(listing, c.message);
    // Only the file, the unit and the presence of a line number are checked, not the number
    // itself.
    EXPECT_NE(listing.find("input.txt (UNIT 11), LINE "), std::string::npos);
  }
}

TEST(ListStressPeriod, NonNumericAuxiliaryValueStops) {
  // The four fixed fields are good, so the stop can come only from the auxiliary value. It is held
  // to the same rule as they are: a missing one counts as 0, but one that is there must be a
  // number.
  WelRun w(f10({"5", "0"}) + " AUX Q\n" + f10({"1"}) + "\n" + f10({"1", "1", "1", "5"}) + " q\n");
  int status = 0;
  const std::string listing = stopMessage(w, status);
  EXPECT_EQ(status, 1);
  testing::expectLinesInOrder(listing, {" WEL5 ENTRY 1 HAS A FIELD THAT IS NOT A NUMBER: \"q\":"});
}

TEST(ListStressPeriod, CountAboveMaximumStops) {
  // No entry lines follow the count. The stop must therefore come from comparing 3 with the
  // maximum of 2 before an entry is read; otherwise the message would be the one for the end of
  // the file.
  WelRun w(f10({"2", "0"}) + "\n" + f10({"3"}) + "\n");
  int status = 0;
  const std::string listing = stopMessage(w, status);
  EXPECT_EQ(status, 1);
  testing::expectLinesInOrder(listing, {" NWELLS(   3) IS GREATER THAN MXWELL(   2)"});
}

TEST(ListDefineRecord, NegativeMaximumStops) {
  // WelRun cannot be used here, since the Stop comes from welAllocate and would leave its
  // constructor before the test could catch it.
  ModelRig r(1, 1, 3);
  r.input(Slot::WEL, f10({"-4", "0"}) + "\n");
  r.reserveBasic();
  WelPackage wel;
  int status = 0;
  try {
    r.allocatePackage(Slot::WEL, [&] { return welAllocate(wel, r.model, r.X, r.units); });
  } catch (const Stop& s) {
    status = s.status;
  }
  EXPECT_EQ(status, 1);
  testing::expectLinesInOrder(
      r.listing(),
      {" WEL5 DEFINE RECORD: THE MAXIMUM NUMBER OF ENTRIES (-4) MUST NOT BE NEGATIVE"});
}

} // namespace
} // namespace keldran

namespace keldran {
namespace {

// Rivers have three value fields and drains two, so their auxiliary values start at
// column 61 and 51.
TEST(ListStressPeriod, AuxiliaryValuesFollowThePackagesFixedFields) {
  {
    testing::ModelRig r(1, 3, 3);
    // Six fields of ten columns fill columns 1 to 60, so 9.5 starts at column 61, directly behind
    // the bottom elevation.
    r.input(Slot::RIV, testing::f10({"2", "0"}) + " AUX DEPTH\n" + testing::f10({"1"}) + "\n" +
                           testing::f10({"1", "2", "3", "10.5", "100", "8.25"}) + "9.5\n");
    r.reserveBasic();
    RivPackage riv;
    r.allocatePackage(Slot::RIV, [&] { return rivAllocate(riv, r.model, r.X, r.units); });
    r.allocate();
    rivStressPeriod(riv, r.model, r.X, r.units);
    const RealView v = listView(riv.list, r.X);
    // One entry has 3 cell numbers, 3 river values and 1 auxiliary value. The first 7 elements are
    // thus entry 1, and the room for a second entry stays out of the comparison.
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 7),
              (std::vector<float>{1, 2, 3, 10.5f, 100, 8.25f, 9.5f}));
    // (1X,I4,I7,I6,G13.4,G12.4,G12.4,I8,:,5(2X,G16.5)): 10.5 under G13.4 is F9.2 and four
    // blanks, 100 under G12.4 F8.1, 8.25 F8.3, then the reach number and 9.5 as F12.4; the
    // group's 2X before the G16.5 that finds no value writes nothing.
    testing::expectLinesInOrder(
        r.listing(),
        {"     1 RIVER REACHES",
         testing::cat(" LAYER   ROW   COL     STAGE   CONDUCTANCE   BOT. ELEV.  REACH NO.  ",
                      pad16("DEPTH")),
         testing::cat(" ", std::string(65 + 18, '-')),
         testing::cat("    1      2     3", "    10.50    ", "   100.0    ", "   8.250    ",
                      "       1", "  ", "      9.5000    ")});
  }
  {
    testing::ModelRig r(1, 3, 3);
    // In free form the auxiliary values are found by counting fields, not columns: after the five
    // fixed ones, 4 goes to A and nothing is left for B. Again 5 + 2 = 7 values make one entry.
    r.input(Slot::DRN, "2 0 AUX A AUX B\n1\n1 3 2 7.5 20 4\n", true);
    r.reserveBasic();
    DrnPackage drn;
    r.allocatePackage(Slot::DRN, [&] { return drnAllocate(drn, r.model, r.X, r.units); });
    r.allocate();
    drnStressPeriod(drn, r.model, r.X, r.units);
    const RealView v = listView(drn.list, r.X);
    // The second auxiliary value is missing from the line: it is 0.
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 7),
              (std::vector<float>{1, 3, 2, 7.5f, 20, 4, 0}));
    // (1X,I4,I7,I6,G13.4,G14.4,I8,:,5(2X,G16.5)): 7.5 is F9.3, 20 F10.2, 4 F12.4 and 0 F12.4,
    // each G field ending in four blanks.
    testing::expectLinesInOrder(
        r.listing(),
        {"     1 DRAINS",
         testing::cat(" LAYER   ROW   COL   ELEVATION   CONDUCTANCE   DRAIN NO.  ", pad16("A"),
                      "  ", pad16("B")),
         testing::cat(" ", std::string(55 + 2 * 18, '-')),
         testing::cat("    1      3     2", "    7.500    ", "     20.00    ", "       1", "  ",
                      "      4.0000    ", "  ", "      0.0000    ")});
  }
}

} // namespace
} // namespace keldran
