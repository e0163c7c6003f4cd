// The basic package: model definition, the basic arrays, and the time steps of a period.
#include "basic/bas.hpp"
#include "core/model.hpp"
#include "core/workarray.hpp"
#include "driver/namefile.hpp"
#include "tests/driver/deck.hpp"
#include "util/format.hpp"

#include <cmath>
#include <vector>

namespace keldran::testing {
namespace {

// The listing shows a title as a field of 80 characters, so the expected text needs the trailing
// blanks: the 25 characters of "Two rows by three columns" get 55 more. The text must not be
// longer than 80, because the subtraction is unsigned and would wrap to a huge count.
std::string padded(const std::string& text) {
  return text + std::string(80 - text.size(), ' ');
}

// Reads a deck of a name file (listing on unit 6, the basic file on unit 1) through define,
// allocate and readPrepare.
struct Defined {
  // Deck, model and work array live here and not inside the run, so that a test can still take
  // views of the arrays after the run has returned.
  Deck deck;
  Model model;
  WorkArray X;
  Outcome outcome;
  std::string listing;
};

// A stop inside any phase comes back as a status in the outcome, and the listing is read in either
// case, so the tests of refused decks can look at what was written before the stop.
void defineAndPrepare(Defined& d, const std::string& basFile) {
  d.deck.write("bas.dat", basFile);
  d.deck.write("run.nam",
               "LIST 6 " + d.deck.path("out.lst") + "\nBAS 1 " + d.deck.path("bas.dat") + "\n");
  d.outcome = runWithUnits([&](Units& units) {
    // A failed assertion leaves only this lambda, so the phases below are skipped while
    // defineAndPrepare itself carries on and reads the listing.
    ASSERT_TRUE(units.openExisting(d.model.nameUnit, d.deck.path("run.nam")));
    readNameFile(units, d.model);
    basDefine(d.model, d.X, units);
    basAllocate(d.model, d.X, units);
    // The two calls above settle how many cells the arrays take; the storage is made here, once,
    // and must exist before basReadPrepare fills it.
    d.X.allocate(units);
    basReadPrepare(d.model, d.X, units);
  });
  d.listing = d.deck.read("out.lst");
}

// What readNameFile writes ahead of the package's own text. It holds the paths of the deck's own
// files, so it has to be built for each deck and cannot be a constant.
std::string nameFileEcho(const Deck& deck) {
  return " LISTING FILE: " + deck.path("out.lst") + "\n" + std::string(25, ' ') + "UNIT   6\n" +
         " \n OPENING " + deck.path("bas.dat") + "\n FILE TYPE:BAS   UNIT   1\n";
}

// Compares only as many characters as expected, so text after them is ignored. A listing that ends
// too early gives a shorter substring and fails as well, and the failure prints the whole listing.
void expectListingStartsWith(const std::string& listing, const std::string& expected) {
  EXPECT_EQ(listing.substr(0, expected.size()), expected) << "--- listing ---\n" << listing;
}

// The 1 in the first column is the Fortran carriage control for a new page, not part of the title.
const std::string kTitle = "1                                 KELDRAN\n"
                           "      TARN MODULAR FINITE-DIFFERENCE GROUND-WATER FLOW MODEL\n";

// Each number fills a field of ten columns: 1 layer, 2 rows, 3 columns, no stress periods, time
// unit 4 (days). The record "0 0" makes RHS and BUFF share memory and drops the starting heads;
// the next test sets both to 1 and gets the opposite.
TEST(BasicDefinition, FixedFormDeckWithoutOptions) {
  Defined d;
  defineAndPrepare(d, "Two rows by three columns\n"
                      "fixed form, no options\n"
                      "         1         2         3         0         4\n"
                      "\n"
                      "         0         0\n"
                      "CONSTANT 1\n"
                      "    -999.0\n"
                      "CONSTANT 10.0\n");
  ASSERT_EQ(d.outcome.status, 0) << d.outcome.console << d.listing;
  // n = 6 in one layer: 8n + DELR 3 + DELC 2 + IOFLG 4 = 57 cells.
  // G11.5 of -999 is F7.2 and four blanks; G15.7 of 10 is F11.5 and four blanks.
  expectListingStartsWith(
      d.listing, nameFileEcho(d.deck) + kTitle + " \n" + " " + padded("Two rows by three columns") +
                     "\n" + " " + padded("fixed form, no options") + "\n" +
                     "    1 LAYERS         2 ROWS         3 COLUMNS\n"
                     "   0 STRESS PERIOD(S) IN SIMULATION\n"
                     " MODEL TIME UNIT IS DAYS\n"
                     " \n"
                     " BAS5 -- BASIC MODEL PACKAGE, VERSION 5, 1/1/95 INPUT READ FROM UNIT  1\n"
                     " ARRAYS RHS AND BUFF WILL SHARE MEMORY\n"
                     " INITIAL HEAD WILL NOT BE KEPT THROUGHOUT THE SIMULATION, WHICH MEANS\n"
                     " DRAWDOWN CANNOT BE CALCULATED\n"
                     "         57 ELEMENTS IN X ARRAY ARE USED BY BAS\n"
                     "         57 ELEMENTS OF X ARRAY USED OUT OF  999999999\n"
                     "1\n" +
                     " " + padded("Two rows by three columns") + "\n" + " " +
                     padded("fixed form, no options") + "\n" +
                     " \n"
                     "           BOUNDARY ARRAY =              1 FOR LAYER   1\n"
                     " \n"
                     " AQUIFER HEAD WILL BE SET TO -999.00     AT ALL NO-FLOW NODES (IBOUND=0).\n"
                     " \n"
                     "             INITIAL HEAD =   10.00000     FOR LAYER   1\n");
  // The blank options record leaves all three switches off.
  EXPECT_EQ(d.model.freeFormat, 0);
  EXPECT_EQ(d.model.crossSection, 0);
  EXPECT_EQ(d.model.chToCh, 0);
  EXPECT_EQ(d.model.numCells, 6);
  EXPECT_EQ(d.model.totalTime, 0.0f);
}

// The grid record is in free form, but the word FREE stands only on the record after it. The
// package therefore has to see the options before it converts the grid numbers. Time unit 1 is
// seconds.
TEST(BasicDefinition, FreeCrossSectionAndConstantHeadFlowInAnyOrderAndCase) {
  Defined d;
  defineAndPrepare(d, "Cross section\n"
                      "two layers of three columns\n"
                      "2 1 3 0 1\n"
                      "xsection  CHTOCH free\n"
                      "1 1\n"
                      "CONSTANT 1\n"
                      "-999\n"
                      "CONSTANT 10.0\n");
  ASSERT_EQ(d.outcome.status, 0) << d.outcome.console << d.listing;
  // n = 6 in two layers: 8n + condVert 3 + DELR 3 + DELC 1 + IOFLG 8 = 63 cells, and a
  // separate BUFF and the kept starting heads add 6 each: 75.
  expectListingStartsWith(
      d.listing, nameFileEcho(d.deck) + kTitle + " \n" + " " + padded("Cross section") + "\n" +
                     " " + padded("two layers of three columns") + "\n" +
                     " THE FREE FORMAT OPTION HAS BEEN SELECTED\n"
                     "    2 LAYERS         1 ROWS         3 COLUMNS\n"
                     "   0 STRESS PERIOD(S) IN SIMULATION\n"
                     " MODEL TIME UNIT IS SECONDS\n"
                     " CROSS SECTION OPTION IS SPECIFIED\n"
                     " CALCULATE FLOW BETWEEN ADJACENT CONSTANT-HEAD CELLS\n"
                     " \n"
                     " BAS5 -- BASIC MODEL PACKAGE, VERSION 5, 1/1/95 INPUT READ FROM UNIT  1\n"
                     " ARRAYS RHS AND BUFF WILL HAVE SEPARATE MEMORY ALLOCATIONS\n"
                     " INITIAL HEAD WILL BE KEPT THROUGHOUT THE SIMULATION\n"
                     "         75 ELEMENTS IN X ARRAY ARE USED BY BAS\n"
                     "         75 ELEMENTS OF X ARRAY USED OUT OF  999999999\n"
                     "1\n" +
                     " " + padded("Cross section") + "\n" + " " +
                     padded("two layers of three columns") + "\n" +
                     " \n"
                     "           BOUNDARY ARRAY =              1\n"
                     " \n"
                     " AQUIFER HEAD WILL BE SET TO -999.00     AT ALL NO-FLOW NODES (IBOUND=0).\n"
                     " \n"
                     "             INITIAL HEAD =   10.00000    \n");
  EXPECT_EQ(d.model.freeFormat, 1);
  EXPECT_EQ(d.model.crossSection, 1);
  EXPECT_EQ(d.model.chToCh, 1);
  // The deck has a single CONSTANT record for the boundary array, as a cross section reads one
  // array for all its layers. Checking all six cells shows that the second layer was filled from
  // it too.
  const IntView ibound = d.X.intView(d.model.locIBOUND, 6);
  for (std::int32_t v : ibound)
    EXPECT_EQ(v, 1);
}

// The options line has a longer word, a shortened keyword, a keyword with a digit added and a
// quoted word with a trailing blank. None of them may switch an option on, so the grid record
// stays in fixed columns.
TEST(BasicDefinition, UnknownTimeUnitAndOptionWordsThatAreNotExactKeywords) {
  Defined d;
  defineAndPrepare(d, "t1\nt2\n"
                      "         1         1         1         0         7\n"
                      "FREEDOM XSECT chtoch2 'FREE '\n"
                      "         0         0\n"
                      "CONSTANT 1\n"
                      "       0.0\n"
                      "CONSTANT 1.0\n");
  ASSERT_EQ(d.outcome.status, 0) << d.outcome.console << d.listing;
  // The 7 that was read is not kept: a unit outside the known ones becomes 0, undefined.
  EXPECT_EQ(d.model.timeUnit, 0);
  EXPECT_EQ(d.model.freeFormat, 0);
  EXPECT_EQ(d.model.crossSection, 0);
  EXPECT_EQ(d.model.chToCh, 0);
  expectLinesInOrder(d.listing,
                     {"   0 STRESS PERIOD(S) IN SIMULATION", " MODEL TIME UNITS ARE UNDEFINED",
                      " ARRAYS RHS AND BUFF WILL SHARE MEMORY"});
  EXPECT_EQ(d.listing.find("CROSS SECTION OPTION"), std::string::npos);
  EXPECT_EQ(d.listing.find("FREE FORMAT OPTION"), std::string::npos);
}

// Starting heads of 888.88, 1.0E30 and the no-flow head itself (-999 here) each turn their cell
// into a no-flow cell, whatever the boundary array said.
TEST(BasicDefinition, MarkedStartingHeadsMakeNoFlowCellsThatHoldTheNoFlowHead) {
  Defined d;
  defineAndPrepare(d, "marks\n\n"
                      "1 2 3 0 4\n"
                      "FREE\n"
                      "0 1\n"
                      "INTERNAL 1 (FREE) -1\n"
                      "1 1 1\n"
                      "-1 1 0\n"
                      "-999\n"
                      "INTERNAL 1.0 (FREE) -1\n"
                      "10 888.88 1.0E30\n"
                      "-999 5 6\n");
  // The views below need a completed run with its arrays in place, so a failed one has to end the
  // test here.
  ASSERT_EQ(d.outcome.status, 0) << d.outcome.console << d.listing;
  const IntView ibound = d.X.intView(d.model.locIBOUND, 6);
  const DoubleView headNew = d.X.doubleView(d.model.locHeadNew, 6);
  // The second number of the record "0 1" asks for the starting heads to be kept, which gives them
  // an array of their own to look at.
  const RealView strt = d.X.realView(d.model.locSTRT, 6);
  // Row 1 was read as 1 1 1 and keeps only its first cell, as the other two hold marks. Row 2 was
  // read as -1 1 0: the constant-head cell is lost to its head of -999, the middle cell stays
  // active, and the last was no-flow already, so its head of 6 gives way to -999.
  const std::int32_t expectedIbound[] = {1, 0, 0, 0, 1, 0};
  const double expectedHead[] = {10.0, -999.0, -999.0, -999.0, 5.0, -999.0};
  for (std::size_t c = 0; c < 6; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(ibound[c], expectedIbound[c]);
    EXPECT_EQ(headNew.get(c), expectedHead[c]);
  }
  EXPECT_EQ(strt[1], 888.88f); // the starting heads are kept as read
  EXPECT_EQ(strt[4], 5.0f);
}

// The free and the fixed reader word their messages differently, so each case has its own text and
// its own start of the line that names the place. The decks end after the options record, since
// the run must stop before it wants any array.
TEST(BasicDefinition, ABadGridNumberNamesTheGridRecord) {
  const struct {
    const char* grid;
    const char* options;
    const char* message;
    const char* placePrefix;
  } cases[] = {
      {"2 1 x3 0 1", "FREE",
       " FILE UNIT   1 : ERROR CONVERTING \"x3\" TO AN INTEGER IN LINE:", " "},
      {"         1         2        x3         0         4", "",
       " ERROR READING LAYERS, ROWS, COLUMNS, STRESS PERIODS AND TIME UNIT WITH (5I10): \"        x3\" IS NOT AN INTEGER",
       " IN "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid);
    Defined d;
    defineAndPrepare(d, std::string("t\nt\n") + c.grid + "\n" + c.options + "\n");
    EXPECT_EQ(d.outcome.status, 1);
    // Record 4 has been read by then; the message still points at record 3.
    expectLinesInOrder(d.listing, {c.message, c.placePrefix + ("FILE " + d.deck.path("bas.dat")) +
                                                  " (UNIT 1), LINE 3"});
  }
}

// Only the layers are zero; the message repeats all three dimensions, so the reader can see which
// one is at fault.
TEST(BasicDefinition, AGridWithoutCellsStops) {
  Defined d;
  defineAndPrepare(d, "t\nt\n         0         2         3         1         4\n\n");
  EXPECT_EQ(d.outcome.status, 1);
  expectLinesInOrder(
      d.listing,
      {" THE GRID NEEDS AT LEAST ONE LAYER, ROW AND COLUMN; READ          0 LAYERS          2 ROWS          3 COLUMNS"});
}

// A grid of more cells than a 32-bit number can count stops with the full count, even
// where the three dimensions multiply past 64 bits.
TEST(BasicDefinition, AGridOfTooManyCellsStopsWithItsCount) {
  struct Case {
    const char* dims;
    const char* cells;
  };
  // The first count passes 32 bits but fits in 64. The second is the smallest that fails, and
  // would turn negative in a signed 32-bit number. The third lies just below 2^93, so even 64 bits
  // cannot hold the count that is printed. Full fields of ten digits touch each other without a
  // blank, which fixed form allows.
  const Case cases[] = {
      // 3 * 100000 * 100000
      {"         3    100000    100000", "30000000000"},
      // 2 * 1073741824 * 1: one past 2147483647
      {"         21073741824         1", "2147483648"},
      // (2^31 - 1)^3 = 9903520300447984150353281023
      {"214748364721474836472147483647", "9903520300447984150353281023"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dims);
    Defined d;
    std::string record = c.dims;
    // The dimensions must take up exactly three fields of ten, so that the two fields added below
    // start in column 31.
    if (record.size() < 30)
      record.append(30 - record.size(), ' ');
    // One stress period and time unit 4 are valid values, which leaves the dimensions as the only
    // reason to stop.
    defineAndPrepare(d, "t\nt\n" + record + "         1         4\n\n");
    EXPECT_EQ(d.outcome.status, 1);
    expectLinesInOrder(d.listing, {std::string(" THE GRID HAS ") + c.cells +
                                       " CELLS; AT MOST 2147483647 CELLS CAN BE NUMBERED",
                                   " IN FILE " + d.deck.path("bas.dat") + " (UNIT 1), LINE 3"});
  }
}

// A cross section's arrays fill one row per layer; a second row would never be read and
// its cells would start from whatever the memory held.
TEST(BasicDefinition, ACrossSectionOfMoreThanOneRowStops) {
  Defined d;
  defineAndPrepare(d, "t\nt\n         2         2         3         1         4\nXSECTION\n");
  EXPECT_EQ(d.outcome.status, 1);
  expectLinesInOrder(d.listing,
                     {" CROSS SECTION OPTION IS SPECIFIED",
                      " THE CROSS SECTION OPTION NEEDS A GRID OF ONE ROW; READ          2 ROWS",
                      " IN FILE " + d.deck.path("bas.dat") + " (UNIT 1), LINE 3"});
  // In an accepted deck this line follows the option announcements, so its absence shows that the
  // run went no further.
  EXPECT_EQ(d.listing.find("BAS5 -- BASIC MODEL PACKAGE"), std::string::npos);
}

// One stress period of a one-cell model: the step lengths and elapsed times of its steps.
struct Period {
  Deck deck;
  Model model;
  WorkArray X;
  // One entry per step, taken after basAdvance; both vectors stay empty when the period record is
  // refused.
  std::vector<float> steps;
  std::vector<float> totals;
  Outcome outcome;
  std::string listing;
};

// No name file is read and basDefine is not called, so the units, the grid size and the array
// locations that the two calls under test need are set by hand.
void runPeriod(Period& p, const std::string& record, std::int32_t freeFormat = 0) {
  p.deck.write("bas.dat", record + "\n");
  p.model.listUnit = 6;
  p.model.basUnit = 1;
  p.model.freeFormat = freeFormat;
  p.model.numLayers = p.model.numRows = p.model.numCols = p.model.numCells = 1;
  p.model.periodIndex = 1;
  // The new head is a 64-bit value in an array of 32-bit cells, so one model cell takes two of
  // them; the old head is 32-bit and takes one.
  p.model.locHeadNew = p.X.reserve(2);
  p.model.locHeadOld = p.X.reserve(1);
  p.outcome = runWithUnits([&](Units& units) {
    units.open(6, p.deck.path("out.lst"));
    units.open(1, p.deck.path("bas.dat"));
    p.X.allocate(units);
    p.X.doubleView(p.model.locHeadNew, 1).set(0, 2.5);
    // Reads the period record and sets numSteps, which bounds the loop below. On a bad record it
    // stops the run, and the loop is never reached.
    basStressPeriod(p.model, units);
    for (std::int32_t step = 1; step <= p.model.numSteps; ++step) {
      // Steps count from 1, and the index must be set before basAdvance is called for that step.
      p.model.stepIndex = step;
      basAdvance(p.model, p.X);
      p.steps.push_back(p.model.DELT);
      p.totals.push_back(p.model.totalTime);
    }
  });
  p.listing = p.deck.read("out.lst");
}

// The first step is PERLEN (1 - m) / (1 - m^n) for a multiplier m and n steps. With m = 1 that
// would be 0 / 0, so the case of equal steps, 10 / 3 each, checks that it is handled apart.
TEST(TimeSteps, StepLengthsGrowGeometricallyAndAddUpToThePeriod) {
  const struct {
    const char* record;
    std::vector<float> steps;
  } cases[] = {
      {"      10.0         3       1.0", {10.0f / 3.0f, 10.0f / 3.0f, 10.0f / 3.0f}},
      {"       7.0         3       2.0", {1.0f, 2.0f, 4.0f}}, // 7 (1 - 2) / (1 - 8) = 1
      {"       7.0         3       0.5", {4.0f, 2.0f, 1.0f}}, // 7 (1 - 0.5) / (1 - 0.125) = 4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    Period p;
    runPeriod(p, c.record);
    ASSERT_EQ(p.outcome.status, 0) << p.listing;
    ASSERT_EQ(p.steps.size(), c.steps.size());
    for (std::size_t s = 0; s < c.steps.size(); ++s)
      EXPECT_EQ(p.steps[s], c.steps[s]) << "step " << s + 1;
    // The total is a sum of rounded 32-bit lengths, such as three times 10 / 3, so it is compared
    // with a tolerance while the single steps must match exactly.
    EXPECT_NEAR(p.totals.back(), p.model.PERLEN, 1e-5);
    EXPECT_NEAR(p.model.periodTime, p.model.PERLEN, 1e-5);
    EXPECT_EQ(p.X.realView(p.model.locHeadOld, 1)[0], 2.5f); // headOld = headNew each step
  }
}

// The whole listing is compared, not a part of it. As runPeriod also advances through the three
// steps, this shows too that basAdvance prints nothing. The first step is 7 (1 - 2) / (1 - 8) = 1.
TEST(TimeSteps, PeriodRecordIsEchoed) {
  Period p;
  runPeriod(p, "7 3 2", /*freeFormat=*/1);
  ASSERT_EQ(p.outcome.status, 0) << p.listing;
  // G15.7 of 7 and of 1 is F11.6 and four blanks.
  EXPECT_EQ(p.listing, "1\n" + std::string(28, ' ') +
                           "STRESS PERIOD NO.   1, LENGTH =   7.000000    \n" +
                           std::string(28, ' ') + std::string(46, '-') + "\n\n" +
                           std::string(30, ' ') + "NUMBER OF TIME STEPS =     3\n\n" +
                           std::string(31, ' ') + "MULTIPLIER FOR DELT =     2.000\n \n" +
                           std::string(28, ' ') + "INITIAL TIME STEP SIZE =   1.000000    \n");
}

TEST(TimeSteps, BadPeriodRecordsStopWithTheFirstFailedCheck) {
  // The first record fails all three checks and the second fails two, which fixes their order:
  // number of steps, then PERLEN, then TSMULT. The rest fail one check each, with zero as well as
  // negative values.
  const struct {
    const char* record;
    const char* message;
  } cases[] = {
      {"      -1.0         0       0.0", " THERE MUST BE AT LEAST ONE TIME STEP"}, // checked first
      {"      -1.0         2       0.0", " PERLEN MUST BE GREATER THAN 0.0"},
      {"       0.0         2       1.0", " PERLEN MUST BE GREATER THAN 0.0"},
      {"       5.0         2       0.0", " TSMULT MUST BE GREATER THAN 0.0"},
      {"       5.0         2      -2.0", " TSMULT MUST BE GREATER THAN 0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    Period p;
    runPeriod(p, c.record);
    EXPECT_EQ(p.outcome.status, 1);
    expectLinesInOrder(p.listing, {" ", c.message});
    // The step size is worked out and printed only after every check has passed.
    EXPECT_EQ(p.listing.find("INITIAL TIME STEP SIZE"), std::string::npos);
    EXPECT_NE(p.listing.find("bas.dat"), std::string::npos) << p.listing; // names the file
  }
}

TEST(BasicFormulate, ClearsHcofAndRhs) {
  Model model;
  model.numCells = 3;
  WorkArray X;
  model.locHcof = X.reserve(3);
  model.locRHS = X.reserve(3);
  ASSERT_EQ(runWithUnits([&](Units& units) { X.allocate(units); }).status, 0);
  // The views look into the work array itself, so they show what basFormulate writes there.
  RealView hcof = X.realView(model.locHcof, 3);
  RealView rhs = X.realView(model.locRHS, 3);
  // A value other than zero goes in first, so that the zeros found later can only come from
  // basFormulate and not from fresh memory.
  for (std::size_t c = 0; c < 3; ++c)
    hcof[c] = rhs[c] = 4.0f;
  basFormulate(model, X);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(hcof[c], 0.0f);
    EXPECT_EQ(rhs[c], 0.0f);
  }
}

// The end-of-step report once printed a time summary under a budget that had no terms.
TEST(BasicOutput, NoTimeSummaryWhenNothingWasPrinted) {
  Deck deck;
  Model model;
  WorkArray X;
  model.listUnit = 6;
  model.converged = 1;
  model.budgetFlag = 1; // asked for, but no package reported a term
  // The count is one ahead of the terms stored, as it names the next free place in the budget
  // table: 1 means that the table is empty.
  model.termCount = 1;
  ASSERT_EQ(runWithUnits([&](Units& units) {
              units.open(6, deck.path("out.lst"));
              basOutput(model, X, units);
            }).status,
            0);
  // Nothing at all may be written, neither a budget heading nor a time summary.
  EXPECT_EQ(deck.read("out.lst"), "");
}

} // namespace
} // namespace keldran::testing
