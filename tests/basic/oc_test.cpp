// Output control: the default, the numeric form, the word form and the per-step flags.
#include "basic/oc.hpp"
#include "core/workarray.hpp"
#include "tests/basic/listed_model.hpp"
#include "tests/support/testing.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <array>
#include <string>
#include <vector>

namespace keldran {
namespace {

using testing::expectLinesInOrder;
using testing::readFile;
using testing::splitLines;
using testing::stopStatus;
using testing::TempDir;
using testing::writeFile;

constexpr int kList = 6;
constexpr int kOc = 22;

// A grid of `layers` x 2 x 3 cells with only IOFLG in X, a listing file, and an optional
// output-control file.
struct OcFixture : testing::ListedModel {
  explicit OcFixture(std::int32_t layers, std::int32_t istrt = 0, std::int32_t crossSection = 0)
      : ListedModel(kList, layers, crossSection != 0 ? 1 : 2, 3, istrt, crossSection) {
    model.locIOFLG = X.reserve(4 * layers);
    X.allocate(units);
  }
  void ocFile(const std::string& text) {
    writeFile(dir.file("oc.dat"), text);
    units.open(kOc, dir.file("oc.dat"));
    model.unitTable[static_cast<std::size_t>(Slot::OC)] = kOc;
  }
  // The head and drawdown save units the output control names, open as the name file
  // opens them.
  void openSaveFiles() {
    units.open(30, dir.file("heads.out"), FileForm::Unformatted);
    units.open(31, dir.file("drawdowns.out"), FileForm::Unformatted);
  }
  std::vector<std::string> listing() { return splitLines(text()); }
  // Listing lines written from line `from` on (to look at one call's output).
  std::vector<std::string> linesFrom(std::size_t from) {
    const std::vector<std::string> all = listing();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  void step(std::int32_t period, std::int32_t step, std::int32_t numSteps,
            std::int32_t converged = 1) {
    model.periodIndex = period;
    model.stepIndex = step;
    model.numSteps = numSteps;
    model.converged = converged;
    ocPerStep(model, X, units);
  }
  std::int32_t flag(std::int32_t layer1, IoFlag f) {
    return X.intView(
        model.locIOFLG,
        4 * model.numLayers)[static_cast<std::size_t>(ioflgIndex(model, layer1 - 1, f))];
  }
  // The four flags of a layer (1-based) in IOFLG.
  std::array<std::int32_t, 4> flags(std::int32_t layer1) {
    return {flag(layer1, kPrintHead), flag(layer1, kPrintDrawdown), flag(layer1, kSaveHead),
            flag(layer1, kSaveDrawdown)};
  }
  std::array<std::int32_t, 3> stepFlags() const {
    return {model.headDrawdownFlag, model.budgetFlag, model.ICBCFL};
  }
};

// Runs `body`, which must stop; returns the status it stopped with (-1 when it did not).
// Blanks then dashes (built by appending: GCC 12 warns wrongly on literal + string).
std::string indentedDashes(std::size_t blanks, std::size_t dashes) {
  return std::string(blanks, ' ').append(dashes, '-');
}

using Flags4 = std::array<std::int32_t, 4>;
using Flags3 = std::array<std::int32_t, 3>;

// --- default ----------------------------------------------------------------------------

// Without an OC file heads (and drawdowns when the starting heads are kept) are printed and
// the budget is printed at the end of each period and on a step that did not converge.
TEST(OutputControlDefault, EndOfPeriodOutputWithAndWithoutDrawdown) {
  for (const std::int32_t istrt : {0, 1}) {
    SCOPED_TRACE(istrt);
    OcFixture f(2, istrt);
    ocSetup(f.model, f.X, f.units);
    std::vector<std::string> expected = {
        " ",
        " DEFAULT OUTPUT CONTROL",
        " THE FOLLOWING OUTPUT COMES AT THE END OF EACH STRESS PERIOD:",
        " TOTAL VOLUMETRIC BUDGET",
        "           HEAD", // 1X,10X
    };
    if (istrt != 0)
      expected.push_back("           DRAWDOWN");
    EXPECT_EQ(f.listing(), expected);
    for (std::int32_t k = 1; k <= 2; ++k)
      EXPECT_EQ(f.flags(k), (Flags4{1, istrt, 0, 0}));

    f.step(1, 1, 3);
    EXPECT_EQ(f.stepFlags(), (Flags3{0, 0, 0}));
    f.step(1, 2, 3, /*converged=*/0);
    EXPECT_EQ(f.stepFlags(), (Flags3{1, 1, 0}));
    f.step(1, 3, 3);
    EXPECT_EQ(f.stepFlags(), (Flags3{1, 1, 0}));
    // The per-step decision writes nothing.
    EXPECT_EQ(f.listing().size(), expected.size());
  }
}

// --- numeric form ---------------------------------------------------------------------------

TEST(OutputControlNumeric, PerLayerFlagsThenReuseThenMissingRecordIsAnError) {
  OcFixture f(2);
  f.ocFile("         5         6        30        31\n"
           "         1         1         0         1\n" // step 1: flags per layer
           "         1         0         1         0\n"
           "         0         1         0         1\n"
           "        -1         0         0         0\n"); // step 2: reuse
  f.openSaveFiles();
  ocSetup(f.model, f.X, f.units);
  EXPECT_EQ(f.listing(),
            (std::vector<std::string>{
                " ",
                " OUTPUT CONTROL IS SPECIFIED EVERY TIME STEP",
                " HEAD PRINT FORMAT CODE IS   5    DRAWDOWN PRINT FORMAT CODE IS   6",
                " HEADS WILL BE SAVED ON UNIT  30    DRAWDOWNS WILL BE SAVED ON UNIT  31",
            }));
  EXPECT_EQ(f.model.oc.headPrintCode, 5);
  EXPECT_EQ(f.model.oc.drawdownSaveUnit, 31);

  std::size_t mark = f.listing().size();
  f.step(1, 1, 3);
  EXPECT_EQ(f.stepFlags(), (Flags3{1, 0, 1}));
  EXPECT_EQ(f.flags(1), (Flags4{1, 0, 1, 0}));
  EXPECT_EQ(f.flags(2), (Flags4{0, 1, 0, 1}));
  EXPECT_EQ(f.linesFrom(mark),
            (std::vector<std::string>{
                " ",
                " HEAD/DRAWDOWN PRINTOUT FLAG = 1     TOTAL BUDGET PRINTOUT FLAG = 0",
                " CELL-BY-CELL FLOW TERM FLAG = 1",
                " ",
                " OUTPUT FLAGS FOR EACH LAYER:",
                "          HEAD    DRAWDOWN  HEAD  DRAWDOWN",
                " LAYER  PRINTOUT  PRINTOUT  SAVE    SAVE",
                indentedDashes(1, 41),
                // (1X,I4,I8,I10,I8,I8)
                "    1       1         0       1       0",
                "    2       0         1       0       1",
            }));

  mark = f.listing().size();
  f.step(1, 2, 3);
  EXPECT_EQ(f.stepFlags(), (Flags3{0, 0, 0}));
  EXPECT_EQ(f.flags(2), (Flags4{0, 1, 0, 1})); // kept from step 1
  EXPECT_EQ(f.linesFrom(mark).back(), " REUSING PREVIOUS VALUES OF IOFLG");

  // The file has no record for step 3: an input error naming the file and the step.
  mark = f.listing().size();
  EXPECT_EQ(stopStatus([&] { f.step(1, 3, 3); }), 1);
  const std::vector<std::string> message = f.linesFrom(mark);
  ASSERT_EQ(message.size(), 3u);
  EXPECT_EQ(message[1],
            " OUTPUT CONTROL INPUT ENDED BEFORE THE RECORD FOR TIME STEP  3 OF STRESS PERIOD  1");
  EXPECT_NE(message[2].find("oc.dat"), std::string::npos) << message[2];
  EXPECT_NE(message[2].find("UNIT 22"), std::string::npos) << message[2];
}

// A cross section has one set of flags for the whole section; a large ICBCFL is saved as 1.
TEST(OutputControlNumeric, CrossSectionReadsOneRecordOfFlags) {
  OcFixture f(3, 0, /*crossSection=*/1);
  f.ocFile("         0         0         0         0\n"
           "         1         1         1         7\n"
           "         1         0         1         0\n");
  ocSetup(f.model, f.X, f.units);
  const std::size_t mark = f.listing().size();
  f.step(1, 1, 2);
  EXPECT_EQ(f.stepFlags(), (Flags3{1, 1, 1}));
  EXPECT_EQ(f.flags(1), (Flags4{1, 0, 1, 0}));
  EXPECT_EQ(f.linesFrom(mark),
            (std::vector<std::string>{
                " ",
                " HEAD/DRAWDOWN PRINTOUT FLAG = 1     TOTAL BUDGET PRINTOUT FLAG = 1",
                " CELL-BY-CELL FLOW TERM FLAG = 7",
                " ",
                " OUTPUT FLAGS FOR CROSS SECTION:",
                "          HEAD    DRAWDOWN  HEAD  DRAWDOWN",
                "        PRINTOUT  PRINTOUT  SAVE    SAVE",
                indentedDashes(1, 41),
                // (1X,I12,I10,I8,I8)
                "            1         0       1       0",
            }));
}

// Free format: the codes are words of the first line; one record for all layers; the last
// step of a period prints the budget even when the record says no.
TEST(OutputControlNumeric, FreeFormatSameFlagsForAllLayers) {
  OcFixture f(2);
  f.model.freeFormat = 1;
  f.ocFile("3 4 0 0\n0 0 0 0\n1, 0, 0, 1\n");
  ocSetup(f.model, f.X, f.units);
  EXPECT_EQ(f.model.oc.headPrintCode, 3);
  EXPECT_EQ(f.model.oc.drawdownPrintCode, 4);
  const std::size_t mark = f.listing().size();
  f.step(1, 1, 1);
  EXPECT_EQ(f.stepFlags(), (Flags3{0, 1, 0}));
  for (std::int32_t k = 1; k <= 2; ++k)
    EXPECT_EQ(f.flags(k), (Flags4{1, 0, 0, 1}));
  const std::vector<std::string> lines = f.linesFrom(mark);
  const std::vector<std::string> tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      " ", " OUTPUT FLAGS FOR ALL LAYERS ARE THE SAME:",
                      "   HEAD    DRAWDOWN  HEAD  DRAWDOWN", " PRINTOUT  PRINTOUT  SAVE    SAVE",
                      indentedDashes(1, 34),
                      "     1         0       0       1", // (1X,I5,I10,I8,I8)
                  }));
}

