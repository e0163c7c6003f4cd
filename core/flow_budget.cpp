// The flow layers' budget terms: storage, flow to and from constant-head cells, and the flow
// across every cell face, from whichever flow package filled the flow layers.
#include "core/flow_budget.hpp"

#include "core/budget_table.hpp"
#include "core/link_records.hpp"
#include "util/cbc.hpp"
#include "util/format.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace keldran {
namespace {

constexpr std::string_view kStorageLabel = "         STORAGE";
constexpr std::string_view kConstantHeadLabel = "   CONSTANT HEAD";

// The arrays every term reads.
struct BudgetViews {
  IntView ibound;
  DoubleView headNew;
  RealView condRow, condCol, condVert, buff;
  FlowLayerViews layers;
};

BudgetViews budgetViews(const FlowLayers& flow, const Model& model, WorkArray& X) {
  const std::int64_t n = model.numCells;
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  BudgetViews v;
  v.ibound = X.intView(model.locIBOUND, n);
  v.headNew = X.doubleView(model.locHeadNew, n);
  v.condRow = X.realView(model.locCondRow, n);
  v.condCol = X.realView(model.locCondCol, n);
  v.condVert = X.realView(model.locCondVert, nrc * (model.numLayers - 1));
  v.buff = X.realView(model.locBUFF, n);
  v.layers = flowLayerViews(flow, model, X);
  return v;
}

void saveArray(const FlowLayers& flow, const Model& model, Units& units, std::string_view label,
               std::span<const float> values, std::int32_t mode) {
  if (mode == 1)
    UBUDSV(units, model.stepIndex, model.periodIndex, label, flow.cbcUnit, values, model.numCols,
           model.numRows, model.numLayers, model.listUnit);
  if (mode == 2)
    UBDSV1(units, model.stepIndex, model.periodIndex, label, flow.cbcUnit, values, model.numCols,
           model.numRows, model.numLayers, model.listUnit, model.DELT, model.periodTime,
           model.totalTime);
}

// What one flow package's accounting asks of the terms in this step.
struct TermRules {
  bool gfd = false;          // the general finite-difference package's accounting
  std::int32_t saveMode = 0; // 1 full arrays, 2 compact records, -1 print rates, 0 none
  std::int32_t chToCh = 0;   // flow between two constant-head cells counts
};

TermRules termRules(const FlowLayers& flow, const Model& model, FlowBudgetStyle style) {
  if (style == FlowBudgetStyle::BlockCentred)
    return {false, cbcModeOf(flow.cbcUnit, model), model.chToCh};
  // Any step with cell-by-cell output saves full arrays; compact records are never written.
  std::int32_t mode = 0;
  if (model.ICBCFL != 0)
    mode = flow.cbcUnit > 0 ? 1 : flow.cbcUnit < 0 ? -1 : 0;
  return {true, mode, 0};
}

// Inflows (positive values) and outflows (negative) of one term, summed apart in 64 bits,
// or in 32 bits for the general finite-difference accounting.
struct RateSums {
  bool narrow = false;
  double in = 0.0;
  double out = 0.0;
  float in32 = 0.0f;
  float out32 = 0.0f;
  void add(float v) {
    if (narrow) {
      if (v > 0.0f)
        in32 += v;
      if (v < 0.0f)
        out32 -= v;
      return;
    }
    if (v > 0.0f)
      in += static_cast<double>(v);
    if (v < 0.0f)
      out -= static_cast<double>(v);
  }
  float inflow() const { return narrow ? in32 : static_cast<float>(in); }
  float outflow() const { return narrow ? out32 : static_cast<float>(out); }
};

// The head of cell n (layer k) as the vertical flow to or from the cell above it sees it:
// its own head, or its layer's top when the head has fallen below the top of a layer that
// has one (types 2 and 3). Both the flow into a convertible cell from above and the flow a
// constant-head cell gives the cell above take this head.
double headBelowFace(const FlowLayers& flow, const BudgetViews& v, std::int64_t nrc,
                     std::int32_t k, std::size_t n, std::int64_t rc) {
  const double h = v.headNew.get(n);
  const std::int64_t ku = topSlice(flow, k);
  if (ku < 0)
    return h;
  const double top = static_cast<double>(v.layers.layerTop[static_cast<std::size_t>(ku * nrc + rc)]);
  return h < top ? top : h;
}

// One cell of the grid with its place, for the constant-head term.
struct GridCell {
  std::int32_t k, i, j;
  std::int64_t rc;  // the cell's place within its layer
  std::size_t n;    // its flat index
};

// The six flows out of a constant-head cell into its neighbours, in the order left, right,
// behind, in front, above, below; a neighbour that does not take part gives 0. Positive:
// water leaving the constant-head cell into the model, an inflow. With `chToCh` not 0
// (also the link file's rule) every neighbour that is not inactive takes part.
std::array<float, 6> constantHeadFlows(const FlowLayers& flow, const Model& model,
                                       const BudgetViews& v, const GridCell& c,
                                       std::int32_t chToCh) {
  const std::int32_t nl = model.numLayers, nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  const auto ncs = static_cast<std::size_t>(nc);
  const auto nrcs = static_cast<std::size_t>(nrc);
  const std::size_t n = c.n;
  // A neighbour takes part when it has an equation, or, with constant-head to constant-head
  // flow asked for, when it is any cell that is not inactive.
  auto counts = [&](std::size_t m) {
    return v.ibound[m] != 0 && (chToCh != 0 || v.ibound[m] > 0);
  };
  auto flowTo = [&](double from, std::size_t m, float cond) {
    return static_cast<float>((from - v.headNew.get(m)) * static_cast<double>(cond));
  };
  const double h = v.headNew.get(n);
  std::array<float, 6> x{};
  if (c.j > 0 && counts(n - 1))
    x[0] = flowTo(h, n - 1, v.condRow[n - 1]);
  if (c.j < nc - 1 && counts(n + 1))
    x[1] = flowTo(h, n + 1, v.condRow[n]);
  if (c.i > 0 && counts(n - ncs))
    x[2] = flowTo(h, n - ncs, v.condCol[n - ncs]);
  if (c.i < nr - 1 && counts(n + ncs))
    x[3] = flowTo(h, n + ncs, v.condCol[n]);
  if (c.k > 0 && counts(n - nrcs))
    x[4] = flowTo(headBelowFace(flow, v, nrc, c.k, n, c.rc), n - nrcs, v.condVert[n - nrcs]);
  if (c.k < nl - 1 && counts(n + nrcs))
    x[5] = static_cast<float>((h - headBelowFace(flow, v, nrc, c.k + 1, n + nrcs, c.rc)) *
                              static_cast<double>(v.condVert[n]));
  return x;
}

// The constant-head rates of a step are printed under one heading, one line a cell; the
// general finite-difference package prints each on a line of its own that names the step.
struct RatePrint {
  bool on = false;
  bool gfd = false;
  bool headingPrinted = false;
};

void printConstantHeadRate(RatePrint& print, const Model& model, Units& units, const GridCell& c,
                           float rate) {
  if (!print.on)
    return;
  if (print.gfd) {
    const std::string_view l = kConstantHeadLabel;
    writeRecord(
        units, model.listUnit,
        "('0',4A4,'   PERIOD',I3,'   STEP',I3,'   LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE ',G15.7)",
        l.substr(0, 4), l.substr(4, 4), l.substr(8, 4), l.substr(12, 4), model.periodIndex,
        model.stepIndex, c.k + 1, c.i + 1, c.j + 1, rate);
    return;
  }
  if (!print.headingPrinted)
    writeRecord(units, model.listUnit, "(1X/1X,A,'   PERIOD',I3,'   STEP',I3)", kConstantHeadLabel,
                model.periodIndex, model.stepIndex);
  print.headingPrinted = true;
  writeRecord(units, model.listUnit, "(1X,'LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6)",
              c.k + 1, c.i + 1, c.j + 1, rate);
}

} // namespace

