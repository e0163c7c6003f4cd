// Transient leakage through a confining bed: against the classical solution for a bed
// between two aquifers, through a restart that splits a run in two, and at the edges of
// its input.
#include "aquitard/tlk.hpp"
#include "tests/aquitard/aquitard_deck.hpp"
#include "tests/support/model_rig.hpp"
#include "util/binary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <numbers>

namespace keldran::testing {
namespace {

// The bed: K' = 1e-3 m/d, b' = 10 m, S's = 1e-4 /m under cells of 100 m x 100 m, so its
// conductance K' A / b' is 1 m2/d and its time factor K' / (S's b'^2) is 0.1 /d.
constexpr double kBedConductance = 1.0;
constexpr double kTimeFactor = 0.1;
constexpr double kHeadStep = 10.0;
// The lower aquifer's first step lasts 0.1 d (dimensionless 0.01); the second period's 20
// steps, each 1.25 times the last, reach 30 d (dimensionless 3).
constexpr double kFirstStep = 0.1;

// The time integral of the classical flux after a unit step of head on one face of the
// bed, per unit of K'/b': t + (2 / (pi^2 c)) sum (+-1)^n (1 - exp(-n^2 pi^2 c t)) / n^2, at
// the face whose head changed (sign +1) or at the far face (sign -1).
double stepFluxIntegral(double t, double sign) {
  const double pi2 = std::numbers::pi * std::numbers::pi;
  double sum = 0.0;
  double s = 1.0;
  for (int n = 1; n <= 20000; ++n) {
    s *= sign;
    sum += s * -std::expm1(-n * n * pi2 * kTimeFactor * t) / (n * n);
  }
  return t + 2.0 / (pi2 * kTimeFactor) * sum;
}

// What the package's terms stand for: the heads of a time step vary linearly across it, so
// the head step becomes a ramp over the first time step, and the terms are rates at the end
// of each step. The flux at time t (>= the ramp's end) per unit of K' dh / b' is the mean of
// the step response over the last ramp length: (I(t) - I(t - t1)) / t1.
double rampFlux(double t, double sign) {
  return (stepFluxIntegral(t, sign) - stepFluxIntegral(t - kFirstStep, sign)) / kFirstStep;
}

// Layer 1: a fixed head of 10 over the bed (column 1), column 2 inactive. Layer 2: the
// aquifer under the bed starts at 10 and is tied by a transmissivity of 1e7 to a fixed head
// of 0 in column 2, so within the first step its head falls to 0 and stays there.
RowDeck bedDeck(int m1Terms) {
  RowDeck deck;
  deck.layers = 2;
  deck.columns = 2;
  deck.delr = deck.delc = 100.0;
  deck.ibound = {{-1, 0}, {1, -1}};
  deck.start = {{kHeadStep, 0.0}, {kHeadStep, 0.0}};
  deck.storage = {1e-4, 1e-4};
  deck.transmissivity = {1.0, 1e7};
  deck.leakance = {1e-4};
  deck.periods = {period(kFirstStep, 1, 1.0), period(29.9, 20, 1.25)};
  deck.stepsPerPeriod = {1, 20};
  deck.nameLines = {"TLK 14 m.tlk", "DATA(BINARY) 40 m.cbc"};
  deck.files["m.tlk"] = f10({"1", "40", std::to_string(m1Terms), "0", "0"}) + "\n 1\n" +
                        constant(1e-3) + constant(10.0) + constant(1e-4);
  return deck;
}

// The worst disagreements of one run within a band of dimensionless time: the changed face
// relative to its own flux; the far face relative to the steady leakage (its flux starts
// from nothing); the storage term relative to the larger of its own value and the steady
// leakage.
struct Agreement {
  double changedFace = 0, farFace = 0, storage = 0;
};
// Bands of dimensionless time K' t / (S's b'^2): below 0.1, 0.1 to 1, and from 1 on, where
// the slowest exponential of the bed has fallen to exp(-pi^2) = 5e-5.
int bandOf(double dimensionlessTime) {
  return dimensionlessTime < 0.1 ? 0 : dimensionlessTime < 1.0 ? 1 : 2;
}

// Every rate a term of that label printed, in budget order: in, out, in, out, ...
std::vector<double> printedRates(const std::string& listing, const std::string& label) {
  std::vector<double> rates;
  BudgetLine line;
  for (const std::string& text : splitLines(listing))
    if (parseBudgetLine(text, line) && line.label == label)
      rates.push_back(line.rate);
  return rates;
}

TEST(TlkClassicalBed, TermsFollowTheRampResponseOfTheBed) {
  // Limits per M1 term count and band: about 1.5 times the disagreement measured, which the
  // fit of the series sets. The package reproduces its own kernel, a sum of exponentials
  // a_k beta_k exp(-beta_k t') with the right area (sum a_k = 1/3), exactly for heads that
  // ramp across each step; the classical kernel 2 sum exp(-n^2 pi^2 t') differs from it most
  // at early times, where more terms help most. Measured with 2, 3, 4, 5 terms, changed face:
  // 21, 16, 7.4, 3.5 % below t' = 0.1 and 8.1, 7.3, 4.4, 2.3 % from 0.1 to 1. The far face
  // has the two-term M2 series whatever the M1 count: 2.3 % and 1.2 % of the steady leakage.
  // The storage term, their difference, follows the changed face early and both later.
  // From t' = 1 on only 32-bit rounding is left.
  const struct {
    int terms;
    Agreement bands[3];
  } cases[] = {
      {2, {{0.30, 0.035, 0.30}, {0.12, 0.02, 0.12}, {1e-4, 1e-4, 1e-4}}},
      {3, {{0.24, 0.035, 0.24}, {0.11, 0.02, 0.11}, {1e-4, 1e-4, 1e-4}}},
      {4, {{0.11, 0.035, 0.11}, {0.066, 0.02, 0.066}, {1e-4, 1e-4, 1e-4}}},
      {5, {{0.052, 0.035, 0.055}, {0.035, 0.02, 0.05}, {1e-4, 1e-4, 1e-4}}},
  };
  double previousEarly = 1.0, previousMiddle = 1.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.terms) + " terms");
    TempDir dir;
    RowDeck deck = bedDeck(c.terms);
    deck.run(dir);
    ASSERT_EQ(deck.status, 0) << deck.console;