// A field that is not a number stops the run with a message that names the OC file.
TEST(OutputControlNumeric, BadNumbersStopNamingTheFile) {
  const struct {
    const char* file;
    std::int32_t freeFormat;
    bool inStep;
  } cases[] = {
      {"         1        x2         0         0\n", 0, false},
      {"         0         0         0         0\n         0       1.5         0         0\n", 0,
       true},
      {"0 0 0 0\n0 one 0 0\n", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    OcFixture f(1);
    f.model.freeFormat = c.freeFormat;
    f.ocFile(c.file);
    int status = -1;
    if (c.inStep) {
      ocSetup(f.model, f.X, f.units);
      status = stopStatus([&] { f.step(1, 1, 1); });
    } else {
      status = stopStatus([&] { ocSetup(f.model, f.X, f.units); });
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(f.text().find("oc.dat"), std::string::npos) << f.text();
  }
}

// --- word form ------------------------------------------------------------------------------

TEST(OutputControlWords, SetupOptionsEndAtTheFirstPeriodLine) {
  OcFixture f(2);
  f.ocFile("head print format 15\n"
           "\n"
           "HEAD SAVE UNIT 30\n"
           "HEAD SAVE FORMAT (10f8.3) LABEL\n"
           "DRAWDOWN PRINT FORMAT -3\n"
           "DRAWDOWN SAVE FORMAT '(1P,8E12.4)'\n" // a format with a comma is quoted
           "DRAWDOWN SAVE UNIT 31\n"
           "PERIOD 1 STEP 1\n"
           "PRINT BUDGET\n");
  f.openSaveFiles();
  ocSetup(f.model, f.X, f.units);
  EXPECT_EQ(f.listing(),
            (std::vector<std::string>{
                " ",
                " OUTPUT CONTROL IS SPECIFIED ONLY AT TIME STEPS FOR WHICH OUTPUT IS DESIRED",
                " HEADS WILL BE SAVED WITH FORMAT: (10f8.3)            ",
                " SAVED HEADS WILL BE LABELED",
                " DRAWDOWN WILL BE SAVED WITH FORMAT: (1P,8E12.4)         ",
                " HEAD PRINT FORMAT CODE IS  15    DRAWDOWN PRINT FORMAT CODE IS  -3",
                " HEADS WILL BE SAVED ON UNIT  30    DRAWDOWNS WILL BE SAVED ON UNIT  31",
            }));
  const OutputControl& oc = f.model.oc;
  EXPECT_EQ(oc.headSaveFormat, "(10f8.3)            "); // case kept, 20 characters
  EXPECT_EQ(oc.headLabel, 1);
  EXPECT_EQ(oc.drawdownLabel, 0);
  EXPECT_EQ(oc.budgetSaveMode, 1);
  EXPECT_EQ(oc.nextOcPeriod, 1);
  EXPECT_EQ(oc.nextOcStep, 1);
}

// The block for period 1 step 3 of a one-step period applies to the next step that exists,
// after the message; the step before it gets "NO OUTPUT CONTROL" and the forced budget.
TEST(OutputControlWords, BlockForANonexistentStepAppliesToTheNextStep) {
  OcFixture f(2);
  f.ocFile("PERIOD 1 STEP 3\n"
           "PRINT HEAD\n"
           "SAVE BUDGET\n");
  ocSetup(f.model, f.X, f.units);
  std::size_t mark = f.listing().size();
  f.step(1, 1, 1);
  EXPECT_EQ(f.linesFrom(mark), (std::vector<std::string>{
                                   " ",
                                   " NO OUTPUT CONTROL FOR STRESS PERIOD  1   TIME STEP  1",
                               }));
  EXPECT_EQ(f.stepFlags(), (Flags3{0, 1, 0})); // the last step of a period prints the budget

  mark = f.listing().size();
  f.step(2, 1, 2);
  EXPECT_EQ(f.linesFrom(mark),
            (std::vector<std::string>{
                " ",
                " OUTPUT CONTROL WAS SPECIFIED FOR A NONEXISTENT TIME STEP",
                " OR OUTPUT CONTROL DATA ARE NOT ENTERED IN ASCENDING ORDER",
                " OUTPUT CONTROL STRESS PERIOD  1   TIME STEP  3",
                " MODEL STRESS PERIOD  2   TIME STEP  1",
                " APPLYING THE SPECIFIED OUTPUT CONTROL TO THE CURRENT TIME STEP",
                " ",
                " OUTPUT CONTROL FOR STRESS PERIOD  2   TIME STEP  1",
                "    PRINT HEAD FOR ALL LAYERS",
                "    SAVE BUDGET",
            }));
  EXPECT_EQ(f.stepFlags(), (Flags3{1, 0, 1}));
  for (std::int32_t k = 1; k <= 2; ++k)
    EXPECT_EQ(f.flags(k), (Flags4{1, 0, 0, 0}));

  // The file is used up: later steps have no output control, and the flags are cleared.
  mark = f.listing().size();
  f.step(2, 2, 2);
  EXPECT_EQ(f.linesFrom(mark).back(), " NO OUTPUT CONTROL FOR STRESS PERIOD  2   TIME STEP  2");
  EXPECT_EQ(f.stepFlags(), (Flags3{0, 1, 0}));
  EXPECT_EQ(f.flags(1), (Flags4{0, 0, 0, 0}));
  EXPECT_EQ(f.model.oc.nextOcPeriod, 9999);
}

// The layer list stops at the first word that is not a layer number, without a message.
TEST(OutputControlWords, LayerListsStopAtTheFirstWordThatIsNotALayer) {
  OcFixture f(6);
  f.ocFile("PERIOD 1 STEP 1\n"
           "PRINT HEAD 2 5 X 3\n"
           "SAVE DRAWDOWN 4 7 1\n" // 7 is beyond the grid and ends the list
           "print drawdown 1 2 3 4 5 6 1 2 3 4 5 6 1 2 3 4 5\n"
           "PERIOD 1 STEP 2\n");
  f.model.ISTRT = 1;
  ocSetup(f.model, f.X, f.units);
  const std::size_t mark = f.listing().size();
  f.step(1, 1, 2);
  EXPECT_EQ(f.linesFrom(mark),
            (std::vector<std::string>{
                " ",
                " OUTPUT CONTROL FOR STRESS PERIOD  1   TIME STEP  1",
                // (4X,A,' FOR LAYERS:',(1X,15I3))
                "    PRINT HEAD FOR LAYERS:   2  5",
                "    SAVE DRAWDOWN FOR LAYERS:   4",
                // 17 numbers: 15 on the first record, reversion to the group
                "    PRINT DRAWDOWN FOR LAYERS:   1  2  3  4  5  6  1  2  3  4  5  6  1  2  3",
                "   4  5",
            }));
  EXPECT_EQ(f.stepFlags(), (Flags3{1, 0, 0}));
  for (std::int32_t k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(f.flag(k, kPrintHead), k == 2 || k == 5 ? 1 : 0);
    EXPECT_EQ(f.flag(k, kSaveDrawdown), k == 4 ? 1 : 0);
    EXPECT_EQ(f.flag(k, kPrintDrawdown), 1);
    EXPECT_EQ(f.flag(k, kSaveHead), 0);
  }
  EXPECT_EQ(f.model.oc.nextOcStep, 2);
}

// Lines are read whole: a layer number or a save format beyond column 80 still counts.
TEST(OutputControlWords, WordsBeyondColumnEightyAreRead) {
  OcFixture f(3);
  f.ocFile("HEAD SAVE FORMAT" + std::string(70, ' ') + "(6F10.3) LABEL\n" + "PERIOD 1 STEP 1\n" +
           "PRINT HEAD" + std::string(75, ' ') + "3\n");
  ocSetup(f.model, f.X, f.units);
  EXPECT_EQ(f.model.oc.headSaveFormat, "(6F10.3)            ");
  EXPECT_EQ(f.model.oc.headLabel, 1);
  f.step(1, 1, 1);
  EXPECT_EQ(f.flags(3)[kPrintHead], 1);
  EXPECT_EQ(f.flags(1)[kPrintHead], 0);
  expectLinesInOrder(f.text(), {"    PRINT HEAD FOR LAYERS:   3"});
}

// COMPACT makes every later SAVE BUDGET ask for the compact records.
TEST(OutputControlWords, CompactSelectsTheCompactBudgetRecords) {
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact);
    OcFixture f(1);
    f.ocFile(std::string(compact ? "COMPACT BUDGET FILES\n" : "") +
             "PERIOD 1 STEP 1\nSAVE BUDGET\nPERIOD 1 STEP 2\nSAVE BUDGET\nPRINT BUDGET\n");
    ocSetup(f.model, f.X, f.units);
    if (compact)
      expectLinesInOrder(f.text(), {" COMPACT CELL-BY-CELL BUDGET FILES WILL BE WRITTEN"});
    EXPECT_EQ(f.model.oc.budgetSaveMode, compact ? 2 : 1);
    f.step(1, 1, 3);
    EXPECT_EQ(f.stepFlags(), (Flags3{0, 0, compact ? 2 : 1}));
    f.step(1, 2, 3);
    EXPECT_EQ(f.stepFlags(), (Flags3{0, 1, compact ? 2 : 1}));
  }
}

