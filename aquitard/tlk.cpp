// Transient leakage: confining units whose own storage delays and spreads the leakage
// between the aquifers above and below them.
//
// The flux through a confining bed after a change of head on one face is a series in
// exp(-n^2 pi^2 t'), with t' = K t / (b^2 Ss); two short exponential series stand in for it
// ("M1" for the face whose head changed, "M2" for the far face), so that each time step
// needs a fixed amount of history per cell: one running sum per series term and face.
#include "aquitard/tlk.hpp"

#include "core/budget_table.hpp"
#include "core/workarray.hpp"
#include "util/arrays.hpp"
#include "util/binary.hpp"
#include "util/cbc.hpp"
#include "util/format.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace keldran {
namespace {

constexpr std::string_view kStorageLabel = "    C.B. STORAGE";
constexpr std::string_view kConstantHeadLabel = "    C.H. LEAKAGE";

// Fewest and most terms of the M1 series, and the count a value outside them falls back to.
constexpr std::int32_t kFewestM1Terms = 2;
constexpr std::int32_t kMostM1Terms = 5;
constexpr std::int32_t kDefaultM1Terms = 3;
// Past this dimensionless step length every history term has died away within the step, so
// the bed acts as a plain conductance.
constexpr float kSteadyBedTime = 1000.0f;

// The M1 coefficients a_k and exponents beta_k for 2, 3, 4 and 5 terms.
struct M1Series {
  std::array<float, kMostM1Terms> a;
  std::array<float, kMostM1Terms> beta;
};
constexpr std::array<M1Series, 4> kM1Series = {{
    {{0.2868101f, 0.0465232f}, {16.351557f, 1702.46f}},
    {{0.2648731f, 0.0599943f, 0.0084659f}, {13.657589f, 437.07623f, 49639.1f}},
    {{0.2375983f, 0.073663f, 0.0184244f, 0.0036476f},
     {11.464295f, 151.83186f, 3590.24f, 211276.0f}},
    {{0.2243858f, 0.0744159f, 0.025325f, 0.0073358f, 0.0018708f},
     {10.700549f, 94.3073f, 1075.2f, 17848.6f, 631121.0f}},
}};
constexpr std::array<float, 2> kM2Alpha = {-0.25754f, 0.090873f};
constexpr std::array<float, 2> kM2Gamma = {10.764f, 19.805f};

// 1 - exp(-x); for small x a short series, as the decay of a history term must not lose its
// digits to cancellation.
float oneMinusExp(float x) {
  if (x <= 0.1f)
    return x * (24.0f + x * (-12.0f + x * (4.0f - x))) / 24.0f;
  return 1.0f - std::exp(-x);
}

struct TlkViews {
  RealView cuConductance, cuTimeFactor, leakCoefB, leakCoefA, leakHistTop, leakHistBase;
  RealView m1Coef, m2Coef, m1Exp, m2Exp;
  RealView histTopM1, histTopM2, histBaseM1, histBaseM2;
};

std::int64_t positions(const TlkPackage& tlk, const Model& model) {
  return static_cast<std::int64_t>(model.numRows) * model.numCols * tlk.numConfUnits;
}

TlkViews tlkViews(const TlkPackage& tlk, const Model& model, WorkArray& X) {
  const std::int64_t s = positions(tlk, model);
  const std::int64_t m1 = tlk.m1TermCount;
  return {X.realView(tlk.locCuConductance, s),   X.realView(tlk.locCuTimeFactor, s),
          X.realView(tlk.locLeakCoefB, s),       X.realView(tlk.locLeakCoefA, s),
          X.realView(tlk.locLeakHistTop, s),     X.realView(tlk.locLeakHistBase, s),
          X.realView(tlk.locM1Coef, m1),         X.realView(tlk.locM2Coef, 2),
          X.realView(tlk.locM1Exp, m1),          X.realView(tlk.locM2Exp, 2),
          X.realView(tlk.locHistTopM1, s * m1),  X.realView(tlk.locHistTopM2, 2 * s),
          X.realView(tlk.locHistBaseM1, s * m1), X.realView(tlk.locHistBaseM2, 2 * s)};
}

// Cells of one confining unit's position: the cell above (layer cuTopLayer) and below.
struct UnitCells {
  std::size_t upper;
  std::size_t lower;
  std::int64_t topSlice; // slice of the lower layer in layerTop, -1 when it has no top
};

UnitCells unitCells(const TlkPackage& tlk, const FlowLayers& flow, std::int64_t nrc, std::int32_t u,
                    std::int64_t rc) {
  const std::int32_t upperLayer = tlk.cuTopLayer[static_cast<std::size_t>(u)] - 1; // 0-based
  return {static_cast<std::size_t>(upperLayer * nrc + rc),
          static_cast<std::size_t>((upperLayer + 1) * nrc + rc), topSlice(flow, upperLayer + 1)};
}

// The top of the lower layer at the column, or nothing.
bool lowerTop(const UnitCells& c, const RealView layerTop, std::int64_t nrc, std::int64_t rc,
              float& top) {
  if (c.topSlice < 0)
    return false;
  top = layerTop[static_cast<std::size_t>(c.topSlice * nrc + rc)];
  return true;
}

// The heads the leakage sees, as 32-bit reals: a lower aquifer that has dropped below its top
// drains the bed as if its head stood at the top.
void leakageHeads(const UnitCells& c, const DoubleView headNew, const RealView layerTop,
                  std::int64_t nrc, std::int64_t rc, float& ha, float& hb) {
  ha = static_cast<float>(headNew.get(c.upper));
  hb = static_cast<float>(headNew.get(c.lower));
  float top = 0.0f;
  if (lowerTop(c, layerTop, nrc, rc, top) && hb < top)
    hb = top;
}

[[noreturn]] void stopOnUnit(Units& units, int in, const std::string& text) {
  stopWithMessage(units, {text, " IN " + units.describe(in)});
}

// Each unit lies between its layer and the next, and one layer has at most one unit below.
void checkUnitLayers(const TlkPackage& tlk, const Model& model, Units& units, int in) {
  std::array<bool, kMaxFlowLayers> taken{};
  for (std::int32_t u = 0; u < tlk.numConfUnits; ++u) {
    const std::int32_t layer = tlk.cuTopLayer[static_cast<std::size_t>(u)];
    const std::string unit = " CONFINING UNIT " + std::to_string(u + 1) + ": ";
    if (layer < 1 || layer >= model.numLayers)
      stopOnUnit(units, in,
                 unit + "THE LAYER ABOVE IT IS " + std::to_string(layer) +
                     "; IT MUST LIE FROM 1 TO " + std::to_string(model.numLayers - 1));
    if (taken[static_cast<std::size_t>(layer - 1)])
      stopOnUnit(units, in,
                 unit + "ANOTHER CONFINING UNIT ALREADY LIES BELOW LAYER " + std::to_string(layer));
    taken[static_cast<std::size_t>(layer - 1)] = true;
  }
}

void printUnitTable(const TlkPackage& tlk, const Model& model, Units& units) {
  std::array<std::int32_t, 3 * kMaxFlowLayers> rows{};
  for (std::int32_t u = 0; u < tlk.numConfUnits; ++u) {
    const auto at = static_cast<std::size_t>(3 * u);
    rows[at] = u + 1;
    rows[at + 1] = tlk.cuTopLayer[static_cast<std::size_t>(u)];
    rows[at + 2] = tlk.cuTopLayer[static_cast<std::size_t>(u)] + 1;
  }
  writeRecord(
      units, model.listUnit,
      "('0',5X,'The following confining units with transient ','leakage are active:'/23X,'Model     Model'/8X,'Confining      layer     layer'/11X,'unit        above     below'/6X,34('-',)/80(2I13,I10/))",
      std::span<const std::int32_t>(rows.data(), static_cast<std::size_t>(3 * tlk.numConfUnits)));
}

// The bytes of the restart record: two reals and the four history arrays, which lie one
// after the other in X.
std::size_t restartBytes(const TlkPackage& tlk, const Model& model) {
  const std::int64_t s = positions(tlk, model);
  return static_cast<std::size_t>(4 * (2 + 2 * s * tlk.m1TermCount + 4 * s));
}

void readRestart(TlkPackage& tlk, const Model& model, TlkViews& v, Units& units) {
  const int unit = tlk.tlkRestartUnit;
  std::vector<std::uint8_t> data;
  const std::string file = "FILE " + units.fileName(unit) + " (UNIT " + std::to_string(unit) + ")";
  if (!readBinaryRecord(units, unit, data))
    stopWithMessage(units,
                    {" NO RESTART RECORD FOR TRANSIENT LEAKAGE COULD BE READ: " + file + " ENDS"});
  const std::size_t expected = restartBytes(tlk, model);
  if (data.size() != expected)
    stopWithMessage(units, {" THE RESTART RECORD FOR TRANSIENT LEAKAGE IN " + file + " HOLDS " +
                            std::to_string(data.size()) + " BYTES; THIS MODEL NEEDS " +
                            std::to_string(expected)});
  std::memcpy(&tlk.prevDelt, data.data(), 4);
  std::memcpy(&tlk.tlkTime, data.data() + 4, 4);
  std::size_t at = 8;
  for (RealView history : {v.histTopM1, v.histTopM2, v.histBaseM1, v.histBaseM2}) {
    std::memcpy(history.data(), data.data() + at, 4 * history.size());
    at += 4 * history.size();
  }
  writeRecord(units, model.listUnit,
              "(1X,'A RESTART RECORD FOR TRANSIENT LEAKAGE HAS BEEN READ',' FOR TIME=',G15.7)",
              tlk.tlkTime);
  writeRecord(
      units, model.listUnit,
      "(1X,'TIME SUMMARY WILL REFLECT TIME SINCE START OF ','THIS CONTINUATION OF A PREVIOUS SIMULATION.')");
}

} // namespace