    const auto cbc = recordsOf(dir, "m.cbc");
    const auto storage = arraysLabelled(cbc, "    C.B. STORAGE", 8);
    const auto top = arraysLabelled(cbc, "     FLOW IN TOP", 8);
    const auto base = arraysLabelled(cbc, "    FLOW IN BASE", 8);
    const auto heads = recordsOf(dir, "m.hds");
    const std::vector<double> printedStorage = printedRates(deck.listing, "    C.B. STORAGE");
    const std::vector<double> printedLeakage = printedRates(deck.listing, "    C.H. LEAKAGE");
    ASSERT_EQ(storage.size(), 21u);
    ASSERT_EQ(top.size(), 21u);
    ASSERT_EQ(base.size(), 21u);
    ASSERT_EQ(heads.size(), 4 * 21u); // header and array, two layers
    ASSERT_EQ(printedStorage.size(), 2 * 21u);
    ASSERT_EQ(printedLeakage.size(), 2 * 21u);

    const double steady = kBedConductance * kHeadStep;
    Agreement found[3];
    for (std::size_t n = 0; n < 21; ++n) {
      SCOPED_TRACE("step " + std::to_string(n + 1));
      const double t = static_cast<double>(floatAt(heads[4 * n], 12));
      const double changed = steady * rampFlux(t, 1.0);
      const double far = steady * rampFlux(t, -1.0);
      // Both flow records sit under layer 1: into the bed from above, into it from below.
      const double intoLower = -static_cast<double>(base[n][0]);
      const double intoUpper = -static_cast<double>(top[n][0]);
      const double released = static_cast<double>(storage[n][0]);
      Agreement& a = found[bandOf(kTimeFactor * t)];
      a.changedFace = std::max(a.changedFace, std::fabs(intoLower - changed) / changed);
      a.farFace = std::max(a.farFace, std::fabs(-intoUpper - far) / steady);
      a.storage = std::max(a.storage, std::fabs(released - (changed - far)) /
                                          std::max(std::fabs(changed - far), steady));

      // The budget prints the same: the bed's release as storage (in when positive), and
      // what the fixed head above takes from it as constant-head leakage (in when it gives).
      const auto printedNear = [](double printed, double value) {
        return std::fabs(printed - value) <= 1e-4 + 1e-4 * std::fabs(value);
      };
      EXPECT_PRED2(printedNear, printedStorage[2 * n] - printedStorage[2 * n + 1], released);
      EXPECT_PRED2(printedNear, printedLeakage[2 * n] - printedLeakage[2 * n + 1], -intoUpper);
      EXPECT_NEAR(released, intoUpper + intoLower, 1e-5 * steady);
    }
    for (int b = 0; b < 3; ++b) {
      SCOPED_TRACE("band " + std::to_string(b));
      EXPECT_LE(found[b].changedFace, c.bands[b].changedFace);
      EXPECT_LE(found[b].farFace, c.bands[b].farFace);
      EXPECT_LE(found[b].storage, c.bands[b].storage);
    }
    // More terms fit the changed face better.
    EXPECT_LT(found[0].changedFace, previousEarly);
    EXPECT_LT(found[1].changedFace, previousMiddle);
    previousEarly = found[0].changedFace;
    previousMiddle = found[1].changedFace;
  }
}

