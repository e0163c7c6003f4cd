// Block-centred flow input: the options record, the layer codes and their checks, and the
// one-time preparation (cell widths, isolated cells).
#include "flow/bcf.hpp"
#include "flow/bcf_views.hpp"
#include "tests/flow/bcf_fixture.hpp"

#include <cstdio>
#include <gtest/gtest.h>

namespace keldran::testing {
namespace {

// (1X,I9,I13,I11,' -- ',A): one row of the layer table.
std::string layerRow(int k, int type, int average, const char* name) {
  char text[64];
  std::snprintf(text, sizeof text, " %9d%13d%11d -- %s", k, type, average, name);
  return text;
}

const std::string kTableHead = blanks(6) + "LAYER  LAYER-TYPE CODE     INTERBLOCK T";
const std::string kTableRule = blanks(6) + std::string(44, '-');

void allocateBcf(ModelRig& f) {
  BcfPackage bcf;
  f.allocatePackage(Slot::BCF, [&] { return bcfAllocate(bcf, f.flow, f.model, f.X, f.units); });
}

TEST(BcfLayerCodes, CombinedCodesSplitIntoTypeAndInterblockRule) {
  // 31: type 1 with the unconfined rule (layer 1 only, and it needs IAPART); 30 and 32 ask
  // for the unconfined rule on constant-transmissivity layers and get the logarithmic one.
  ModelRig f;
  f.grid(5, 1, 1, /*iapart=*/1);
  f.input(Slot::BCF, "         1         0\n31300232 3\n", false, kBcfUnit);
  allocateBcf(f);
  expectLinesInOrder(f.listing(), {
                                      kTableHead,
                                      kTableRule,
                                      layerRow(1, 1, 30, "*UNCONFINED*"),
                                      layerRow(2, 0, 20, "LOGARITHMIC "),
                                      layerRow(3, 2, 0, "HARMONIC    "),
                                      layerRow(4, 2, 20, "LOGARITHMIC "),
                                      layerRow(5, 3, 0, "HARMONIC    "),
                                  });
}

TEST(BcfLayerCodes, PackedSlicesCountConvertibleAndToppedLayers) {
  ModelRig f;
  f.grid(4, 2, 3);
  f.input(Slot::BCF, "         0         0\n 1 0 2 3\n", false, kBcfUnit);
  BcfPackage bcf;
  f.allocatePackage(Slot::BCF, [&] { return bcfAllocate(bcf, f.flow, f.model, f.X, f.units); });
  EXPECT_EQ(f.flow.convCount, 2); // layers 1 and 4
  EXPECT_EQ(f.flow.topCount, 2);  // layers 3 and 4
  EXPECT_EQ(f.flow.convIndex[0], 1);
  EXPECT_EQ(f.flow.convIndex[3], 2);
  EXPECT_EQ(f.flow.topIndex[2], 1);
  EXPECT_EQ(f.flow.topIndex[3], 2);
  // Transient, no wetting: primary n = 24, secondary 6*2, anisotropy 4, bottom and K 6*2
  // each, top 6*2: 24 + 12 + 4 + 12 + 12 + 12 = 76.
  expectLinesInOrder(f.listing(), {"         76 ELEMENTS IN X ARRAY ARE USED BY BCF"});
}

TEST(BcfLayerCodes, InvalidCodesStopWithTheirMessage) {
  const struct {
    const char* codes;
    int layers;
    std::vector<std::string> lines;
  } cases[] = {
      // -1: interblock code 0 (truncation toward zero), type -1; the row comes first.
      // Free form, so that codes wider than the two columns of the fixed form can be given.
      {"-1\n", 1, {layerRow(1, -1, 0, "HARMONIC    "), " INVALID LAYER TYPE:  -1"}},
      // -11 gives interblock code -10, refused before its row.
      {"-11\n", 1, {kTableRule, " INVALID INTERBLOCK T CODE: -10"}},
      {"41\n", 1, {kTableRule, " INVALID INTERBLOCK T CODE:  40"}},
      {"0 1\n",
       2,
       {layerRow(2, 1, 0, "HARMONIC    "), " ", " LAYER TYPE 1 IS ONLY ALLOWED IN TOP LAYER"}},
      {"0 11\n",
       2,
       {layerRow(2, 1, 10, "ARITHMETIC  "), " ", " LAYER TYPE 1 IS ONLY ALLOWED IN TOP LAYER"}},
      {"31\n",
       1,
       {layerRow(1, 1, 30, "*UNCONFINED*"),
        " IAPART IN BAS PACKAGE MUST BE NONZERO WHEN INTERBLOCK T IS *UNCONFINED*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes);
    ModelRig f;
    f.grid(c.layers, 1, 1);
    f.input(Slot::BCF, std::string("1 0 0 0 0 0 0\n") + c.codes, true, kBcfUnit);
    EXPECT_EQ(stopStatus([&] { allocateBcf(f); }), 1);
    expectLinesInOrder(f.listing(), c.lines);
  }
}

TEST(BcfLayerCodes, TwoHundredLayersAreAcceptedAndTwoHundredOneRefused) {
  std::string codes;
  for (int k = 0; k < 200; ++k)
    codes += k % 40 == 39 ? " 0\n" : " 0";
  ModelRig ok;
  ok.grid(200, 1, 1);
  ok.input(Slot::BCF, "         1         0\n" + codes, false, kBcfUnit);
  EXPECT_EQ(stopStatus([&] { allocateBcf(ok); }), -1);
  ModelRig tooMany;
  tooMany.grid(201, 1, 1);
  tooMany.input(Slot::BCF, "         1         0\n" + codes + " 0\n", false, kBcfUnit);
  EXPECT_EQ(stopStatus([&] { allocateBcf(tooMany); }), 1);
  const std::string listing = tooMany.listing();
  expectLinesInOrder(
      listing, {" ", " YOU HAVE SPECIFIED MORE THAN 200 MODEL LAYERS",
                " SPACE IS RESERVED FOR A MAXIMUM OF 200 LAYERS IN ARRAYS LAYCON AND LAYAVG"});
  EXPECT_EQ(listing.find("LAYER-TYPE CODE"), std::string::npos);
}

TEST(BcfOptions, RecordOneFallsBackToTwoIntegersWhenTheFullLayoutDoesNotConvert) {
  // An older deck: the third field holds text, so only ISS and the budget unit are read.
  ModelRig f;
  f.grid(1, 1, 1);
  f.input(Slot::BCF, "         1        40 OLD DECK\n 0\n", false, kBcfUnit);
  BcfPackage bcf;
  f.allocatePackage(Slot::BCF, [&] { return bcfAllocate(bcf, f.flow, f.model, f.X, f.units); });
  EXPECT_EQ(f.flow.steadyState, 1);
  EXPECT_EQ(f.flow.cbcUnit, 40);
  EXPECT_EQ(bcf.dryHead, 1.0e30f);
  EXPECT_EQ(bcf.wettingActive, 0);
  // G13.5 of 1.0E30 is the E form, right-justified.
  expectLinesInOrder(f.listing(),
                     {" STEADY-STATE SIMULATION", " CELL-BY-CELL FLOWS WILL BE SAVED ON UNIT 40",
                      " HEAD AT CELLS THAT CONVERT TO DRY=  0.10000E+31",
                      " WETTING CAPABILITY IS NOT ACTIVE", kTableHead});
}

TEST(BcfOptions, DryHeadIsKeptOnlyWhenWettingIsActiveOrTheRecordIsFree) {
  const struct {
    int freeFormat;
    const char* record;
    float dryHead;
    const char* why;
  } cases[] = {
      {0, "         0         0      -5.0         0       1.0         1         0\n", 1.0e30f,
       "fixed form, wetting off: the dry head read is replaced"},
      {0, "         0         0      -5.0         1       0.5         0         1\n", -5.0f,
       "fixed form, wetting on"},
      {1, "0 0 -5.0 0 1.0 1 0\n", -5.0f, "free form keeps the value read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ModelRig f;
    f.grid(1, 1, 1);
    f.input(Slot::BCF, std::string(c.record) + " 0\n", c.freeFormat != 0, kBcfUnit);
    BcfPackage bcf;
    f.allocatePackage(Slot::BCF, [&] { return bcfAllocate(bcf, f.flow, f.model, f.X, f.units); });
    EXPECT_EQ(bcf.dryHead, c.dryHead);
  }
}

TEST(BcfOptions, WettingOptionsAreEchoedWithTheIntervalRaisedToOne) {
  ModelRig f;
  f.grid(1, 1, 1);
  f.input(Slot::BCF, "         0        -1     -99.0         1       0.5         0         1\n 3\n",
          false, kBcfUnit);
  BcfPackage bcf;
  f.allocatePackage(Slot::BCF, [&] { return bcfAllocate(bcf, f.flow, f.model, f.X, f.units); });
  EXPECT_EQ(bcf.wettingInterval, 1);
  expectLinesInOrder(f.listing(),
                     {
                         " TRANSIENT SIMULATION",
                         " CONSTANT-HEAD CELL-BY-CELL FLOWS WILL BE PRINTED WHEN ICBCFL IS NOT 0",
                         " HEAD AT CELLS THAT CONVERT TO DRY=  -99.000    ",
                         " WETTING CAPABILITY IS ACTIVE",
                         " WETTING FACTOR=   0.50000     WETTING ITERATION INTERVAL=   1",
                         " FLAG THAT SPECIFIES THE EQUATION TO USE FOR HEAD AT WETTED CELLS=   1",
                     });
}

// A two-layer steady model of 1 row and 2 columns read through bcfReadPrepare.
std::string twoLayerDeck(const char* transmissivity1, const char* delr) {
  return std::string("         1         0\n 0 0\nCONSTANT 1.0\n") + delr + "CONSTANT 10.0\n" +
         transmissivity1 + "CONSTANT 0.01\nCONSTANT 5.0\n";
}

TEST(BcfPrepare, ConfinedCellWithNoTransmissivityAboveAnInactiveCellIsCutOff) {
  ModelRig f;
  BcfPackage bcf;
  setUpBcf(f, bcf, 2, 1, 2, twoLayerDeck("INTERNAL 1.0 (FREE) -1\n0 5\n", "CONSTANT 10.0\n"));
  f.ibound()[f.cell(1, 0, 0)] = 0; // the cell below it is inactive
  f.headNew().set(f.cell(0, 0, 0), 50.0);
  bcfReadPrepare(bcf, f.flow, f.model, f.X, f.units);
  EXPECT_EQ(f.ibound()[f.cell(0, 0, 0)], 0);
  EXPECT_EQ(f.headNew().get(f.cell(0, 0, 0)), static_cast<double>(888.88f));
  EXPECT_EQ(f.ibound()[f.cell(0, 0, 1)], 1);
  expectLinesInOrder(
      f.listing(),
      {" NODE (LAYER,ROW,COL)   1   1   1 ELIMINATED BECAUSE ALL CONDUCTANCES TO NODE ARE 0"});
  // Layer 1 column 2 keeps its leakance: 0.01 x DELR 10 x DELC 10.
  EXPECT_FLOAT_EQ(f.condVert()[1], 1.0f);
  EXPECT_EQ(f.condVert()[0], 0.0f);
}

TEST(BcfPrepare, ADryCellThatMayRewetIsJudgedByItsLeakanceBeforeCutting) {
  // Layer 1 (type 3, wetting on) starts dry with no horizontal conductivity; only its
  // leakance to the active layer 2 could ever bring water back.
  const struct {
    const char* leakance;
    bool cutOff;
  } cases[] = {{"0.01", false}, {"0.0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leakance);
    ModelRig f;
    f.grid(2, 1, 1);
    f.input(
        Slot::BCF,
        std::string("         1         0      -1.0         1       1.0         1         0\n 3 0\n"
                    "CONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\n"
                    "CONSTANT 0.0\nCONSTANT 0.0\nCONSTANT ") +
            c.leakance + "\nCONSTANT 10.0\nCONSTANT 1.0\nCONSTANT 5.0\n",
        false, kBcfUnit);
    BcfPackage bcf;
    f.allocatePackage(Slot::BCF, [&] { return bcfAllocate(bcf, f.flow, f.model, f.X, f.units); });
    f.allocate();
    f.ibound()[0] = 0;
    bcfReadPrepare(bcf, f.flow, f.model, f.X, f.units);
    BcfViews v = bcfViews(bcf, f.flow, f.model, f.X);
    const std::string listing = f.listing();
    if (!c.cutOff) {
      EXPECT_EQ(v.WETDRY[0], 1.0f);
      EXPECT_EQ(listing.find("ELIMINATED"), std::string::npos);
      EXPECT_EQ(f.condVert()[0], 0.0f);     // inactive for now
      EXPECT_EQ(v.condVertSaved[0], 0.01f); // kept for re-wetting
      continue;
    }
    EXPECT_EQ(v.WETDRY[0], 0.0f); // never re-wets
    EXPECT_EQ(f.headNew().get(0), static_cast<double>(888.88f));
    expectLinesInOrder(
        listing,
        {" NODE (LAYER,ROW,COL)   1   1   1 ELIMINATED BECAUSE ALL CONDUCTANCES TO NODE ARE 0"});
  }
}

TEST(BcfPrepare, ZeroCellWidthIsRefusedWhereItIsRead) {
  ModelRig f;
  BcfPackage bcf;
  setUpBcf(f, bcf, 2, 1, 2, twoLayerDeck("CONSTANT 5.0\n", "INTERNAL 1.0 (FREE) -1\n10 0\n"));
  EXPECT_EQ(stopStatus([&] { bcfReadPrepare(bcf, f.flow, f.model, f.X, f.units); }), 1);
  expectLinesInOrder(f.listing(),
                     {" ", " DELR OF COLUMN     2 IS ZERO; A CELL WIDTH CANNOT BE ZERO"});
}

TEST(BcfPrepare, ConstantConductancesAndStorageCapacitiesUseTheCellSizes) {
  // One transient confined layer, 1 row x 2 columns, DELR 10 and 30, DELC 4, T 6, S 0.001.
  ModelRig f;
  BcfPackage bcf;
  setUpBcf(f, bcf, 1, 1, 2,
           "         0         0\n 0\nCONSTANT 1.0\nINTERNAL 1.0 (FREE) -1\n10 30\nCONSTANT 4.0\n"
           "CONSTANT 0.001\nCONSTANT 6.0\n");
  bcfReadPrepare(bcf, f.flow, f.model, f.X, f.units);
  // 2 T DELC / (DELR1 + DELR2) = 48 / 40.
  EXPECT_FLOAT_EQ(f.condRow()[0], 1.2f);
  BcfViews v = bcfViews(bcf, f.flow, f.model, f.X);
  EXPECT_FLOAT_EQ(v.primaryStorage[0], 0.04f);
  EXPECT_FLOAT_EQ(v.primaryStorage[1], 0.12f);
}

TEST(BcfPrepare, ArraysAreReadLayerByLayerInTheirOrder) {
  // Transient, wetting on; layer 1 of type 3, layer 2 of type 2, layer 3 of type 0, one cell
  // each and unit widths, so every array keeps the constant it was given and a value read
  // into the wrong array shows. The labels must come in this order.
  ModelRig f;
  BcfPackage bcf;
  setUpBcf(f, bcf, 3, 1, 1,
           "         0         0      -1.0         1       1.0         1         0\n 3 2 0\n"
           "CONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\n"
           // layer 1: S1, K, bottom, leakance, S2, top, WETDRY
           "CONSTANT 0.1\nCONSTANT 2.0\nCONSTANT 3.0\nCONSTANT 0.4\nCONSTANT 0.5\n"
           "CONSTANT 6.0\nCONSTANT 7.0\n"
           // layer 2: S1, T, leakance, S2, top
           "CONSTANT 0.11\nCONSTANT 12.0\nCONSTANT 0.13\nCONSTANT 0.14\nCONSTANT 15.0\n"
           // layer 3: S1, T
           "CONSTANT 0.16\nCONSTANT 17.0\n");
  bcfReadPrepare(bcf, f.flow, f.model, f.X, f.units);
  const BcfViews v = bcfViews(bcf, f.flow, f.model, f.X);
  EXPECT_FLOAT_EQ(v.primaryStorage[0], 0.1f);
  EXPECT_FLOAT_EQ(v.hydCond[0], 2.0f);
  EXPECT_FLOAT_EQ(v.layerBottom[0], 3.0f);
  EXPECT_FLOAT_EQ(v.condVert[0], 0.4f);
  EXPECT_FLOAT_EQ(v.secondaryStorage[0], 0.5f);
  EXPECT_FLOAT_EQ(v.layerTop[0], 6.0f);
  EXPECT_FLOAT_EQ(v.WETDRY[0], 7.0f);
  EXPECT_FLOAT_EQ(v.condVertSaved[0], 0.4f);
  EXPECT_FLOAT_EQ(v.primaryStorage[1], 0.11f);
  EXPECT_FLOAT_EQ(v.condCol[1], 12.0f); // a lone cell has no face: T stays where it was read
  EXPECT_FLOAT_EQ(v.condVert[1], 0.13f);
  EXPECT_FLOAT_EQ(v.secondaryStorage[1], 0.14f);
  EXPECT_FLOAT_EQ(v.layerTop[1], 15.0f);
  EXPECT_FLOAT_EQ(v.primaryStorage[2], 0.16f);
  EXPECT_FLOAT_EQ(v.condCol[2], 17.0f);

  const std::string listing = f.listing();
  std::size_t at = 0;
  for (const char* label :
       {"COLUMN TO ROW ANISOTROPY", "DELR", "DELC", "PRIMARY STORAGE COEF", "HYD. COND. ALONG ROWS",
        "BOTTOM", "VERT HYD COND /THICKNESS", "SECONDARY STORAGE COEF", "TOP", "WETDRY PARAMETER",
        "PRIMARY STORAGE COEF", "TRANSMIS. ALONG ROWS", "VERT HYD COND /THICKNESS",
        "SECONDARY STORAGE COEF", "TOP", "PRIMARY STORAGE COEF", "TRANSMIS. ALONG ROWS"}) {
    // Right-aligned in 24 columns after the record's leading blank.
    const std::string field = std::string(25 - std::string(label).size(), ' ') + label + " =";
    const std::size_t found = listing.find("\n" + field, at);
    ASSERT_NE(found, std::string::npos) << label << " after offset " << at;
    at = found + 1;
  }
}

} // namespace
} // namespace keldran::testing