RunChange tlkAllocate(TlkPackage& tlk, const FlowLayers& flow, const Model& model, WorkArray& X,
                      Units& units) {
  const int in = unitOf(model, Slot::TLK);
  const int out = model.listUnit;
  writeRecord(units, out, "('0','TLK1--TRANSIENT LEAKAGE PACKAGE, VERSION 1, 04/07/93')");
  tlk.numConfUnits = 0;
  if (flow.steadyState != 0) {
    writeRecord(
        units, out,
        "(1X,'TRANSIENT-LEAKAGE INAPPROPRIATE FOR STEADY-STATE',' PROBLEM.'/1X,'OPTION CANCELLED, SIMULATION CONTINUING.')");
    return RunChange::cancelling();
  }

  // Both records are in fixed columns, also in a model whose basic package reads free form:
  // a short record 1 leaves the counts after it blank, which is 0.
  readRecord(units, in, "(8I10)", tlk.numConfUnits, tlk.tlkBudgetUnit, tlk.m1TermCount,
             tlk.tlkSaveUnit, tlk.tlkRestartUnit);
  if (tlk.numConfUnits >= model.numLayers) {
    writeRecord(units, out,
                "(1X,I3,' CONFINING UNITS EXCEED THE MAXIMUM ALLOWABLE FOR',' THIS PROBLEM')",
                tlk.numConfUnits);
    stopOnUnit(units, in, " THE MODEL HAS " + std::to_string(model.numLayers) + " LAYERS");
  }
  if (tlk.numConfUnits < 0)
    stopOnUnit(units, in,
               " THE NUMBER OF CONFINING UNITS IS " + std::to_string(tlk.numConfUnits) +
                   "; IT CANNOT BE NEGATIVE");
  writeRecord(units, out, "(1X,I3,' CONFINING UNITS INCLUDE TRANSIENT LEAKAGE')", tlk.numConfUnits);
  if (tlk.tlkBudgetUnit > 0)
    writeRecord(units, out, "(1X,'CELL-BY-CELL FLOWS WILL BE RECORDED ON UNIT',I3)",
                tlk.tlkBudgetUnit);
  // The package has no printed form of its flows: a negative unit is announced as printing
  // but neither prints nor records anything.
  if (tlk.tlkBudgetUnit < 0)
    writeRecord(units, out, "(1X,'CELL-BY-CELL FLOWS WILL BE PRINTED WHEN ICBCFL NOT 0')");
  if (tlk.tlkBudgetUnit == 0)
    writeRecord(units, out, "(1X,'CELL-BY-CELL FLOWS WILL NOT BE PRINTED OR RECORDED')");
  if (tlk.m1TermCount >= kFewestM1Terms && tlk.m1TermCount <= kMostM1Terms) {
    writeRecord(units, out, "(1X,'NUMBER OF TERMS IN M1 SERIES IS',I2)", tlk.m1TermCount);
  } else {
    tlk.m1TermCount = kDefaultM1Terms;
    writeRecord(units, out, "(1X,'DEFAULT OF 3 TERMS WILL BE USED IN M1 SERIES')");
  }
  if (tlk.tlkSaveUnit > 0)
    writeRecord(units, out,
                "(1X,'RESTART RECORDS WILL BE SAVED AT END OF SIMULATION',' ON UNIT',I4)",
                tlk.tlkSaveUnit);
  if (tlk.tlkRestartUnit > 0)
    writeRecord(units, out,
                "(1X,'RESTART RECORDS WILL BE READ AT START OF SIMULATION',' ON UNIT',I4)",
                tlk.tlkRestartUnit);

  // Record 2 is read also when there is no unit: its line is part of the file.
  const std::span<std::int32_t> layers(tlk.cuTopLayer.data(),
                                       static_cast<std::size_t>(tlk.numConfUnits));
  readRecord(units, in, "(40I2)", layers);
  checkUnitLayers(tlk, model, units, in);

  const std::int64_t s = positions(tlk, model);
  const std::int64_t m1 = tlk.m1TermCount;
  tlk.locCuConductance = X.reserve(s);
  tlk.locCuTimeFactor = X.reserve(s);
  tlk.locLeakCoefB = X.reserve(s);
  tlk.locLeakCoefA = X.reserve(s);
  tlk.locLeakHistTop = X.reserve(s);
  tlk.locLeakHistBase = X.reserve(s);
  tlk.locM1Coef = X.reserve(m1);
  tlk.locM2Coef = X.reserve(2);
  tlk.locM1Exp = X.reserve(m1);
  tlk.locM2Exp = X.reserve(2);
  tlk.locHistTopM1 = X.reserve(s * m1);
  tlk.locHistTopM2 = X.reserve(2 * s);
  tlk.locHistBaseM1 = X.reserve(s * m1);
  tlk.locHistBaseM2 = X.reserve(2 * s);
  return {};
}

