// Block-centred flow in every time step and iteration: drying, wetting, conductances of
// convertible layers, storage terms and the correction for partly saturated cells.
#include "flow/bcf.hpp"

#include "core/flow_storage.hpp"
#include "flow/bcf_conductance.hpp"
#include "flow/bcf_views.hpp"
#include "util/format.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <cmath>

namespace keldran {

void bcfAdvance(const BcfPackage& bcf, const FlowLayers& flow, const Model& model, WorkArray& X) {
  if (bcf.wettingActive == 0 || flow.steadyState != 0)
    return;
  BcfViews v = bcfViews(bcf, flow, model, X);
  RealView headOld = X.realView(model.locHeadOld, model.numCells);
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    const std::int64_t kc = bottomSlice(flow, k);
    if (kc < 0)
      continue;
    // A cell re-wetted during the step releases storage from its bottom upward.
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto n = static_cast<std::size_t>(k * nrc + rc);
      const auto c = static_cast<std::size_t>(kc * nrc + rc);
      if (v.ibound[n] == 0 && v.WETDRY[c] != 0.0f)
        headOld[n] = v.layerBottom[c];
    }
  }
}

namespace {

// Cells that changed state in one layer's pass, printed five to a line.
struct ConversionList {
  std::array<const char*, 5> code{};
  std::array<std::int32_t, 5> row{};
  std::array<std::int32_t, 5> column{};
  std::int32_t count = 0;
  bool headingPrinted = false;
};

struct PassContext {
  Units& units;
  int listUnit;
  std::int32_t iterIndex, layer, stepIndex, periodIndex;
};

constexpr Format kConversionLine = "(1X,3X,5(A,'(',I3,',',I3,')   ',))";

void flushConversions(ConversionList& list, const PassContext& p) {
  if (list.count == 0)
    return;
  if (!list.headingPrinted) {
    writeRecord(
        p.units, p.listUnit,
        "(1X/1X,'CELL CONVERSIONS FOR ITER.=',I3,'  LAYER=',I3,'  STEP=',I3,'  PERIOD=',I3,'   (ROW,COL)')",
        p.iterIndex, p.layer, p.stepIndex, p.periodIndex);
    list.headingPrinted = true;
  }
  std::array<OutItem, 15> items;
  for (std::int32_t e = 0; e < list.count; ++e) {
    const auto s = static_cast<std::size_t>(e);
    items[3 * s] = outItem(list.code[s]);
    items[3 * s + 1] = outItem(list.row[s]);
    items[3 * s + 2] = outItem(list.column[s]);
  }
  writeRecordItems(
      p.units, p.listUnit, kConversionLine,
      std::span<const OutItem>(items.data(), static_cast<std::size_t>(3 * list.count)));
  list.count = 0;
}

void addConversion(ConversionList& list, const PassContext& p, const char* code, std::int32_t row,
                   std::int32_t column) {
  const auto s = static_cast<std::size_t>(list.count);
  list.code[s] = code;
  list.row[s] = row;
  list.column[s] = column;
  if (++list.count == 5)
    flushConversions(list, p);
}

// One cell of a convertible layer during its pass: where it lies and its slices.
struct PassCell {
  std::int32_t i, j;
  std::size_t n; // flat index
  std::size_t c; // index in the bottom (and WETDRY, hydCond) slices
};

// The head of the first neighbour that reaches a dry cell's wetting level, in the order
// below, left, right, behind, in front; false when none does. The cell below may always wet
// a dry cell; the four beside it only for a positive threshold, and not a cell wetted in
// this very pass.
bool wettingNeighbourHead(const Model& model, const BcfViews& v, std::int32_t k, const PassCell& c,
                          float w, float wetLevel, float& hn) {
  const std::int32_t nl = model.numLayers, nr = model.numRows, nc = model.numCols;
  const auto nrcs = static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc);
  const auto ncs = static_cast<std::size_t>(nc);
  auto reaches = [&](std::size_t m, bool notNew) {
    if (v.ibound[m] <= 0 || (notNew && v.ibound[m] == kWettedThisPass))
      return false;
    hn = static_cast<float>(v.headNew.get(m));
    return hn >= wetLevel;
  };
  const std::size_t n = c.n;
  if (k < nl - 1 && reaches(n + nrcs, false))
    return true;
  if (w <= 0.0f)
    return false;
  return (c.j > 0 && reaches(n - 1, true)) || (c.j < nc - 1 && reaches(n + 1, false)) ||
         (c.i > 0 && reaches(n - ncs, true)) || (c.i < nr - 1 && reaches(n + ncs, false));
}