FlowLayerViews flowLayerViews(const FlowLayers& flow, const Model& model, WorkArray& X) {
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const bool transient = flow.steadyState == 0;
  FlowLayerViews v;
  v.primaryStorage = X.realView(flow.locPrimaryStorage, transient ? model.numCells : 0);
  v.secondaryStorage = X.realView(flow.locSecondaryStorage, transient ? nrc * flow.topCount : 0);
  v.layerBottom = X.realView(flow.locLayerBottom, nrc * flow.convCount);
  v.layerTop = X.realView(flow.locLayerTop, nrc * flow.topCount);
  return v;
}

void flowBudget(const FlowLayers& flow, Model& model, WorkArray& X, Units& units,
                FlowBudgetStyle style) {
  flowBudgetStorage(flow, model, X, units, style);
  flowBudgetConstantHead(flow, model, X, units, style);
  for (std::int32_t direction = 1; direction <= 3; ++direction) // right, front, lower face
    flowBudgetFaces(flow, model, X, units, direction, style);
}

void flowBudgetStorage(const FlowLayers& flow, Model& model, WorkArray& X, Units& units,
                       FlowBudgetStyle style) {
  const TermRules rules = termRules(flow, model, style);
  if (flow.steadyState != 0) {
    if (rules.gfd)
      addBudgetEntry(model, kStorageLabel, 0.0f, 0.0f);
    return;
  }
  BudgetViews v = budgetViews(flow, model, X);
  const RealView headOld = X.realView(model.locHeadOld, model.numCells);
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const std::int32_t mode = std::max(rules.saveMode, 0);
  // Block-centred: rates, from capacities over the step length. General finite-difference:
  // volumes of the step, from the capacities themselves; rates only per cell when saved.
  const float f = rules.gfd ? 1.0f : 1.0f / model.DELT;
  const bool useBuff = !rules.gfd || mode != 0;
  if (useBuff)
    std::fill(v.buff.begin(), v.buff.end(), 0.0f);
  RateSums sums;
  sums.narrow = rules.gfd;
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    const std::int64_t ku = topSlice(flow, k);
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto n = static_cast<std::size_t>(k * nrc + rc);
      if (v.ibound[n] <= 0)
        continue;
      const float h = static_cast<float>(v.headNew.get(n));
      const float ho = headOld[n];
      float value;
      if (ku >= 0) {
        const auto u = static_cast<std::size_t>(ku * nrc + rc);
        const float cPrim = f * v.layers.primaryStorage[n];
        const float cSec = f * v.layers.secondaryStorage[u];
        const float top = v.layers.layerTop[u];
        const float cOld = ho > top ? cPrim : cSec;
        const float cNew = h > top ? cPrim : cSec;
        value = cOld * (ho - top) + cNew * top - cNew * h;
      } else {
        const float cS = f * v.layers.primaryStorage[n];
        value = cS * ho - cS * h;
      }
      // A positive value is water released from storage into the flow system.
      if (useBuff)
        v.buff[n] = rules.gfd ? value / model.DELT : value;
      sums.add(value);
    }
  }
  saveArray(flow, model, units, kStorageLabel, v.buff, mode);
  if (rules.gfd)
    addBudgetVolumes(model, kStorageLabel, sums.inflow(), sums.outflow());
  else
    addBudgetEntry(model, kStorageLabel, sums.inflow(), sums.outflow());
}