void tlkReadPrepare(TlkPackage& tlk, const Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::TLK);
  const int out = model.listUnit;
  const std::int32_t nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  TlkViews v = tlkViews(tlk, model, X);
  // The specific storage is needed only here, so BUFF holds it (it has room for more than
  // one layer per unit, as the units are fewer than the layers).
  const RealView storage = X.realView(model.locBUFF, positions(tlk, model));

  printUnitTable(tlk, model, units);
  for (std::int32_t u = 0; u < tlk.numConfUnits; ++u) {
    const std::int32_t layer = tlk.cuTopLayer[static_cast<std::size_t>(u)];
    readRealArray(units, slice(v.cuConductance, nrc, u), "   VERTICAL CONDUCTIVITY", nr, nc, layer,
                  in, out);
    readRealArray(units, slice(v.cuTimeFactor, nrc, u), " CONFINING BED THICKNESS", nr, nc, layer,
                  in, out);
    readRealArray(units, slice(storage, nrc, u), "        SPECIFIC STORAGE", nr, nc, layer, in,
                  out);
  }

  if (tlk.tlkRestartUnit > 0) {
    readRestart(tlk, model, v, units);
  } else {
    for (RealView history : {v.histTopM1, v.histTopM2, v.histBaseM1, v.histBaseM2})
      std::fill(history.begin(), history.end(), 0.0f);
    tlk.tlkTime = 0.0f;
  }
  // The restart record is written at the end of the run; a save unit that holds an input
  // (the restart just read among them) is refused now, before the run does its work.
  if (tlk.tlkSaveUnit > 0)
    units.claimOutput(tlk.tlkSaveUnit, "THE LEAKAGE RESTART RECORD");

  const RealView delr = X.realView(model.locDELR, nc);
  const RealView delc = X.realView(model.locDELC, nr);
  for (std::int32_t u = 0; u < tlk.numConfUnits; ++u) {
    for (std::int32_t i = 0; i < nr; ++i) {
      for (std::int32_t j = 0; j < nc; ++j) {
        const auto m = static_cast<std::size_t>(u * nrc + static_cast<std::int64_t>(i) * nc + j);
        const float K = v.cuConductance[m];
        const float b = v.cuTimeFactor[m];
        const float Ss = storage[m];
        if (K <= 0.0f || b <= 0.0f || Ss <= 0.0f) {
          v.cuConductance[m] = 0.0f;
          v.cuTimeFactor[m] = 0.0f;
          continue;
        }
        const float leakance = K / b;
        v.cuConductance[m] =
            leakance * (delr[static_cast<std::size_t>(j)] * delc[static_cast<std::size_t>(i)]);
        v.cuTimeFactor[m] = leakance / (b * Ss);
      }
    }
  }

  const M1Series& series = kM1Series[static_cast<std::size_t>(tlk.m1TermCount - kFewestM1Terms)];
  for (std::int32_t k = 0; k < tlk.m1TermCount; ++k) {
    v.m1Coef[static_cast<std::size_t>(k)] = series.a[static_cast<std::size_t>(k)];
    v.m1Exp[static_cast<std::size_t>(k)] = series.beta[static_cast<std::size_t>(k)];
  }
  for (std::size_t k = 0; k < 2; ++k) {
    v.m2Coef[k] = kM2Alpha[k];
    v.m2Exp[k] = kM2Gamma[k];
  }
}

