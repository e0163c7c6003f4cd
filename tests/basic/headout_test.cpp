// Head and drawdown output: printed layers, binary and formatted saves, cross sections.
#include "basic/headout.hpp"
#include "basic/oc.hpp"
#include "core/workarray.hpp"
#include "tests/basic/listed_model.hpp"
#include "tests/support/testing.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace keldran {
namespace {

using testing::expectLinesInOrder;
using testing::readBytes;
using testing::readFile;
using testing::splitLines;
using testing::stopStatus;
using testing::TempDir;

constexpr int kList = 6;
constexpr int kSave = 30;

// The basic arrays that head and drawdown output read, for a small grid, at the end of
// step 2 of period 1 (period time 1.5, total time 3.5).
struct OutputFixture : testing::ListedModel {
  OutputFixture(std::int32_t layers, std::int32_t rows, std::int32_t cols, std::int32_t istrt,
                std::int32_t crossSection = 0)
      : ListedModel(kList, layers, rows, cols, istrt, crossSection) {
    model.stepIndex = 2;
    model.periodIndex = 1;
    model.numSteps = 2;
    model.converged = 1;
    model.periodTime = 1.5f;
    model.totalTime = 3.5f;
    const std::int64_t n = model.numCells;
    model.locHeadNew = X.reserve(2 * n);
    model.locIBOUND = X.reserve(n);
    model.locBUFF = X.reserve(n);
    model.locIOFLG = X.reserve(4 * layers);
    model.locSTRT = X.reserve(istrt != 0 ? n : 0);
    X.allocate(units);
    for (std::int64_t c = 0; c < n; ++c) {
      ibound()[static_cast<std::size_t>(c)] = 1;
      heads().set(static_cast<std::size_t>(c), 0.0);
      if (istrt != 0)
        strt()[static_cast<std::size_t>(c)] = 0.0f;
    }
    std::fill(ioflg().begin(), ioflg().end(), 0);
  }
  DoubleView heads() { return X.doubleView(model.locHeadNew, model.numCells); }
  IntView ibound() { return X.intView(model.locIBOUND, model.numCells); }
  RealView strt() { return X.realView(model.locSTRT, model.numCells); }
  IntView ioflg() { return X.intView(model.locIOFLG, 4 * model.numLayers); }
  void setFlag(std::int32_t layer1, IoFlag f) {
    ioflg()[static_cast<std::size_t>(ioflgIndex(model, layer1 - 1, f))] = 1;
  }
  std::vector<std::uint8_t> saved() {
    units.flush(kSave);
    return readBytes(dir.file("save.bin"));
  }
};

// Blanks then dashes (built by appending: GCC 12 warns wrongly on literal + string).
std::string indentedDashes(std::size_t blanks, std::size_t dashes) {
  return std::string(blanks, ' ').append(dashes, '-');
}

// The listing with trailing blanks cut from every line, and the same for the expected
// lines: these tests are about which values and titles appear, and the printers' own tests
// hold the exact record layout.
void expectTrimmedLinesInOrder(const std::string& text, std::vector<std::string> expected) {
  const auto rtrim = [](std::string line) {
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  };
  std::string trimmed;
  for (const std::string& line : splitLines(text))
    trimmed += rtrim(line) + '\n';
  for (std::string& line : expected)
    line = rtrim(line);
  expectLinesInOrder(trimmed, expected);
}

std::int32_t int32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
float real32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

const std::string kHeadTitleLine1 =
    "              HEAD IN LAYER  1 AT END OF TIME STEP  2 IN STRESS PERIOD  1";
const std::string kHeadTitleLine2 =
    "              HEAD IN LAYER  2 AT END OF TIME STEP  2 IN STRESS PERIOD  1";

// The default output control with ISTRT = 1 prints heads and drawdowns of every layer at
// the end of the period with print code 12 (1P,G11.4). A no-flow cell shows its head as its
// drawdown, not a difference.
TEST(HeadOutput, DefaultControlPrintsHeadsAndDrawdownsOfEveryLayer) {
  OutputFixture f(2, 1, 3, /*istrt=*/1);
  const double heads[] = {9.5, 8.25, 999.0, 7.0, 6.5, 5.0};
  for (std::size_t c = 0; c < 6; ++c) {
    f.heads().set(c, heads[c]);
    f.strt()[c] = 10.0f;
  }
  f.ibound()[2] = 0; // holds the no-flow head 999
  ocSetup(f.model, f.X, f.units);
  ocPerStep(f.model, f.X, f.units);
  ASSERT_EQ(f.model.headDrawdownFlag, 1);

  EXPECT_TRUE(headOutput(f.model, f.X, f.units));
  EXPECT_TRUE(drawdownOutput(f.model, f.X, f.units));
  // Row records (1X,I3,2X,1P,G11.4,9(1X,G11.4)): G11.4 in F form is F7.(4-e) and 4 blanks.
  expectTrimmedLinesInOrder(
      f.text(), {
                    "1",
                    kHeadTitleLine1,
                    indentedDashes(2, 71),
                    "   1    9.500       8.250       999.0    ",
                    "1",
                    kHeadTitleLine2,
                    "   1    7.000       6.500       5.000    ",
                    "1",
                    "          DRAWDOWN IN LAYER  1 AT END OF TIME STEP  2 IN STRESS PERIOD  1",
                    "   1   0.5000       1.750       999.0    ",
                    "1",
                    "          DRAWDOWN IN LAYER  2 AT END OF TIME STEP  2 IN STRESS PERIOD  1",
                    "   1    3.000       3.500       5.000    ",
                });
}

// With ISTRT = 0 the default control asks for no drawdown, so nothing stops.
TEST(HeadOutput, DefaultControlWithoutStartingHeadsPrintsNoDrawdown) {
  OutputFixture f(1, 1, 2, /*istrt=*/0);
  ocSetup(f.model, f.X, f.units);
  ocPerStep(f.model, f.X, f.units);
  EXPECT_TRUE(headOutput(f.model, f.X, f.units));
  EXPECT_FALSE(drawdownOutput(f.model, f.X, f.units));
  EXPECT_EQ(f.text().find("DRAWDOWN IN LAYER"), std::string::npos);
}

TEST(DrawdownOutput, AskingForDrawdownWithoutStartingHeadsStops) {
  for (const IoFlag flag : {kPrintDrawdown, kSaveDrawdown}) {
    OutputFixture f(2, 1, 2, /*istrt=*/0);
    f.model.basUnit = 1;
    f.units.open(1, f.dir.file("bas.dat"));
    f.setFlag(2, flag);
    EXPECT_EQ(stopStatus([&] { drawdownOutput(f.model, f.X, f.units); }), 1);
    const std::vector<std::string> lines = splitLines(f.text());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         " ",
                         " CANNOT CALCULATE DRAWDOWN BECAUSE INITIAL HEAD WAS NOT KEPT AFTER THE",
                         " SIMULATION STARTED.  SEE \"ISTRT\" PARAMETER IN BAS INPUT.",
                         " ISTRT IS 0 IN FILE " + f.dir.file("bas.dat") + " (UNIT 1)",
                     }));
  }
}