void flowBudgetConstantHead(const FlowLayers& flow, Model& model, WorkArray& X, Units& units,
                            FlowBudgetStyle style) {
  const TermRules rules = termRules(flow, model, style);
  BudgetViews v = budgetViews(flow, model, X);
  const std::int32_t nl = model.numLayers, nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  const std::int32_t mode = rules.saveMode;
  // The general finite-difference package leaves BUFF alone in a step it saves nothing.
  const bool useBuff = !rules.gfd || mode == 1;
  if (useBuff)
    std::fill(v.buff.begin(), v.buff.end(), 0.0f);
  if (mode == 2) {
    const auto count =
        std::count_if(v.ibound.begin(), v.ibound.end(), [](std::int32_t b) { return b < 0; });
    UBDSV2(units, model.stepIndex, model.periodIndex, kConstantHeadLabel, flow.cbcUnit, nc, nr, nl,
           static_cast<std::int32_t>(count), model.listUnit, model.DELT, model.periodTime,
           model.totalTime);
  }
  RateSums sums;
  sums.narrow = rules.gfd;
  RatePrint print{mode == -1, rules.gfd, false};
  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j) {
        const std::int64_t rc = static_cast<std::int64_t>(i) * nc + j;
        const GridCell c{k, i, j, rc, static_cast<std::size_t>(k * nrc + rc)};
        if (v.ibound[c.n] >= 0)
          continue;
        const std::array<float, 6> x = constantHeadFlows(flow, model, v, c, rules.chToCh);
        for (const float q : x)
          sums.add(q);
        const float rate = x[5] + x[4] + x[3] + x[2] + x[1] + x[0];
        if (useBuff)
          v.buff[c.n] = rate;
        printConstantHeadRate(print, model, units, c, rate);
        if (mode == 2)
          UBDSV2Entry(units, flow.cbcUnit, nc, nr, j + 1, i + 1, k + 1, rate);
      }
  if (mode == 1)
    UBUDSV(units, model.stepIndex, model.periodIndex, kConstantHeadLabel, flow.cbcUnit, v.buff, nc,
           nr, nl, model.listUnit);
  addBudgetEntry(model, kConstantHeadLabel, sums.inflow(), sums.outflow());
}