void tlkAdvance(TlkPackage& tlk, const FlowLayers& flow, const Model& model, WorkArray& X) {
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  TlkViews v = tlkViews(tlk, model, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  const RealView layerTop = flowLayerViews(flow, model, X).layerTop;
  const float dt = model.DELT;
  const auto m1 = static_cast<std::size_t>(tlk.m1TermCount);

  tlk.tlkTime += dt;
  // The first step of a run that did not continue another has no earlier step to carry.
  const bool firstStep = tlk.tlkTime <= dt;
  if (firstStep)
    tlk.prevDelt = 1.0f;

  for (std::int32_t u = 0; u < tlk.numConfUnits; ++u) {
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto m = static_cast<std::size_t>(u * nrc + rc);
      const UnitCells c = unitCells(tlk, flow, nrc, u, rc);
      const float cu = v.cuConductance[m];
      v.leakCoefA[m] = v.leakCoefB[m] = 0.0f;
      v.leakHistTop[m] = v.leakHistBase[m] = 0.0f;
      if (cu <= 0.0f || ibound[c.upper] == 0 || ibound[c.lower] == 0 ||
          (ibound[c.upper] < 0 && ibound[c.lower] < 0))
        continue;
      float ha = 0.0f, hb = 0.0f;
      leakageHeads(c, headNew, layerTop, nrc, rc, ha, hb);

      const float tau = v.cuTimeFactor[m] * dt;
      const float tau0 = v.cuTimeFactor[m] * tlk.prevDelt;
      float sumTop = 0.0f, sumBase = 0.0f, s1 = 0.0f, s2 = 0.0f;
      if (tau <= kSteadyBedTime) {
        for (std::size_t k = 0; k < m1; ++k) {
          const float a = v.m1Coef[k], beta = v.m1Exp[k];
          const float g = a * oneMinusExp(beta * tau) / tau;
          const float gPrev = a * oneMinusExp(beta * tau0) / tau0;
          s1 += g;
          const float f = 1.0f - oneMinusExp(beta * tau);
          float& top1 = v.histTopM1[m * m1 + k];
          float& base1 = v.histBaseM1[m * m1 + k];
          // The previous step's heads finish their part of the ramp, then the new step's
          // heads start theirs; the older history decays over the step.
          if (!firstStep) {
            top1 += ha * gPrev;
            base1 += hb * gPrev;
          }
          top1 = f * top1 - ha * g;
          base1 = f * base1 - hb * g;
          sumTop -= top1;
          sumBase -= base1;
          if (k >= 2)
            continue;
          // The far-face series: each face's history is driven by the other face's head.
          const float alpha = v.m2Coef[k], gamma = v.m2Exp[k];
          const float q = alpha * oneMinusExp(gamma * tau) / tau;
          const float qPrev = alpha * oneMinusExp(gamma * tau0) / tau0;
          s2 += q;
          const float f2 = 1.0f - oneMinusExp(gamma * tau);
          float& top2 = v.histTopM2[2 * m + k];
          float& base2 = v.histBaseM2[2 * m + k];
          if (!firstStep) {
            top2 += hb * qPrev;
            base2 += ha * qPrev;
          }
          top2 = f2 * top2 - hb * q;
          base2 = f2 * base2 - ha * q;
          sumTop += top2;
          sumBase += base2;
        }
        sumTop *= cu;
        sumBase *= cu;
      }
      v.leakCoefA[m] = -(s1 + 1.0f) * cu;
      v.leakCoefB[m] = (s2 + 1.0f) * cu;
      v.leakHistTop[m] = sumTop;
      v.leakHistBase[m] = sumBase;
    }
  }
  tlk.prevDelt = dt;
}