// Two aquifers over and under one bed, three columns: a fixed head of 10 above column 1 and
// of 0 below column 3, a well in the lower aquifer's column 2 whose rate changes by period.
// `firstPeriod` and `count` choose the periods of the run; the restart file is saved on unit
// 50 and, when `restart` is set, read from unit 51.
RowDeck restartDeck(int firstPeriod, int count, const std::vector<double>& start, bool restart) {
  static const char* const kRates[] = {"-50.0", "0.0", "-30.0", "20.0"};
  RowDeck deck;
  deck.layers = 2;
  deck.columns = 3;
  deck.delr = deck.delc = 100.0;
  deck.ibound = {{-1, 1, 1}, {1, 1, -1}};
  deck.start = {{start[0], start[1], start[2]}, {start[3], start[4], start[5]}};
  deck.storage = {1e-4, 1e-4};
  deck.transmissivity = {50.0, 50.0};
  deck.leakance = {1e-4};
  deck.hclose = "1.0E-10";
  std::string wel = f10({"1", "0"}) + "\n";
  for (int p = firstPeriod; p < firstPeriod + count; ++p) {
    deck.periods.push_back(period(2.0, 3, 1.2));
    deck.stepsPerPeriod.push_back(3);
    wel += f10({"1"}) + "\n" + f10({"2", "1", "2", kRates[p - 1]}) + "\n";
  }
  deck.nameLines = {"TLK 14 m.tlk", "WEL 12 m.wel", "DATA(BINARY) 40 m.cbc",
                    "DATA(BINARY) 50 out.rst"};
  if (restart)
    deck.nameLines.push_back("DATA(BINARY) 51 in.rst");
  deck.files["m.wel"] = wel;
  deck.files["m.tlk"] = f10({"1", "40", "4", "50", restart ? "51" : "0"}) + "\n 1\n" +
                        constant(1e-3) + constant(10.0) + constant(1e-4);
  return deck;
}

// The rate column of every printed budget line, as printed.
std::vector<std::string> printedRateTexts(const std::string& listing) {
  std::vector<std::string> texts;
  BudgetLine line;
  for (const std::string& text : splitLines(listing))
    if (parseBudgetLine(text, line))
      texts.push_back(text.substr(45));
  return texts;
}

// Periods 1 to 4 in one run, and periods 1 and 2 followed by a continuation of periods 3 and
// 4 from the first part's restart record and saved heads: the same heads, flows, rates and
// final restart record, bit for bit. The solver closes to 1e-10, far below the 32-bit
// resolution of heads near 10 (1e-6), so the continuation's start from 32-bit heads (the
// whole run carries 64-bit ones into period 3) changes nothing that is stored in 32 bits.
TEST(TlkRestart, ContinuationRepeatsTheWholeRun) {
  const std::vector<double> level(6, 5.0);
  TempDir wholeDir, firstDir, secondDir;
  RowDeck whole = restartDeck(1, 4, level, false);
  whole.run(wholeDir);
  ASSERT_EQ(whole.status, 0) << whole.console;
  RowDeck first = restartDeck(1, 2, level, false);
  first.run(firstDir);
  ASSERT_EQ(first.status, 0) << first.console;

  const auto firstHeads = recordsOf(firstDir, "m.hds");
  ASSERT_EQ(firstHeads.size(), 4 * 6u);
  std::vector<double> carried;
  for (std::size_t r : {firstHeads.size() - 3, firstHeads.size() - 1})
    for (std::size_t j = 0; j < 3; ++j)
      carried.push_back(static_cast<double>(floatAt(firstHeads[r], 4 * j)));
  writeFile(secondDir.file("in.rst"), readFile(firstDir.file("out.rst")));
  RowDeck second = restartDeck(3, 2, carried, true);
  second.run(secondDir);
  ASSERT_EQ(second.status, 0) << second.console;

  // The continuation says it has read the record, at the time the first part ended (4 d).
  expectLinesInOrder(
      second.listing,
      {" A RESTART RECORD FOR TRANSIENT LEAKAGE HAS BEEN READ FOR TIME=   4.000000    ",
       " TIME SUMMARY WILL REFLECT TIME SINCE START OF THIS CONTINUATION OF A PREVIOUS SIMULATION."});
  // Twelve step lengths summed in 32 bits come to 8 within one unit of the last place.
  expectLinesInOrder(
      whole.listing,
      {" A RESTART RECORD FOR TRANSIENT LEAKAGE HAS BEEN CREATED FOR TIME=   8.000001    "});

  // Saved heads: the array records of periods 3 and 4 (their headers carry the total time,
  // which the continuation counts from its own start).
  const auto wholeHeads = recordsOf(wholeDir, "m.hds");
  const auto secondHeads = recordsOf(secondDir, "m.hds");
  ASSERT_EQ(wholeHeads.size(), 4 * 12u);
  ASSERT_EQ(secondHeads.size(), 4 * 6u);
  for (std::size_t r = 1; r < secondHeads.size(); r += 2)
    EXPECT_EQ(secondHeads[r], wholeHeads[r + 4 * 6]) << "head record " << r;

  // Cell-by-cell flows of every term (the headers number the periods from the run's start).
  const auto wholeCbc = recordsOf(wholeDir, "m.cbc");
  const auto secondCbc = recordsOf(secondDir, "m.cbc");
  ASSERT_EQ(wholeCbc.size() % 2, 0u);
  ASSERT_EQ(secondCbc.size() * 2, wholeCbc.size());
  for (std::size_t r = 1; r < secondCbc.size(); r += 2)
    EXPECT_EQ(secondCbc[r], wholeCbc[r + secondCbc.size()]) << "cell-by-cell record " << r;

  // Printed rates of every term (cumulative volumes start again in a continuation).
  const auto wholeRates = printedRateTexts(whole.listing);
  const auto secondRates = printedRateTexts(second.listing);
  ASSERT_EQ(secondRates.size() * 2, wholeRates.size());
  for (std::size_t n = 0; n < secondRates.size(); ++n)
    EXPECT_EQ(secondRates[n], wholeRates[n + secondRates.size()]) << "rate line " << n;

  // The final restart records.
  EXPECT_EQ(readBytes(secondDir.file("out.rst")), readBytes(wholeDir.file("out.rst")));
}