namespace {

// True when the grid has faces of this direction: the right (1), front (2) or lower (3)
// faces of a grid one column, row or layer wide join no cells.
bool hasFaces(const Model& model, std::int32_t direction) {
  return (direction == 1 && model.numCols > 1) || (direction == 2 && model.numRows > 1) ||
         (direction == 3 && model.numLayers > 1);
}

// Fills BUFF with the flow across the right (1), front (2) or lower (3) face of every cell
// where `qualifies(cell, neighbour)`, 0 elsewhere; positive towards the higher column, row
// or layer.
template <class Qualifies>
void fillFaceFlows(const FlowLayers& flow, const Model& model, BudgetViews& v,
                   std::int32_t direction, Qualifies&& qualifies) {
  const std::int32_t nl = model.numLayers, nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  std::fill(v.buff.begin(), v.buff.end(), 0.0f);
  const auto ncs = static_cast<std::size_t>(nc);
  const auto nrcs = static_cast<std::size_t>(nrc);
  for (std::int32_t k = 0; k < nl; ++k) {
    for (std::int32_t i = 0; i < nr; ++i) {
      for (std::int32_t j = 0; j < nc; ++j) {
        const std::int64_t rc = static_cast<std::int64_t>(i) * nc + j;
        const auto n = static_cast<std::size_t>(k * nrc + rc);
        const double h = v.headNew.get(n);
        if (direction == 1 && j < nc - 1 && qualifies(n, n + 1))
          v.buff[n] =
              static_cast<float>((h - v.headNew.get(n + 1)) * static_cast<double>(v.condRow[n]));
        if (direction == 2 && i < nr - 1 && qualifies(n, n + ncs))
          v.buff[n] =
              static_cast<float>((h - v.headNew.get(n + ncs)) * static_cast<double>(v.condCol[n]));
        if (direction == 3 && k < nl - 1 && qualifies(n, n + nrcs))
          v.buff[n] = static_cast<float>(static_cast<double>(v.condVert[n]) *
                                         (h - headBelowFace(flow, v, nrc, k + 1, n + nrcs, rc)));
      }
    }
  }
}

} // namespace

void flowBudgetFaces(const FlowLayers& flow, Model& model, WorkArray& X, Units& units,
                     std::int32_t direction, FlowBudgetStyle style) {
  const TermRules rules = termRules(flow, model, style);
  const std::int32_t mode = std::max(rules.saveMode, 0);
  if (mode == 0 || !hasFaces(model, direction))
    return;
  BudgetViews v = budgetViews(flow, model, X);
  // A face is counted when water on at least one side has an equation, or, with
  // constant-head to constant-head flow asked for, when neither side is inactive.
  fillFaceFlows(flow, model, v, direction, [&](std::size_t a, std::size_t b) {
    if (rules.chToCh == 0)
      return v.ibound[a] > 0 || v.ibound[b] > 0;
    return v.ibound[a] != 0 && v.ibound[b] != 0;
  });
  static constexpr std::array<std::string_view, 3> kLabels = {
      "FLOW RIGHT FACE ", "FLOW FRONT FACE ", "FLOW LOWER FACE "};
  saveArray(flow, model, units, kLabels[static_cast<std::size_t>(direction - 1)], v.buff, mode);
}