// A negative code prints strips: code -3 is F7.1, 15 columns a strip, so 17 columns make two
// strips, each under its own title.
TEST(HeadOutput, NegativePrintCodePrintsStrips) {
  OutputFixture f(1, 1, 17, 0);
  for (std::size_t c = 0; c < 17; ++c)
    f.heads().set(c, static_cast<double>(c + 1));
  f.model.oc.headPrintCode = -3;
  f.setFlag(1, kPrintHead);
  EXPECT_TRUE(headOutput(f.model, f.X, f.units));
  // (1X,I3,1X,15(1X,F7.1)): F7.1 of j is j.0 right-justified in 7 columns.
  std::string strip1 = "   1 ";
  for (int j = 1; j <= 15; ++j) {
    std::string field = std::to_string(j) + ".0";
    strip1.append(8 - field.size(), ' ').append(field);
  }
  expectTrimmedLinesInOrder(f.text(),
                            {kHeadTitleLine1, strip1, kHeadTitleLine1, "   1     16.0    17.0"});
}

// The most negative code a word can hold still means strips with code 12 (1P,G11.4, ten
// columns a strip); its negation would not fit 32 bits.
TEST(HeadOutput, MostNegativePrintCodeUsesCodeTwelveStrips) {
  OutputFixture f(1, 1, 12, 0);
  for (std::size_t c = 0; c < 12; ++c)
    f.heads().set(c, 2.0);
  f.model.oc.headPrintCode = std::numeric_limits<std::int32_t>::min();
  f.setFlag(1, kPrintHead);
  EXPECT_TRUE(headOutput(f.model, f.X, f.units));
  // (1X,I3,2X,1P,G11.4,9(1X,G11.4)): ten values, then the second strip's two.
  std::string strip1 = "   1  ";
  for (int j = 0; j < 10; ++j)
    strip1 += std::string(j == 0 ? "" : " ") + "  2.000    ";
  expectTrimmedLinesInOrder(
      f.text(), {kHeadTitleLine1, strip1, kHeadTitleLine1, "   1    2.000       2.000"});
}