// Brings a dry cell back with a head from its neighbour's (or from its threshold), joins it
// again to the cells above and below that are not inactive, and marks it as wetted in this
// pass.
void wetCell(const BcfPackage& bcf, const Model& model, BcfViews& v, std::int32_t k,
             const PassCell& c, float w, float hn) {
  const std::int32_t nl = model.numLayers;
  const auto nrcs = static_cast<std::size_t>(model.numRows) * static_cast<std::size_t>(model.numCols);
  const std::size_t n = c.n;
  const float bottom = v.layerBottom[c.c];
  if (bcf.wetHeadMethod == 0)
    v.headNew.set(n, static_cast<double>(bottom) +
                         static_cast<double>(bcf.wettingFactor) *
                             (static_cast<double>(hn) - static_cast<double>(bottom)));
  else
    v.headNew.set(n, static_cast<double>(bottom + bcf.wettingFactor * std::fabs(w)));
  if (k < nl - 1 && v.ibound[n + nrcs] != 0)
    v.condVert[n] = v.condVertSaved[n];
  if (k > 0 && v.ibound[n - nrcs] != 0)
    v.condVert[n - nrcs] = v.condVertSaved[n - nrcs];
  v.ibound[n] = kWettedThisPass;
}

// The saturated thickness of an active cell: from its head (or its top, in a layer of type
// 3, when the head stands above it) down to its bottom; THCKMIN when that is not positive,
// with a line saying so when THCKMIN is set.
float saturatedThickness(const FlowLayers& flow, const Model& model, const BcfViews& v,
                         const PassContext& p, std::int32_t k, const PassCell& c) {
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const std::int64_t ku = topSlice(flow, k);
  const std::int64_t rc = static_cast<std::int64_t>(c.i) * model.numCols + c.j;
  double upper = v.headNew.get(c.n);
  if (flow.LAYCON[static_cast<std::size_t>(k)] == 3)
    upper = std::min(upper, static_cast<double>(v.layerTop[static_cast<std::size_t>(ku * nrc + rc)]));
  float satThick = static_cast<float>(upper - static_cast<double>(v.layerBottom[c.c]));
  if (satThick > 0.0f)
    return satThick;
  const float thckmin = model.THCKMIN;
  if (thckmin > 0.0f)
    writeRecord(p.units, p.listUnit,
                "(1X,'Saturated thickness < 0; Reset to',G15.7,' at cell (k,i,j)',3I5)", thckmin,
                k + 1, c.i + 1, c.j + 1);
  return thckmin;
}

// The water table has fallen below the cell bottom: the cell goes dry and loses its
// conductances; a constant-head cell that does so says so and is no longer one.
void dryCell(const BcfPackage& bcf, const Model& model, BcfViews& v, RealView buff, bool unconfined,
             const PassContext& p, std::int32_t k, const PassCell& c) {
  const std::int32_t nl = model.numLayers;
  const auto nrcs = static_cast<std::size_t>(model.numRows) * static_cast<std::size_t>(model.numCols);
  const std::size_t n = c.n;
  v.headNew.set(n, static_cast<double>(bcf.dryHead));
  v.condCol[n] = 0.0f;
  if (unconfined)
    buff[n] = 0.0f;
  if (v.ibound[n] < 0) {
    writeRecord(p.units, p.listUnit,
                "(1X/1X,'CONSTANT-HEAD CELL WENT DRY',' -- IBOUND SET TO ZERO')");
    writeRecord(
        p.units, p.listUnit,
        "(1X,'LAYER=',I2,'   ROW=',I3,'   COLUMN=',I3,'   ITERATION=',I3,'   TIME STEP=',I3,'   STRESS PERIOD=',I3)",
        k + 1, c.i + 1, c.j + 1, p.iterIndex, p.stepIndex, p.periodIndex);
  }
  v.ibound[n] = 0;
  if (k < nl - 1)
    v.condVert[n] = 0.0f;
  if (k > 0)
    v.condVert[n - nrcs] = 0.0f;
}