// --- The package on a rig, phase by phase -------------------------------------------------

// Record 1 of a bed with `units` units, cell-by-cell unit `cbc`, `terms` M1 terms and the
// save and restart units, then the layers above the units.
std::string tlkHead(const std::string& units, const std::string& cbc, const std::string& terms,
                    const std::string& save, const std::string& restart,
                    const std::string& layers) {
  return cat(f10({units, cbc, terms, save, restart}), "\n", layers, "\n");
}

// The bed arrays of one unit: conductivity, thickness, specific storage.
std::string bedArrays(double K, double b, double Ss) {
  return cat(constant(K), constant(b), constant(Ss));
}

// The first line of what a stop wrote, after the listing's own lines.
// Allocates the package of `r`'s input, as the driver's allocate phase does.
void allocateTlk(ModelRig& r, TlkPackage& tlk) {
  r.allocatePackage(Slot::TLK, [&] { return tlkAllocate(tlk, r.flow, r.model, r.X, r.units); });
}

std::string stopLine(const std::string& listing, const std::string& start) {
  for (const std::string& line : splitLines(listing))
    if (line.rfind(start, 0) == 0)
      return line;
  return "(no line starts with \"" + start + "\")";
}

TEST(TlkAllocate, RefusesUnitsThatCannotLieBetweenTwoLayers) {
  const struct {
    const char* record;
    const char* message;
  } cases[] = {
      {"         3", "   3 CONFINING UNITS EXCEED THE MAXIMUM ALLOWABLE FOR THIS PROBLEM"},
      {"        -1", " THE NUMBER OF CONFINING UNITS IS -1; IT CANNOT BE NEGATIVE"},
      {"         1\n 0", " CONFINING UNIT 1: THE LAYER ABOVE IT IS 0; IT MUST LIE FROM 1 TO 2"},
      {"         2\n 1 3", " CONFINING UNIT 2: THE LAYER ABOVE IT IS 3; IT MUST LIE FROM 1 TO 2"},
      {"         2\n 2 2", " CONFINING UNIT 2: ANOTHER CONFINING UNIT ALREADY LIES BELOW LAYER 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    ModelRig r(3, 1, 1);
    r.input(Slot::TLK, cat(c.record, "\n"));
    r.reserveBasic();
    TlkPackage tlk;
    EXPECT_EQ(stopStatus([&] { allocateTlk(r, tlk); }), 1);
    const std::string listing = r.listing();
    const std::string first = std::string(c.message).substr(0, 12);
    EXPECT_EQ(stopLine(listing, first), c.message);
    // The next line says where the record came from.
    EXPECT_NE(listing.find(" IN FILE " + r.dir.file("input.txt") + " (UNIT 11), LINE"),
              std::string::npos)
        << listing;
  }
}

// The announcements of record 1, each the line its option gives and nothing more; a term
// count outside 2 to 5 falls back to 3.
TEST(TlkAllocate, AnnouncesItsOptions) {
  const struct {
    const char* cbc;
    const char* terms;
    std::vector<std::string> lines;
  } cases[] = {
      {"-1",
       "6",
       {"   1 CONFINING UNITS INCLUDE TRANSIENT LEAKAGE",
        " CELL-BY-CELL FLOWS WILL BE PRINTED WHEN ICBCFL NOT 0",
        " DEFAULT OF 3 TERMS WILL BE USED IN M1 SERIES",
        " RESTART RECORDS WILL BE SAVED AT END OF SIMULATION ON UNIT  50",
        // 6 arrays of 2 + 3 + 2 + 3 + 2 + 2 series values + 2 x (3 + 2) x 2 histories = 42.
        "     42ELEMENTS IN X ARRAY ARE USED FOR TRANSIENT LEAKAGE"}},
      {"0",
       "1",
       {" CELL-BY-CELL FLOWS WILL NOT BE PRINTED OR RECORDED",
        " DEFAULT OF 3 TERMS WILL BE USED IN M1 SERIES"}},
      {"0", "0", {" DEFAULT OF 3 TERMS WILL BE USED IN M1 SERIES"}},
      {"40",
       "5",
       {" CELL-BY-CELL FLOWS WILL BE RECORDED ON UNIT 40", " NUMBER OF TERMS IN M1 SERIES IS 5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terms);
    ModelRig r(2, 1, 2);
    r.input(Slot::TLK, tlkHead("1", c.cbc, c.terms, "50", "0", " 1"));
    r.openCbc();
    r.units.open(50, r.dir.file("saved.rst"), FileForm::Unformatted);
    r.reserveBasic();
    TlkPackage tlk;
    allocateTlk(r, tlk);
    const std::string listing = r.listing();
    expectLinesInOrder(listing, c.lines);
    // The unit's line and the series line follow each other: a negative unit once had a
    // second line of ours after its own.
    const std::vector<std::string> lines = splitLines(listing);
    const auto series = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("M1 SERIES") != std::string::npos;
    });
    ASSERT_NE(series, lines.end());
    EXPECT_NE(std::prev(series)->find(" CELL-BY-CELL FLOWS WILL "), std::string::npos)
        << *std::prev(series);
  }
}

// Records 1 and 2 are in fixed columns also in a model whose basic package reads free form.
// A record 1 holding the unit count alone leaves the other fields blank, which is 0, and
// " 103" is the layers 1 and 3. (Read in free form, the record ran on into the next lines
// and " 103" was one layer, 103.)
TEST(TlkAllocate, RecordsAreInFixedColumnsAlsoInAFreeFormatModel) {
  ModelRig r(4, 1, 2);
  r.input(Slot::TLK, cat("         2\n", " 103\n"), /*freeFormat=*/true);
  r.reserveBasic();
  TlkPackage tlk;
  allocateTlk(r, tlk);
  EXPECT_EQ(tlk.cuTopLayer[0], 1);
  EXPECT_EQ(tlk.cuTopLayer[1], 3);
  expectLinesInOrder(r.listing(), {"   2 CONFINING UNITS INCLUDE TRANSIENT LEAKAGE",
                                   " CELL-BY-CELL FLOWS WILL NOT BE PRINTED OR RECORDED",
                                   " DEFAULT OF 3 TERMS WILL BE USED IN M1 SERIES"});
}

// Record 2 belongs to the file also when there is no confining unit: it is read, so a file
// that ends after record 1 ends too soon. (It was once skipped without a unit.)
TEST(TlkAllocate, ReadsTheRecordOfLayersAlsoWithoutAUnit) {
  {
    ModelRig r(2, 1, 1);
    r.input(Slot::TLK, cat("         0\n", "\n"));
    r.reserveBasic();
    TlkPackage tlk;
    allocateTlk(r, tlk);
    expectLinesInOrder(r.listing(), {"   0 CONFINING UNITS INCLUDE TRANSIENT LEAKAGE"});
  }
  ModelRig r(2, 1, 1);
  r.input(Slot::TLK, "         0\n");
  r.reserveBasic();
  TlkPackage tlk;
  EXPECT_EQ(stopStatus([&] { allocateTlk(r, tlk); }), 1);
  expectLinesInOrder(r.listing(), {" INPUT ERROR: END OF FILE WHILE READING WITH FORMAT (40I2)",
                                   cat(" FILE ", r.dir.file("input.txt"), " (UNIT 11), LINE 1")});
}

TEST(TlkAllocate, SteadyStateCancelsThePackage) {
  ModelRig r(2, 1, 1);
  r.input(Slot::TLK, "");
  r.reserveBasic();
  r.flow.steadyState = 1;
  TlkPackage tlk;
  allocateTlk(r, tlk);
  EXPECT_FALSE(active(r.model, Slot::TLK));
  expectLinesInOrder(r.listing(), {"0TLK1--TRANSIENT LEAKAGE PACKAGE, VERSION 1, 04/07/93",
                                   " TRANSIENT-LEAKAGE INAPPROPRIATE FOR STEADY-STATE PROBLEM.",
                                   " OPTION CANCELLED, SIMULATION CONTINUING."});
}

// A two-layer column of unit cells with one confining unit between the layers.
struct BedRig {
  ModelRig r{2, 1, 1};
  TlkPackage tlk;
  explicit BedRig(const std::string& text, bool lowerHasTop = false) {
    r.input(Slot::TLK, text);
    // The units the records name are open before they are read, as the name file opens them:
    // the cell-by-cell file, the restart record to save and the one to read.
    r.openCbc();
    r.units.open(50, r.dir.file("saved.rst"), FileForm::Unformatted);
    r.units.open(51, r.dir.file("read.rst"), FileForm::Unformatted);
    r.reserveBasic();
    if (lowerHasTop) {
      countLayerType(r.flow, 0, 0);
      countLayerType(r.flow, 1, 2);
      r.flow.locLayerTop = r.X.reserve(1);
    }
    allocateTlk(r, tlk);
    r.allocate();
  }
  RealView view(std::int32_t loc, std::int64_t n) { return r.X.realView(loc, n); }
};

// A bed whose time factor makes one step 1e4 times its response time passes water as a
// plain conductance: no history terms, and the history it has is left as it was.
TEST(TlkAdvance, ALongStepMakesThePlainConductance) {
  BedRig b(cat(tlkHead("1", "0", "2", "0", "0", " 1"), bedArrays(1.0, 1.0, 1e-4)));
  tlkReadPrepare(b.tlk, b.r.model, b.r.X, b.r.units);
  // ('0',5X,...,'leakage are active:'/23X,...,/6X,34('-',)/80(2I13,I10/)): one row per unit.
  expectLinesInOrder(
      b.r.listing(),
      {"0     The following confining units with transient leakage are active:",
       "                       Model     Model", "        Confining      layer     layer",
       "           unit        above     below", "      ----------------------------------",
       "            1            1         2"});
  RealView history = b.view(b.tlk.locHistTopM1, 2);
  history[0] = 3.0f;
  b.r.setHead(0, 10.0);
  tlkAdvance(b.tlk, b.r.flow, b.r.model, b.r.X);
  EXPECT_EQ(b.view(b.tlk.locLeakCoefA, 1)[0], -1.0f);
  EXPECT_EQ(b.view(b.tlk.locLeakCoefB, 1)[0], 1.0f);
  EXPECT_EQ(b.view(b.tlk.locLeakHistTop, 1)[0], 0.0f);
  EXPECT_EQ(b.view(b.tlk.locLeakHistBase, 1)[0], 0.0f);
  EXPECT_EQ(history[0], 3.0f);

  tlkFormulate(b.tlk, b.r.flow, b.r.model, b.r.X);
  EXPECT_EQ(b.r.condVert()[0], 1.0f);
  EXPECT_EQ(b.r.hcof()[0], 0.0f);
  EXPECT_EQ(b.r.hcof()[1], 0.0f);
}

// Each series has the area of the kernel it stands for: the transient part of the flux at
// the changed face, 2 sum exp(-n^2 pi^2 t'), integrates to 2 sum 1 / (n^2 pi^2) = 1/3, and
// at the far face, 2 sum (-1)^n exp(-n^2 pi^2 t'), to -1/6; the exponents rise term by term.
TEST(TlkReadPrepare, SeriesHaveTheAreaOfTheBedKernel) {
  for (const char* terms : {"2", "3", "4", "5"}) {
    SCOPED_TRACE(terms);
    BedRig b(cat(tlkHead("1", "0", terms, "0", "0", " 1"), bedArrays(1.0, 1.0, 1e-4)));
    tlkReadPrepare(b.tlk, b.r.model, b.r.X, b.r.units);
    const auto n = static_cast<std::size_t>(b.tlk.m1TermCount);
    const RealView a = b.view(b.tlk.locM1Coef, b.tlk.m1TermCount);
    const RealView beta = b.view(b.tlk.locM1Exp, b.tlk.m1TermCount);
    double area = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      area += static_cast<double>(a[k]);
      if (k > 0) {
        EXPECT_GT(beta[k], beta[k - 1]);
      }
    }
    EXPECT_NEAR(area, 1.0 / 3.0, 2e-7);
    const RealView alpha = b.view(b.tlk.locM2Coef, 2);
    EXPECT_NEAR(static_cast<double>(alpha[0]) + static_cast<double>(alpha[1]), -1.0 / 6.0, 2e-6);
  }
}