// Two binary records per saved layer: the 44-byte header (one-byte markers: 44*4 = 0xB0 and
// (44+1)*4 = 0xB4) and the values (four-byte header 24*4+3 = 0x63, trailer (24+4)*4 = 0x70).
TEST(HeadOutput, BinarySaveReadsBackFieldByField) {
  OutputFixture f(2, 2, 3, 0);
  for (std::size_t c = 0; c < 12; ++c)
    f.heads().set(c, 1.0 / 3.0 + static_cast<double>(c));
  f.model.oc.headSaveUnit = kSave;
  f.units.open(kSave, f.dir.file("save.bin"), FileForm::Unformatted);
  f.setFlag(1, kSaveHead);
  f.setFlag(2, kSaveHead);
  EXPECT_FALSE(headOutput(f.model, f.X, f.units)); // a save alone prints nothing

  const std::vector<std::uint8_t> b = f.saved();
  const std::size_t perLayer = 1 + 44 + 1 + 4 + 24 + 1;
  ASSERT_EQ(b.size(), 2 * perLayer);
  for (std::size_t layer = 0; layer < 2; ++layer) {
    SCOPED_TRACE(layer);
    const std::size_t at = layer * perLayer;
    EXPECT_EQ(b[at], 0xB0);
    EXPECT_EQ(int32At(b, at + 1), 2);      // step
    EXPECT_EQ(int32At(b, at + 5), 1);      // period
    EXPECT_EQ(real32At(b, at + 9), 1.5f);  // period time
    EXPECT_EQ(real32At(b, at + 13), 3.5f); // total time
    EXPECT_EQ(std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 17),
                          b.begin() + static_cast<std::ptrdiff_t>(at + 33)),
              "            HEAD");
    EXPECT_EQ(int32At(b, at + 33), 3); // columns
    EXPECT_EQ(int32At(b, at + 37), 2); // rows
    EXPECT_EQ(int32At(b, at + 41), static_cast<std::int32_t>(layer + 1));
    EXPECT_EQ(b[at + 45], 0xB4);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at + 46),
                                        b.begin() + static_cast<std::ptrdiff_t>(at + 50)),
              (std::vector<std::uint8_t>{0x63, 0, 0, 0}));
    for (std::size_t c = 0; c < 6; ++c)
      EXPECT_EQ(real32At(b, at + 50 + 4 * c),
                static_cast<float>(1.0 / 3.0 + static_cast<double>(layer * 6 + c)));
    EXPECT_EQ(b[at + 74], 0x70);
  }
  // One message before the first saved layer.
  const std::string text = f.text();
  const std::string message =
      " HEAD WILL BE SAVED ON UNIT  30 AT END OF TIME STEP  2, STRESS PERIOD  1";
  EXPECT_EQ(splitLines(text), (std::vector<std::string>{" ", message}));
}

// A cross section is saved as one array of columns x layers with layer -1, using the first
// layer's flags; the drawdowns are STRT minus head.
TEST(DrawdownOutput, CrossSectionSavesOneArrayWithLayerMinusOne) {
  OutputFixture f(3, 1, 2, /*istrt=*/1, /*crossSection=*/1);
  for (std::size_t c = 0; c < 6; ++c) {
    f.strt()[c] = 20.0f;
    f.heads().set(c, 20.0 - 0.5 * static_cast<double>(c));
  }
  f.model.oc.drawdownSaveUnit = kSave;
  f.units.open(kSave, f.dir.file("save.bin"), FileForm::Unformatted);
  f.setFlag(1, kSaveDrawdown);
  EXPECT_FALSE(drawdownOutput(f.model, f.X, f.units));

  const std::vector<std::uint8_t> b = f.saved();
  ASSERT_EQ(b.size(), 1u + 44 + 1 + 4 + 24 + 1);
  EXPECT_EQ(std::string(b.begin() + 17, b.begin() + 33), "        DRAWDOWN");
  EXPECT_EQ(int32At(b, 33), 2);  // columns
  EXPECT_EQ(int32At(b, 37), 3);  // rows: the layers
  EXPECT_EQ(int32At(b, 41), -1); // cross section
  for (std::size_t c = 0; c < 6; ++c)
    EXPECT_EQ(real32At(b, 50 + 4 * c), 0.5f * static_cast<float>(c));
  expectTrimmedLinesInOrder(
      f.text(), {" DRAWDOWN WILL BE SAVED ON UNIT  30 AT END OF TIME STEP  2, STRESS PERIOD  1"});
}