void tlkFormulate(const TlkPackage& tlk, const FlowLayers& flow, const Model& model, WorkArray& X) {
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const TlkViews v = tlkViews(tlk, model, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  const RealView layerTop = flowLayerViews(flow, model, X).layerTop;
  RealView condVert = X.realView(model.locCondVert, nrc * (model.numLayers - 1));
  RealView hcof = X.realView(model.locHcof, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);

  for (std::int32_t u = 0; u < tlk.numConfUnits; ++u) {
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto m = static_cast<std::size_t>(u * nrc + rc);
      if (v.cuConductance[m] <= 0.0f)
        continue;
      const UnitCells c = unitCells(tlk, flow, nrc, u, rc);
      const float a = v.leakCoefA[m], b = v.leakCoefB[m];
      // The cross term (B times the other cell's head) goes in through the conductance
      // between the two cells; the rest of the coefficients on the diagonal.
      condVert[c.upper] = b;
      if (ibound[c.upper] == 0 || ibound[c.lower] == 0)
        continue;
      hcof[c.upper] += a + b;
      hcof[c.lower] += a + b;
      rhs[c.upper] -= v.leakHistTop[m];
      rhs[c.lower] -= v.leakHistBase[m];
      float top = 0.0f;
      const double h = headNew.get(c.lower);
      if (lowerTop(c, layerTop, nrc, rc, top) && h <= static_cast<double>(top))
        rhs[c.lower] =
            static_cast<float>(static_cast<double>(rhs[c.lower]) -
                               (static_cast<double>(top) - h) * static_cast<double>(a + b));
    }
  }
}