// A step that did not converge prints the budget although the block did not ask for it.
TEST(OutputControlWords, StepThatDidNotConvergePrintsTheBudget) {
  OcFixture f(1);
  f.ocFile("PERIOD 1 STEP 1\nSAVE HEAD\n");
  ocSetup(f.model, f.X, f.units);
  f.step(1, 1, 5, /*converged=*/0);
  EXPECT_EQ(f.stepFlags(), (Flags3{1, 1, 0}));
  EXPECT_EQ(f.flags(1), (Flags4{0, 0, 1, 0}));
}

// Lines outside the grammar, in the options and in a step's block, stop the run with the
// line shown in 80 columns and where it came from.
TEST(OutputControlWords, LinesOutsideTheGrammarStop) {
  const struct {
    const char* file;
    bool inBlock;
    const char* line;
    int lineNumber;
  } cases[] = {
      {"HEAD SAVE\n", false, "HEAD SAVE", 1},
      {"DRAWDOWN PRINT UNIT 4\n", false, "DRAWDOWN PRINT UNIT 4", 1},
      {"COMPACT\nPRINT HEAD\n", false, "PRINT HEAD", 2},
      {"HEAD PRINT FORMAT 3\nPERIOD 1 3\n", false, "PERIOD 1 3", 2},
      {"PERIOD 1 STEP 1\nPRINT FLUX\n", true, "PRINT FLUX", 2},
      // The words read before the fault are shown in upper case, as the word reader leaves
      // them in the line; the rest of the line as it was written.
      {"compact\nprint head\n", false, "PRINT head", 2},
      {"period 1 step 1\nsave flux here\n", true, "SAVE FLUX here", 2},
      {"PERIOD 1 STEP 1\n\nSAVE BUDGET\nHEAD PRINT FORMAT 3\n", true, "HEAD PRINT FORMAT 3", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    OcFixture f(2);
    f.ocFile(c.file);
    int status = -1;
    if (c.inBlock) {
      ocSetup(f.model, f.X, f.units);
      status = stopStatus([&] { f.step(1, 1, 1); });
    } else {
      status = stopStatus([&] { ocSetup(f.model, f.X, f.units); });
    }
    EXPECT_EQ(status, 1);
    const std::vector<std::string> lines = f.listing();
    ASSERT_GE(lines.size(), 4u);
    std::string card = std::string(" ") + c.line;
    card.resize(81, ' ');
    EXPECT_EQ(lines[lines.size() - 4], " ");
    EXPECT_EQ(lines[lines.size() - 3], " ERROR READING OUTPUT CONTROL INPUT DATA:");
    EXPECT_EQ(lines[lines.size() - 2], card);
    EXPECT_EQ(lines.back(),
              " FILE " + f.dir.file("oc.dat") + " (UNIT 22), LINE " + std::to_string(c.lineNumber));
  }
}

// A word form that ends before any PERIOD line has no step with output; the budget still
// comes at the end of each period.
TEST(OutputControlWords, NoPeriodLineMeansNoOutputControlAtAnyStep) {
  OcFixture f(1);
  f.ocFile("HEAD PRINT FORMAT 4\n");
  ocSetup(f.model, f.X, f.units);
  EXPECT_EQ(f.model.oc.headPrintCode, 4);
  EXPECT_EQ(f.model.oc.nextOcPeriod, 9999);
  f.step(1, 1, 2);
  EXPECT_EQ(f.stepFlags(), (Flags3{0, 0, 0}));
  f.step(1, 2, 2);
  EXPECT_EQ(f.stepFlags(), (Flags3{0, 1, 0}));
  expectLinesInOrder(f.text(), {" NO OUTPUT CONTROL FOR STRESS PERIOD  1   TIME STEP  1",
                                " NO OUTPUT CONTROL FOR STRESS PERIOD  1   TIME STEP  2"});
}

} // namespace
} // namespace keldran