// Where the bed has no positive conductivity, thickness or storage it is not there: the flow
// package's own vertical conductance stays.
TEST(TlkFormulate, ABedWithoutPositiveInputsLeavesTheConductance) {
  for (const std::string& arrays :
       {bedArrays(0.0, 1.0, 1e-4), bedArrays(1.0, -1.0, 1e-4), bedArrays(1.0, 1.0, 0.0)}) {
    SCOPED_TRACE(arrays);
    BedRig b(cat(tlkHead("1", "0", "2", "0", "0", " 1"), arrays));
    tlkReadPrepare(b.tlk, b.r.model, b.r.X, b.r.units);
    EXPECT_EQ(b.view(b.tlk.locCuConductance, 1)[0], 0.0f);
    EXPECT_EQ(b.view(b.tlk.locCuTimeFactor, 1)[0], 0.0f);
    b.r.condVert()[0] = 0.25f;
    tlkAdvance(b.tlk, b.r.flow, b.r.model, b.r.X);
    tlkFormulate(b.tlk, b.r.flow, b.r.model, b.r.X);
    EXPECT_EQ(b.r.condVert()[0], 0.25f);
  }
}

// A lower layer with a top whose head lies below it drains the bed as if its head stood at
// the top: with 10 above, a top of 5 and a head of 3 below, the plain conductance 1 passes 5.
TEST(TlkBudget, ALowerHeadBelowItsTopCountsAsTheTop) {
  BedRig b(cat(tlkHead("1", "40", "2", "0", "0", " 1"), bedArrays(1.0, 1.0, 1e-4)), true);
  b.view(b.r.flow.locLayerTop, 1)[0] = 5.0f;
  b.r.openCbc();
  tlkReadPrepare(b.tlk, b.r.model, b.r.X, b.r.units);
  b.r.setHead(0, 10.0);
  b.r.setHead(1, 3.0);
  tlkAdvance(b.tlk, b.r.flow, b.r.model, b.r.X);
  tlkFormulate(b.tlk, b.r.flow, b.r.model, b.r.X);
  b.r.model.ICBCFL = 1;
  tlkBudget(b.tlk, b.r.flow, b.r.model, b.r.X, b.r.units);
  EXPECT_EQ(b.r.condVert()[0], 0.0f); // the flow package's budget must not count it again
  const auto records = b.r.cbcRecords();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(floatAt(records[1], 0), 0.0f);  // C.B. STORAGE: the bed only passes water on
  EXPECT_EQ(floatAt(records[3], 0), 5.0f);  // FLOW IN TOP
  EXPECT_EQ(floatAt(records[5], 0), -5.0f); // FLOW IN BASE
  EXPECT_EQ(b.r.model.termCount, 3);
  EXPECT_EQ(b.r.model.budgetTable[0].label, "    C.B. STORAGE");
  EXPECT_EQ(b.r.model.budgetTable[1].label, "    C.H. LEAKAGE");
}