TEST(HeadOutput, CrossSectionPrintsOneArrayForTheSection) {
  OutputFixture f(2, 1, 2, 0, /*crossSection=*/1);
  const double heads[] = {1.0, 2.0, 3.0, 4.0};
  for (std::size_t c = 0; c < 4; ++c)
    f.heads().set(c, heads[c]);
  f.model.oc.headPrintCode = 3;
  f.setFlag(1, kPrintHead);
  EXPECT_TRUE(headOutput(f.model, f.X, f.units));
  // (1X,I3,1X,n(1X,F7.1)): one row per layer.
  expectTrimmedLinesInOrder(
      f.text(),
      {
          "1",
          "              HEAD FOR CROSS SECTION AT END OF TIME STEP  2 IN STRESS PERIOD  1",
          indentedDashes(2, 77),
          "   1      1.0     2.0",
          "   2      3.0     4.0",
      });
}

// A formatted save writes each row with the save format, after a label line when asked.
TEST(HeadOutput, FormattedSaveWithAndWithoutLabel) {
  for (const std::int32_t label : {0, 1}) {
    SCOPED_TRACE(label);
    OutputFixture f(1, 2, 3, 0);
    const double heads[] = {1.25, 2.5, 3.75, 4.0, 5.5, 6.0};
    for (std::size_t c = 0; c < 6; ++c)
      f.heads().set(c, heads[c]);
    f.model.oc.headSaveUnit = kSave;
    f.model.oc.headSaveFormat = "(3F8.2)             ";
    f.model.oc.headLabel = label;
    f.units.open(kSave, f.dir.file("save.txt"));
    f.setFlag(1, kSaveHead);
    headOutput(f.model, f.X, f.units);
    f.units.flush(kSave);
    std::vector<std::string> expected;
    // (1X,2I5,1P,2E15.6,1X,A,3I6,1X,A): the format is shown as its 20 characters.
    if (label != 0)
      expected.push_back(
          "     2    1   1.500000E+00   3.500000E+00             HEAD     3     2     1 (3F8.2)             ");
    expected.push_back("    1.25    2.50    3.75");
    expected.push_back("    4.00    5.50    6.00");
    EXPECT_EQ(splitLines(readFile(f.dir.file("save.txt"))), expected);
  }
}

// A whole run of a model without a solver: the first step cannot converge, so the default
// output control prints heads and drawdowns (the starting heads are kept) and the time
// summary, and the program stops with status 2. No package reports a budget term, so the
// budget prints nothing.
TEST(HeadOutputRun, StepThatDidNotConvergeStillReportsItsHeads) {
  TempDir dir;
  testing::writeFile(dir.file("m.nam"), "LIST 6 m.lst\nBAS 1 m.bas\n");
  testing::writeFile(dir.file("m.bas"),
                     "Two cells\n"
                     "no solver\n"
                     "         1         1         2         1         4\n"
                     "\n"
                     "         0         1\n" // ISTRT = 1
                     "         0         1\n" // IBOUND constant 1
                     "    -999.0\n"
                     "         1       1.0(2F5.0)                      0\n" // heads follow
                     "   5.   6.\n"
                     "       1.0         2       1.0\n"); // two steps
  std::string console;
  EXPECT_EQ(testing::runKeldran(dir.path().string(), "m.nam", "", &console), 2) << console;
  const std::string listing = readFile(dir.file("m.lst"));
  expectTrimmedLinesInOrder(
      listing,
      {
          " DEFAULT OUTPUT CONTROL",
          "           ****FAILED TO CONVERGE IN TIME STEP  1 OF STRESS PERIOD  1****",
          "              HEAD IN LAYER  1 AT END OF TIME STEP  1 IN STRESS PERIOD  1",
          "   1    5.000       6.000",
          "          DRAWDOWN IN LAYER  1 AT END OF TIME STEP  1 IN STRESS PERIOD  1",
          "   1    0.000       0.000",
          "          TIME SUMMARY AT END OF TIME STEP  1 IN STRESS PERIOD  1",
          // half a day: 43200 s, 720 min, 12 h, 0.5 d, 1.36893E-03 a
          "   TIME STEP LENGTH  43200.      720.00      12.000     0.50000     1.36893E-03",
          "1",
      });
  EXPECT_EQ(listing.find("VOLUMETRIC BUDGET FOR ENTIRE MODEL"), std::string::npos);
}

} // namespace
} // namespace keldran
