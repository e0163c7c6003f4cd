// The budget table, its printout with number texts and discrepancies, and the time summary.
#include "basic/budget.hpp"
#include "core/budget_table.hpp"
#include "tests/support/testing.hpp"
#include "util/units.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace keldran {
namespace {

using testing::readFile;
using testing::splitLines;
using testing::TempDir;

constexpr int kList = 6;

// A listing file and a run state at step 1 of period 1 with a step of one time unit.
struct BudgetFixture {
  TempDir dir;
  Units units;
  Model model;
  BudgetFixture() {
    units.open(kList, dir.file("list.txt"));
    units.setMessageUnit(kList);
    model.listUnit = kList;
    model.stepIndex = 1;
    model.periodIndex = 1;
    model.DELT = 1.0f;
  }
  std::string text() {
    units.flush(kList);
    return readFile(dir.file("list.txt"));
  }
  std::vector<std::string> listing() { return splitLines(text()); }
};

std::string dashes(std::size_t n) {
  return std::string(n, '-');
}

// The fixed lines that head every budget printout at step 1 of period 1.
std::vector<std::string> budgetHeading() {
  return {
      "1",
      "  VOLUMETRIC BUDGET FOR ENTIRE MODEL AT END OF TIME STEP  1 IN STRESS PERIOD  1",
      "  " + dashes(77),
      " ",
      // 5X, 18 characters, 6X, L**3, 7X, 24 characters, 6X, L**3/T
      "     CUMULATIVE VOLUMES      L**3       RATES FOR THIS TIME STEP      L**3/T",
      "     " + dashes(18) + std::string(17, ' ') + dashes(24),
      "", // the empty record between the two slashes
      "           IN:" + std::string(38, ' ') + "IN:",
      "           ---" + std::string(38, ' ') + "---",
  };
}

TEST(BudgetTable, EntriesAccumulateVolumesOverSteps) {
  Model model;
  model.DELT = 2.0f;
  addBudgetEntry(model, "           WELLS", 3.0f, 0.5f);
  addBudgetEntry(model, "DRAINS", 0.0f, 1.0f); // a short label is filled on the right
  EXPECT_EQ(model.termCount, 3);
  // The next step writes the same entries again: the rates are replaced, the volumes grow.
  model.termCount = 1;
  model.DELT = 4.0f;
  addBudgetEntry(model, "           WELLS", 1.0f, 0.25f);
  const BudgetEntry& wells = model.budgetTable[0];
  EXPECT_EQ(wells.rateIn, 1.0f);
  EXPECT_EQ(wells.rateOut, 0.25f);
  EXPECT_EQ(wells.cumulativeIn, 3.0f * 2.0f + 1.0f * 4.0f);
  EXPECT_EQ(wells.cumulativeOut, 0.5f * 2.0f + 0.25f * 4.0f);
  EXPECT_EQ(model.budgetTable[1].label, "DRAINS          ");
  EXPECT_EQ(model.termCount, 2);
}

// In 100, out 99 in a step of length 1: both discrepancies are 100 x 1 / 99.5 = 1.005 -> 1.01.
TEST(BudgetPrint, HundredInNinetyNineOutIsOnePointOhOnePercent) {
  BudgetFixture f;
  addBudgetEntry(f.model, "           WELLS", 100.0f, 0.0f);
  addBudgetEntry(f.model, "          DRAINS", 0.0f, 99.0f);
  printBudget(f.units, f.model);

  // (1X,3X,A16,' =',A17,6X,A16,' =',A17); F17.4 of 100 is 9 blanks and 100.0000.
  const std::string hundred = "         100.0000";
  const std::string ninetyNine = "          99.0000";
  const std::string zero = "           0.0000";
  const std::string six(6, ' ');
  std::vector<std::string> expected = budgetHeading();
  const std::vector<std::string> rest = {
      "               WELLS =" + hundred + six + "           WELLS =" + hundred,
      "              DRAINS =" + zero + six + "          DRAINS =" + zero,
      " ",
      "            TOTAL IN =" + hundred + std::string(14, ' ') + "TOTAL IN =" + hundred,
      " ",
      "          OUT:" + std::string(37, ' ') + "OUT:",
      "          ----" + std::string(37, ' ') + "----",
      "               WELLS =" + zero + six + "           WELLS =" + zero,
      "              DRAINS =" + ninetyNine + six + "          DRAINS =" + ninetyNine,
      " ",
      "           TOTAL OUT =" + ninetyNine + std::string(13, ' ') + "TOTAL OUT =" + ninetyNine,
      " ",
      "            IN - OUT =           1.0000" + std::string(14, ' ') +
          "IN - OUT =           1.0000",
      " ",
      // F15.2 of 1.005 is 11 blanks and 1.01.
      " PERCENT DISCREPANCY =           1.01     PERCENT DISCREPANCY =           1.01",
      "", // three slashes: three empty records
      "",
      "",
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(f.listing(), expected);
}

// 0 and values from 0.1 up to 9.99999E11 are fixed; 0.05 and 1.0E12 take the exponent form.
TEST(BudgetPrint, NumberTextsSwitchFormByMagnitude) {
  BudgetFixture f;
  addBudgetEntry(f.model, "            RATE", 0.05f, 0.0f);
  addBudgetEntry(f.model, "            RATE", 0.1f, 0.0f);
  addBudgetEntry(f.model, "            RATE", 1.0E12f, 0.0f);
  printBudget(f.units, f.model);
  const std::vector<std::string> lines = f.listing();
  ASSERT_GT(lines.size(), 15u);
  const struct {
    std::size_t line;
    const char* text;
  } cases[] = {
      {9, "                RATE =       5.0000E-02      "
          "            RATE =       5.0000E-02"},
      {10, "                RATE =           0.1000      "
           "            RATE =           0.1000"},
      {11, "                RATE =       1.0000E+12      "
           "            RATE =       1.0000E+12"},
      // OUT column: every value is 0.0000 in F form.
      {19, "                RATE =           0.0000      "
           "            RATE =           0.0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lines[c.line], c.text);
  }
}

// A difference takes the exponent form from 9.99999E10, ten times below the bound of the
// volumes: 2.0E11 in and nothing out prints the total fixed and the difference in E form.
TEST(BudgetPrint, DifferencesSwitchToExponentFormTenTimesSooner) {
  BudgetFixture f;
  addBudgetEntry(f.model, "        RECHARGE", 2.0E11f, 0.0f);
  printBudget(f.units, f.model);
  // 2.0E11 as a 32-bit real is 199999995904 exactly.
  testing::expectLinesInOrder(
      f.text(),
      {
          "            TOTAL IN =199999995904.0000" + std::string(14, ' ') +
              "TOTAL IN =199999995904.0000",
          "            IN - OUT =       2.0000E+11" + std::string(14, ' ') +
              "IN - OUT =       2.0000E+11",
          // 100 x 2E11 / 1E11
          " PERCENT DISCREPANCY =         200.00     PERCENT DISCREPANCY =         200.00",
      });
}

TEST(BudgetPrint, NothingMovedIsZeroPercentAndNoTermsPrintsNothing) {
  BudgetFixture f;
  printBudget(f.units, f.model); // only the basic package: no terms
  EXPECT_TRUE(f.listing().empty());

  addBudgetEntry(f.model, "   CONSTANT HEAD", 0.0f, 0.0f);
  printBudget(f.units, f.model);
  testing::expectLinesInOrder(
      f.text(), {" PERCENT DISCREPANCY =           0.00     PERCENT DISCREPANCY =           0.00"});
}

// Time unit days: 1 day is 86400 s, 1440 min, 24 h, 1 d and 1/365.25 = 2.73785E-03 years.
// Ten days: 864000 s needs the E form in G12.5 (six digits), then 14400, 240, 10, 2.73785E-02.
TEST(TimeSummary, ConvertsDaysToEveryUnit) {
  BudgetFixture f;
  f.model.timeUnit = 4;
  f.model.DELT = 1.0f;
  f.model.periodTime = 1.0f;
  f.model.totalTime = 10.0f;
  timeSummary(f.units, f.model);
  const std::vector<std::string> expected = {
      " ",
      "",
      "",
      "          TIME SUMMARY AT END OF TIME STEP  1 IN STRESS PERIOD  1",
      "                    SECONDS     MINUTES      HOURS       DAYS        YEARS",
      "                    " + dashes(59),
      // 1P,G12.5 in F form: F8.d and four blanks; in E form one digit before the point.
      "   TIME STEP LENGTH  86400.      1440.0      24.000      1.0000     2.73785E-03",
      " STRESS PERIOD TIME  86400.      1440.0      24.000      1.0000     2.73785E-03",
      "         TOTAL TIME 8.64000E+05  14400.      240.00      10.000     2.73785E-02",
  };
  EXPECT_EQ(f.listing(), expected);
}

// Each conversion is a 32-bit product with a 32-bit reciprocal, and the rounding shows in
// the sixth digit. 1/60 as a 32-bit real is 0.0166666675 (above 1/60), so 2.5 s gives
// 0.0416666679 min and 6.94444520E-04 h where 2.5/3600 = 6.94444444E-04: the hours print as
// 6.94445E-04, not 6.94444E-04. Likewise 6 s: 0.100000009 min, 1.66666694E-03 h and
// 6.94444607E-05 d (6/86400 = 6.94444444E-05). 7.5 s: 0.125 min exactly, 2.08333344E-03 h,
// 8.68055649E-05 d and 2.37660686E-07 a. Years of 2.5 s: 2.89351883E-05 d x 2.73785088E-03.
TEST(TimeSummary, EachConversionIsRoundedTo32Bits) {
  BudgetFixture f;
  f.model.timeUnit = 1;
  f.model.DELT = 2.5f;
  f.model.periodTime = 6.0f;
  f.model.totalTime = 7.5f;
  timeSummary(f.units, f.model);
  testing::expectLinesInOrder(
      f.text(),
      {
          "   TIME STEP LENGTH  2.5000     4.16667E-02 6.94445E-04 2.89352E-05 7.92202E-08",
          " STRESS PERIOD TIME  6.0000     0.10000     1.66667E-03 6.94445E-05 1.90129E-07",
          "         TOTAL TIME  7.5000     0.12500     2.08333E-03 8.68056E-05 2.37661E-07",
      });
}

TEST(TimeSummary, UndefinedUnitShowsModelTimes) {
  BudgetFixture f;
  f.model.timeUnit = 0;
  f.model.stepIndex = 2;
  f.model.periodIndex = 3;
  f.model.DELT = 2.5f;
  f.model.periodTime = 5.0f;
  f.model.totalTime = 125.0f;
  timeSummary(f.units, f.model);
  const std::string indent(21, ' ');
  const std::vector<std::string> expected = {
      " ",
      "",
      "",
      "          TIME SUMMARY AT END OF TIME STEP  2 IN STRESS PERIOD  3",
      // G15.6 in F form: F11.(6-e) and four blanks.
      indent + "     TIME STEP LENGTH =    2.50000    ",
      indent + "   STRESS PERIOD TIME =    5.00000    ",
      indent + "TOTAL SIMULATION TIME =    125.000    ",
  };
  EXPECT_EQ(f.listing(), expected);
}

// A whole run: a row of three cells between fixed heads 10 and 0 (DELR = DELC = 100,
// T = 250, so each face conducts 250). The middle head is 5 and 250 x 5 = 1250 enters at
// one end and leaves at the other in every period of length 1; the volumes add up over the
// two periods. The output control names period 1 step 3, which does not exist, so period 1
// gets only its forced budget and the block applies in period 2.
TEST(BudgetRun, WaterEnteringAtOneFixedHeadLeavesAtTheOther) {
  TempDir dir;
  testing::writeFile(dir.file("r.nam"), "LIST 6 r.lst\nBAS 1 r.bas\nBCF 11 r.bcf\nSIP 19 r.sip\n"
                                        "OC 22 r.oc\nDATA(BINARY) 30 heads.bin\n");
  testing::writeFile(dir.file("r.bas"), "Row of three cells\n"
                                        "between fixed heads\n"
                                        "         1         1         3         2         4\n"
                                        "\n"
                                        "         0         0\n"
                                        "INTERNAL 1 (FREE) 0\n"
                                        "-1 1 -1\n"
                                        "   -999.99\n"
                                        "INTERNAL 1.0 (FREE) 0\n"
                                        "10.0 7.0 0.0\n"
                                        "       1.0         1       1.0\n"
                                        "       1.0         1       1.0\n");
  testing::writeFile(dir.file("r.bcf"), "         1         0\n 0\nCONSTANT 1.0\nCONSTANT 100.0\n"
                                        "CONSTANT 100.0\nCONSTANT 250.0\n");
  testing::writeFile(dir.file("r.sip"),
                     "       500         5\n       1.0    1.0E-7         1       0.0         0\n");
  testing::writeFile(dir.file("r.oc"),
                     "HEAD SAVE UNIT 30\nPERIOD 1 STEP 3\nPRINT HEAD\nSAVE HEAD\nPRINT BUDGET\n");
  std::string console;
  ASSERT_EQ(testing::runKeldran(dir.path().string(), "r.nam", "", &console), 0) << console;

  const std::string rate = "        1250.0000";
  const std::string twoPeriods = "        2500.0000";
  const std::string label = "       CONSTANT HEAD =";
  const std::string gap(6, ' ');
  testing::expectLinesInOrder(
      readFile(dir.file("r.lst")),
      {
          " NO OUTPUT CONTROL FOR STRESS PERIOD  1   TIME STEP  1",
          "  VOLUMETRIC BUDGET FOR ENTIRE MODEL AT END OF TIME STEP  1 IN STRESS PERIOD  1",
          label + rate + gap + "   CONSTANT HEAD =" + rate,
          "            TOTAL IN =" + rate + std::string(14, ' ') + "TOTAL IN =" + rate,
          label + rate + gap + "   CONSTANT HEAD =" + rate,
          " PERCENT DISCREPANCY =           0.00     PERCENT DISCREPANCY =           0.00",
          "          TIME SUMMARY AT END OF TIME STEP  1 IN STRESS PERIOD  1",
          " OUTPUT CONTROL WAS SPECIFIED FOR A NONEXISTENT TIME STEP",
          " OUTPUT CONTROL FOR STRESS PERIOD  2   TIME STEP  1",
          "              HEAD IN LAYER  1 AT END OF TIME STEP  1 IN STRESS PERIOD  2",
          " HEAD WILL BE SAVED ON UNIT  30 AT END OF TIME STEP  1, STRESS PERIOD  2",
          "  VOLUMETRIC BUDGET FOR ENTIRE MODEL AT END OF TIME STEP  1 IN STRESS PERIOD  2",
          label + twoPeriods + gap + "   CONSTANT HEAD =" + rate,
          label + twoPeriods + gap + "   CONSTANT HEAD =" + rate,
          " PERCENT DISCREPANCY =           0.00     PERCENT DISCREPANCY =           0.00",
          "          TIME SUMMARY AT END OF TIME STEP  1 IN STRESS PERIOD  2",
      });

  // Only period 2 saved its heads: one header record (1 + 44 + 1 bytes) and one data record
  // (4 + 12 + 1 bytes).
  const std::vector<std::uint8_t> bytes = testing::readBytes(dir.file("heads.bin"));
  ASSERT_EQ(bytes.size(), 46u + 4 + 12 + 1);
  std::int32_t period = 0;
  std::memcpy(&period, bytes.data() + 5, 4);
  EXPECT_EQ(period, 2);
  float heads[3];
  std::memcpy(heads, bytes.data() + 50, 12);
  EXPECT_EQ(heads[0], 10.0f);
  EXPECT_NEAR(heads[1], 5.0f, 1e-5f);
  EXPECT_EQ(heads[2], 0.0f);
}

} // namespace
} // namespace keldran