void tlkBudget(TlkPackage& tlk, const FlowLayers& flow, Model& model, WorkArray& X, Units& units) {
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  TlkViews v = tlkViews(tlk, model, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  const RealView layerTop = flowLayerViews(flow, model, X).layerTop;
  RealView condVert = X.realView(model.locCondVert, nrc * (model.numLayers - 1));
  RealView buff = X.realView(model.locBUFF, model.numCells);

  const bool record = model.ICBCFL != 0 && tlk.tlkBudgetUnit > 0;
  if (record)
    std::fill(buff.begin(), buff.end(), 0.0f);

  double storageIn = 0.0, storageOut = 0.0, constantIn = 0.0, constantOut = 0.0;
  for (std::int32_t u = 0; u < tlk.numConfUnits; ++u) {
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto m = static_cast<std::size_t>(u * nrc + rc);
      const UnitCells c = unitCells(tlk, flow, nrc, u, rc);
      const bool leaks = v.cuConductance[m] > 0.0f && ibound[c.upper] != 0 &&
                         ibound[c.lower] != 0 && (ibound[c.upper] > 0 || ibound[c.lower] > 0);
      if (!leaks) {
        // The flow records below carry flows only, never a coefficient left from advance.
        if (record)
          v.leakCoefA[m] = v.leakCoefB[m] = 0.0f;
        continue;
      }
      float ha = 0.0f, hb = 0.0f;
      leakageHeads(c, headNew, layerTop, nrc, rc, ha, hb);
      condVert[c.upper] = 0.0f;
      const float a = v.leakCoefA[m], b = v.leakCoefB[m];
      const float intoUpper = a * ha + b * hb + v.leakHistTop[m];
      const float intoLower = b * ha + a * hb + v.leakHistBase[m];
      // What the aquifers on both faces gain is what the bed released from storage; the
      // part a fixed-head cell takes leaves the model there.
      const float released = intoUpper + intoLower;
      float toFixed = 0.0f;
      if (ibound[c.upper] < 0)
        toFixed = intoUpper;
      if (ibound[c.lower] < 0)
        toFixed = intoLower;
      if (record) {
        buff[c.upper] = released;
        v.leakCoefA[m] = -intoUpper;
        v.leakCoefB[m] = -intoLower;
      }
      if (released >= 0.0f)
        storageIn += static_cast<double>(released);
      else
        storageOut -= static_cast<double>(released);
      if (toFixed >= 0.0f)
        constantOut += static_cast<double>(toFixed);
      else
        constantIn -= static_cast<double>(toFixed);
    }
  }

  if (record) {
    const auto save = [&](std::string_view label) {
      UBUDSV(units, model.stepIndex, model.periodIndex, label, tlk.tlkBudgetUnit, buff,
             model.numCols, model.numRows, model.numLayers, model.listUnit);
    };
    const auto fill = [&](const RealView values) {
      for (std::int32_t u = 0; u < tlk.numConfUnits; ++u)
        for (std::int64_t rc = 0; rc < nrc; ++rc)
          buff[unitCells(tlk, flow, nrc, u, rc).upper] =
              values[static_cast<std::size_t>(u * nrc + rc)];
    };
    save(kStorageLabel);
    fill(v.leakCoefA);
    save("     FLOW IN TOP");
    fill(v.leakCoefB);
    save("    FLOW IN BASE");
  }
  addBudgetEntry(model, kStorageLabel, static_cast<float>(storageIn),
                 static_cast<float>(storageOut));
  addBudgetEntry(model, kConstantHeadLabel, static_cast<float>(constantIn),
                 static_cast<float>(constantOut));
}

void tlkEnd(const TlkPackage& tlk, const Model& model, WorkArray& X, Units& units) {
  if (tlk.tlkSaveUnit <= 0)
    return;
  const TlkViews v = tlkViews(tlk, model, X);
  BinaryRecord record(RecordLength::RunTime);
  record.add(tlk.prevDelt).add(tlk.tlkTime);
  record.add(std::span<const float>(v.histTopM1)).add(std::span<const float>(v.histTopM2));
  record.add(std::span<const float>(v.histBaseM1)).add(std::span<const float>(v.histBaseM2));
  writeBinaryRecord(units, tlk.tlkSaveUnit, record);
  // Flushed at once, so that a file that cannot take the record stops the run here.
  units.flush(tlk.tlkSaveUnit);
  writeRecord(units, model.listUnit,
              "(1X,'A RESTART RECORD FOR TRANSIENT LEAKAGE HAS BEEN CREATED FOR TIME=',G15.7)",
              tlk.tlkTime);
}

} // namespace keldran