// --- The flow layers' records of the flow-transport link file ---------------------------

namespace {

// The link file's storage term of every cell with an equation, in 64 bits from the new head:
// positive where water is released from storage. A layer of type 2 or 3 stores with its
// primary capacity above its top and its secondary one below it.
void fillLinkStorage(const FlowLayers& flow, const Model& model, BudgetViews& v,
                     RealView headOld) {
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const auto t = static_cast<double>(model.DELT);
  std::fill(v.buff.begin(), v.buff.end(), 0.0f);
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    const std::int64_t ku = topSlice(flow, k);
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto n = static_cast<std::size_t>(k * nrc + rc);
      if (v.ibound[n] <= 0)
        continue;
      const double h = v.headNew.get(n);
      const auto h0 = static_cast<double>(headOld[n]);
      const auto s1 = static_cast<double>(v.layers.primaryStorage[n]);
      if (ku < 0) {
        v.buff[n] = static_cast<float>((s1 * h0 - s1 * h) / t);
        continue;
      }
      const auto u = static_cast<std::size_t>(ku * nrc + rc);
      const auto s2 = static_cast<double>(v.layers.secondaryStorage[u]);
      const auto top = static_cast<double>(v.layers.layerTop[u]);
      const double sOld = h0 > top ? s1 : s2;
      const double sNew = h > top ? s1 : s2;
      v.buff[n] = static_cast<float>((sOld * (h0 - top) + sNew * top - sNew * h) / t);
    }
  }
}

} // namespace

void flowLink(const FlowLayers& flow, const Model& model, WorkArray& X, Units& units) {
  BudgetViews v = budgetViews(flow, model, X);
  // Water crosses a face in the link file wherever neither side is inactive, constant-head
  // cells included: the transport model needs every flow that carries solute.
  auto bothWet = [&](std::size_t a, std::size_t b) { return v.ibound[a] != 0 && v.ibound[b] != 0; };
  static constexpr std::array<std::string_view, 3> kFaceLabels = {"QXX", "QYY", "QZZ"};
  for (std::int32_t direction = 1; direction <= 3; ++direction) {
    if (!hasFaces(model, direction))
      continue;
    fillFaceFlows(flow, model, v, direction, bothWet);
    writeLinkTermHeader(units, model, kFaceLabels[static_cast<std::size_t>(direction - 1)]);
    writeLinkCellArray(units, model, v.buff);
  }

  if (flow.steadyState == 0) {
    fillLinkStorage(flow, model, v, X.realView(model.locHeadOld, model.numCells));
    writeLinkTermHeader(units, model, "STO");
    writeLinkCellArray(units, model, v.buff);
  }

  // The flow out of each constant-head cell into every neighbour that is not inactive.
  const std::int32_t nl = model.numLayers, nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  const auto count =
      std::count_if(v.ibound.begin(), v.ibound.end(), [](std::int32_t b) { return b < 0; });
  writeLinkCountedHeader(units, model, "CNH", static_cast<std::int32_t>(count));
  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j) {
        const std::int64_t rc = static_cast<std::int64_t>(i) * nc + j;
        const GridCell c{k, i, j, rc, static_cast<std::size_t>(k * nrc + rc)};
        if (v.ibound[c.n] >= 0)
          continue;
        double sum = 0.0;
        for (const float q : constantHeadFlows(flow, model, v, c, 1))
          sum += static_cast<double>(q);
        writeLinkCellEntry(units, model, k + 1, i + 1, j + 1, static_cast<float>(sum));
      }
}

} // namespace keldran