// A position the leakage skips carries nothing of an earlier step: its history terms are
// cleared with its coefficients, so two cells that have both become fixed heads take no
// stale history into their equations, and the flow records of a step in which a cell went
// dry hold flows only, not the coefficients of the step's start.
TEST(TlkBudget, APositionThatDoesNotLeakHoldsNoHistoryOrCoefficient) {
  // D = K / (b^2 Ss) = 0.1 per day: a step of a day keeps a history.
  BedRig b(cat(tlkHead("1", "40", "2", "0", "0", " 1"), bedArrays(1.0, 1.0, 10.0)));
  b.r.openCbc();
  tlkReadPrepare(b.tlk, b.r.model, b.r.X, b.r.units);
  b.r.setHead(0, 10.0);
  tlkAdvance(b.tlk, b.r.flow, b.r.model, b.r.X);
  ASSERT_NE(b.view(b.tlk.locLeakHistTop, 1)[0], 0.0f);

  // Both cells fixed in the next step: no history reaches their right-hand sides.
  b.r.ibound()[0] = b.r.ibound()[1] = -1;
  tlkAdvance(b.tlk, b.r.flow, b.r.model, b.r.X);
  EXPECT_EQ(b.view(b.tlk.locLeakHistTop, 1)[0], 0.0f);
  EXPECT_EQ(b.view(b.tlk.locLeakHistBase, 1)[0], 0.0f);
  tlkFormulate(b.tlk, b.r.flow, b.r.model, b.r.X);
  EXPECT_EQ(b.r.rhs()[0], 0.0f);
  EXPECT_EQ(b.r.rhs()[1], 0.0f);

  // Both active at the step's start, the lower one dry by its end: nothing leaks.
  b.r.ibound()[0] = b.r.ibound()[1] = 1;
  tlkAdvance(b.tlk, b.r.flow, b.r.model, b.r.X);
  ASSERT_NE(b.view(b.tlk.locLeakCoefA, 1)[0], 0.0f);
  b.r.ibound()[1] = 0;
  b.r.model.ICBCFL = 1;
  tlkBudget(b.tlk, b.r.flow, b.r.model, b.r.X, b.r.units);
  const auto records = b.r.cbcRecords();
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t r = 1; r < 6; r += 2)
    EXPECT_EQ(floatAt(records[r], 0), 0.0f) << "record " << r;
}