// Recomputes the transmissivity of every cell of a layer of type 1 or 3 from its saturated
// thickness, lets cells whose water table fell below the bottom go dry and, on wetting
// iterations, wets dry cells that a neighbour's head has reached; then the layer's
// horizontal conductances follow from the transmissivities.
void convertibleLayerPass(const BcfPackage& bcf, const FlowLayers& flow, const Model& model,
                          BcfViews& v, RealView buff, const PassContext& p, std::int32_t k) {
  const std::int32_t nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  const auto ks = static_cast<std::size_t>(k);
  const std::int64_t kc = bottomSlice(flow, k);
  const bool unconfined = bcf.LAYAVG[ks] == kAverageUnconfined;
  const bool tryWetting = bcf.wettingActive != 0 && p.iterIndex % bcf.wettingInterval == 0;
  ConversionList list;

  for (std::int32_t i = 0; i < nr; ++i) {
    for (std::int32_t j = 0; j < nc; ++j) {
      const std::int64_t rc = static_cast<std::int64_t>(i) * nc + j;
      const PassCell c{i, j, static_cast<std::size_t>(k * nrc + rc),
                       static_cast<std::size_t>(kc * nrc + rc)};
      if (v.ibound[c.n] == 0) {
        const float w = tryWetting ? v.WETDRY[c.c] : 0.0f;
        float hn = 0.0f;
        const bool wetted = w != 0.0f && wettingNeighbourHead(model, v, k, c, w,
                                                               v.layerBottom[c.c] + std::fabs(w), hn);
        if (!wetted) {
          v.condCol[c.n] = 0.0f;
          if (unconfined)
            buff[c.n] = 0.0f;
          continue;
        }
        wetCell(bcf, model, v, k, c, w, hn);
        addConversion(list, p, "WET", i + 1, j + 1);
      }

      // An active (or just wetted) cell: its saturated thickness sets the transmissivity.
      const float satThick = saturatedThickness(flow, model, v, p, k, c);
      if (satThick > 0.0f) {
        if (unconfined) {
          v.condCol[c.n] = v.hydCond[c.c];
          buff[c.n] = satThick;
        } else {
          v.condCol[c.n] = satThick * v.hydCond[c.c];
        }
        continue;
      }
      addConversion(list, p, "DRY", i + 1, j + 1);
      dryCell(bcf, model, v, buff, unconfined, p, k, c);
    }
  }
  flushConversions(list, p);
  if (bcf.wettingActive != 0)
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      std::int32_t& ib = v.ibound[static_cast<std::size_t>(k * nrc + rc)];
      if (ib == kWettedThisPass)
        ib = 1;
    }
  horizontalConductance(
      bcf.LAYAVG[ks], v.anisotropy[ks], v.DELR, v.DELC, slice(v.condRow, nrc, k),
      slice(v.condCol, nrc, k),
      unconfined ? std::span<const float>(slice(buff, nrc, k)) : std::span<const float>(), nr, nc);
}

// A cell above a convertible cell whose head is below that cell's top drains into it as if
// the lower head stood at the top; the difference moves to the right-hand side.
void correctPartlySaturated(const FlowLayers& flow, const Model& model, BcfViews& v, RealView rhs) {
  const std::int32_t nl = model.numLayers;
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  for (std::int32_t k = 0; k < nl; ++k) {
    const std::int64_t ku = topSlice(flow, k);
    const bool fromAbove = k > 0 && ku >= 0;
    const std::int64_t kuBelow = k < nl - 1 ? topSlice(flow, k + 1) : -1;
    const bool toBelow = kuBelow >= 0;
    if (!fromAbove && !toBelow)
      continue;
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto n = static_cast<std::size_t>(k * nrc + rc);
      if (v.ibound[n] <= 0)
        continue;
      if (fromAbove) {
        const double top = static_cast<double>(v.layerTop[static_cast<std::size_t>(ku * nrc + rc)]);
        const double h = v.headNew.get(n);
        if (top > h)
          rhs[n] = static_cast<float>(
              static_cast<double>(rhs[n]) +
              (top - h) * static_cast<double>(v.condVert[n - static_cast<std::size_t>(nrc)]));
      }
      if (toBelow) {
        const double top =
            static_cast<double>(v.layerTop[static_cast<std::size_t>(kuBelow * nrc + rc)]);
        const double h = v.headNew.get(n + static_cast<std::size_t>(nrc));
        if (top > h)
          rhs[n] = static_cast<float>(static_cast<double>(rhs[n]) -
                                      (top - h) * static_cast<double>(v.condVert[n]));
      }
    }
  }
}

} // namespace

void bcfFormulate(const BcfPackage& bcf, const FlowLayers& flow, const Model& model, WorkArray& X,
                  Units& units, std::int32_t iterIndex) {
  BcfViews v = bcfViews(bcf, flow, model, X);
  RealView rhs = X.realView(model.locRHS, model.numCells);
  RealView buff = X.realView(model.locBUFF, model.numCells);
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    const std::int32_t type = flow.LAYCON[static_cast<std::size_t>(k)];
    if (type != 1 && type != 3)
      continue;
    const PassContext p{units, model.listUnit,  iterIndex,
                        k + 1, model.stepIndex, model.periodIndex};
    convertibleLayerPass(bcf, flow, model, v, buff, p, k);
  }
  if (flow.steadyState == 0)
    addFlowStorageTerms(flow, model, X);
  correctPartlySaturated(flow, model, v, rhs);
}

} // namespace keldran