// A negative cell-by-cell unit writes nothing in a step that asks for cell-by-cell flows.
TEST(TlkBudget, ANegativeUnitWritesNothing) {
  BedRig b(cat(tlkHead("1", "-40", "2", "0", "0", " 1"), bedArrays(1.0, 1.0, 1e-4)));
  b.r.openCbc();
  tlkReadPrepare(b.tlk, b.r.model, b.r.X, b.r.units);
  b.r.setHead(0, 10.0);
  tlkAdvance(b.tlk, b.r.flow, b.r.model, b.r.X);
  b.r.model.ICBCFL = 1;
  const std::string before = b.r.listing();
  tlkBudget(b.tlk, b.r.flow, b.r.model, b.r.X, b.r.units);
  EXPECT_TRUE(b.r.cbcRecords().empty());
  EXPECT_EQ(b.r.listing(), before);
}

// A continuation that would save its restart record over the record it starts from is
// refused before it runs, and the record it read stays as it was.
TEST(TlkRestart, ASaveUnitThatHoldsTheRestartReadIsRefused) {
  const std::vector<double> level(6, 5.0);
  TempDir firstDir, secondDir;
  RowDeck first = restartDeck(1, 2, level, false);
  first.run(firstDir);
  ASSERT_EQ(first.status, 0) << first.console;
  const std::string record = readFile(firstDir.file("out.rst"));
  writeFile(secondDir.file("in.rst"), record);
  RowDeck second = restartDeck(3, 2, level, true);
  second.files["m.tlk"] = f10({"1", "40", "4", "51", "51"}) + "\n 1\n" + constant(1e-3) +
                          constant(10.0) + constant(1e-4);
  second.run(secondDir);
  EXPECT_EQ(second.status, 1) << second.console;
  expectLinesInOrder(second.listing, {" UNIT 51 CANNOT TAKE THE LEAKAGE RESTART RECORD: ITS FILE "
                                      "\"in.rst\" IS READ AS INPUT DATA ON UNIT 51"});
  EXPECT_EQ(second.listing.find("STRESS PERIOD NO."), std::string::npos); // refused before it ran
  EXPECT_EQ(readFile(secondDir.file("in.rst")), record);
}

// A restart record must have exactly the length of this model's history; anything else
// stops before a value is taken from it.
TEST(TlkRestart, ARecordOfTheWrongLengthOrValuesNoRunWritesStops) {
  const struct {
    std::vector<float> record; // empty: the file has no record at all
    const char* says;
  } cases[] = {
      // One unit cell, 2 terms: 2 + 2 + 2 + 2 + 2 reals = 40 bytes.
      {std::vector<float>(9, 1.0f), " HOLDS 36 BYTES; THIS MODEL NEEDS 40"},
      {std::vector<float>(11, 1.0f), " HOLDS 44 BYTES; THIS MODEL NEEDS 40"},
      {{}, " ENDS"},
      // A record of the right length with values no run writes was once taken, and the
      // first iteration then blamed the model's storage or time-step length.
      {{std::nanf(""), 1.0f, 0, 0, 0, 0, 0, 0, 0, 0},
       " HOLDS A PREVIOUS TIME-STEP LENGTH OF NaN; IT MUST BE A NUMBER ABOVE 0"},
      {{0.0f, 1.0f, 0, 0, 0, 0, 0, 0, 0, 0},
       " HOLDS A PREVIOUS TIME-STEP LENGTH OF 0.000000; IT MUST BE A NUMBER ABOVE 0"},
      {{1.0f, -1e30f, 0, 0, 0, 0, 0, 0, 0, 0},
       " HOLDS A RESTART TIME OF -0.1000000E+31; IT MUST BE A NUMBER NOT BEFORE THE START OF THE "
       "FIRST RUN (0)"},
      {{1.0f, 1.0f, 0, 0, 0, std::nanf(""), 0, 0, 0, 0},
       " HOLDS NaN AS VALUE 2 OF THE TOP M2 HISTORY; EVERY HISTORY VALUE MUST BE A NUMBER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    BedRig b(cat(tlkHead("1", "0", "2", "0", "51", " 1"), bedArrays(1.0, 1.0, 1e-4)));
    const std::string path = b.r.dir.file("in.rst");
    // The record is framed by the program's own writer; the framing has tests of its own.
    b.r.units.open(52, path, FileForm::Unformatted);
    if (!c.record.empty())
      writeBinaryRecord(b.r.units, 52,
                        BinaryRecord(RecordLength::RunTime).add(std::span<const float>(c.record)));
    b.r.units.close(52);
    b.r.units.open(51, path, FileForm::Unformatted);
    EXPECT_EQ(stopStatus([&] { tlkReadPrepare(b.tlk, b.r.model, b.r.X, b.r.units); }), 1);
    const std::string listing = b.r.listing();
    const std::string file = "FILE " + path + " (UNIT 51)";
    EXPECT_NE(listing.find(file), std::string::npos) << listing;
    EXPECT_NE(listing.find(c.says), std::string::npos) << listing;
  }
}

// A file that cannot take the restart record stops the run with status 1 and its name.
TEST(TlkRestart, AFailedWriteStopsNamingTheFile) {
  BedRig b(cat(tlkHead("1", "0", "2", "50", "0", " 1"), bedArrays(1.0, 1.0, 1e-4)));
  tlkReadPrepare(b.tlk, b.r.model, b.r.X, b.r.units);
  b.r.units.open(50, "/dev/full", FileForm::Unformatted);
  ::testing::internal::CaptureStderr();
  const int status = stopStatus([&] { tlkEnd(b.tlk, b.r.model, b.r.X, b.r.units); });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("/dev/full"), std::string::npos) << said;
}

} // namespace
} // namespace keldran::testing
