// Block-centred flow budget: storage, flow to and from constant-head cells, and face flows.
#include "basic/budget.hpp"
#include "flow/bcf.hpp"
#include "flow/bcf_views.hpp"
#include "util/cbc.hpp"
#include "util/format.hpp"
#include "util/units.hpp"

#include <algorithm>

namespace keldran {
namespace {

// Both labels are padded on the left to 16 characters, the same width as the face-flow labels.
// They name the saved record as well as the budget entry.
constexpr std::string_view kStorageLabel = "         STORAGE";
constexpr std::string_view kConstantHeadLabel = "   CONSTANT HEAD";

// 0 no cell-by-cell output in this step, 1 full arrays, 2 compact records.
std::int32_t saveMode(const BcfPackage& bcf, const Model& model) {
  // A negative cbcUnit asks for printing, not saving, so it gives 0 here just as a zero unit does.
  return bcf.cbcUnit > 0 ? model.ICBCFL : 0;
}

// Modes other than 1 and 2 write nothing, so callers may pass mode 0 without testing it first.
void saveArray(const BcfPackage& bcf, const Model& model, Units& units, std::string_view label,
               std::span<const float> values, std::int32_t mode) {
  if (mode == 1)
    UBUDSV(units, model.stepIndex, model.periodIndex, label, bcf.cbcUnit, values, model.numCols,
           model.numRows, model.numLayers, model.listUnit);
  if (mode == 2)
    UBDSV1(units, model.stepIndex, model.periodIndex, label, bcf.cbcUnit, values, model.numCols,
           model.numRows, model.numLayers, model.listUnit, model.DELT, model.periodTime,
           model.totalTime);
}

// Inflows (positive values) and outflows (negative) of one term, summed apart in 64 bits.
struct RateSums {
  // Both totals are kept as positive numbers: adding 3 and then -2 leaves in = 3 and out = 2.
  // Doubles keep small rates from vanishing when many cells are added to a large sum.
  double in = 0.0;
  double out = 0.0;
  void add(float v) {
    if (v > 0.0f)
      in += static_cast<double>(v);
    if (v < 0.0f)
      out -= static_cast<double>(v);
  }
};

// The head that the flow between a cell and the convertible cell below it sees: the lower
// head, or the lower cell's top when the head has fallen below it.
double lowerHead(const BcfPackage& bcf, BcfViews& v, std::int64_t nrc, std::int32_t kBelow,
                 std::size_t nBelow, std::int64_t rc) {
  // With the lower cell's top at 10, a head of 8 there gives 10 and a head of 12 stays 12. Once
  // the head is below the top, a further fall no longer increases the flow from above.
  const double h = v.headNew.get(nBelow);
  // topIndex counts from 1, so 0 marks a layer without a top and becomes -1 here; such a layer's
  // head is used as it is.
  const std::int64_t ku = bcf.topIndex[static_cast<std::size_t>(kBelow)] - 1;
  if (ku < 0)
    return h;
  const double top = static_cast<double>(v.layerTop[static_cast<std::size_t>(ku * nrc + rc)]);
  return h < top ? top : h;
}

} // namespace

void bcfBudgetStorage(const BcfPackage& bcf, Model& model, WorkArray& X, Units& units) {
  // A steady-state run has no storage term, so it gets neither a saved array nor a budget entry.
  if (bcf.steadyState != 0)
    return;
  BcfViews v = bcfViews(bcf, model, X);
  const RealView headOld = X.realView(model.locHeadOld, model.numCells);
  RealView buff = X.realView(model.locBUFF, model.numCells);
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const float f = 1.0f / model.DELT;
  // All three budget terms work in this same array, so values left by an earlier term must go;
  // cells skipped below then count as 0.
  std::fill(buff.begin(), buff.end(), 0.0f);
  RateSums sums;
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    const std::int64_t ku = bcf.topIndex[static_cast<std::size_t>(k)] - 1;
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto n = static_cast<std::size_t>(k * nrc + rc);
      // Inactive and constant-head cells have no storage change to account for; only variable-head
      // cells do.
      if (v.ibound[n] <= 0)
        continue;
      const float h = static_cast<float>(v.headNew.get(n));
      const float ho = headOld[n];
      float value;
      if (ku >= 0) {
        const auto u = static_cast<std::size_t>(ku * nrc + rc);
        const float cPrim = f * v.primaryStorage[n];
        const float cSec = f * v.secondaryStorage[u];
        const float top = v.layerTop[u];
        // Each head picks its own capacity, so a change that crosses the top is split there. With
        // top 10, cPrim 0.01 and cSec 1, a fall from 12 to 9 releases 0.02 above the top and 1
        // below it, 1.02 in all. When both heads lie on one side, this reduces to capacity times
        // the head change.
        const float cOld = ho > top ? cPrim : cSec;
        const float cNew = h > top ? cPrim : cSec;
        value = cOld * (ho - top) + cNew * top - cNew * h;
      } else {
        const float cS = f * v.primaryStorage[n];
        value = cS * ho - cS * h;
      }
      // A positive value is water released from storage into the flow system.
      buff[n] = value;
      sums.add(value);
    }
  }
  saveArray(bcf, model, units, kStorageLabel, buff, saveMode(bcf, model));
  addBudgetEntry(model, kStorageLabel, static_cast<float>(sums.in), static_cast<float>(sums.out));
}

// For each constant-head cell the flows through its six faces are worked out from the head
// differences and conductances. They feed the budget totals face by face, while the saved or
// printed rate is their net sum.
void bcfBudgetConstantHead(const BcfPackage& bcf, Model& model, WorkArray& X, Units& units) {
  BcfViews v = bcfViews(bcf, model, X);
  RealView buff = X.realView(model.locBUFF, model.numCells);
  const std::int32_t nl = model.numLayers, nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  const std::int32_t mode = saveMode(bcf, model);
  const bool print = bcf.cbcUnit < 0 && model.ICBCFL != 0;
  std::fill(buff.begin(), buff.end(), 0.0f);
  RateSums sums;
  if (mode == 2) {
    // The compact header carries the number of entries and must be written before them. The count
    // uses the same test, a negative IBOUND, as the loop that writes one entry per cell, and the
    // two must stay in step.
    const auto count =
        std::count_if(v.ibound.begin(), v.ibound.end(), [](std::int32_t b) { return b < 0; });
    UBDSV2(units, model.stepIndex, model.periodIndex, kConstantHeadLabel, bcf.cbcUnit, nc, nr, nl,
           static_cast<std::int32_t>(count), model.listUnit, model.DELT, model.periodTime,
           model.totalTime);
  }
  // A neighbour takes part when it has an equation, or, with constant-head to constant-head
  // flow asked for, when it is any cell that is not inactive.
  auto counts = [&](std::size_t m) {
    return v.ibound[m] != 0 && (model.chToCh != 0 || v.ibound[m] > 0);
  };
  bool headingPrinted = false;
  for (std::int32_t k = 0; k < nl; ++k) {
    const std::int64_t ku = bcf.topIndex[static_cast<std::size_t>(k)] - 1;
    for (std::int32_t i = 0; i < nr; ++i) {
      for (std::int32_t j = 0; j < nc; ++j) {
        const std::int64_t rc = static_cast<std::int64_t>(i) * nc + j;
        const auto n = static_cast<std::size_t>(k * nrc + rc);
        if (v.ibound[n] >= 0)
          continue;
        const double h = v.headNew.get(n);
        const auto ncs = static_cast<std::size_t>(nc);
        const auto nrcs = static_cast<std::size_t>(nrc);
        // A face at the grid edge, or one whose neighbour doesn't count, keeps its zero and adds
        // nothing.
        float x1 = 0.0f, x2 = 0.0f, x3 = 0.0f, x4 = 0.0f, x5 = 0.0f, x6 = 0.0f;
        // A conductance is stored with the cell on the lower-index side, so the left face uses
        // condRow[n - 1] and the right face condRow[n]. The back and upper faces follow the same
        // pattern. The test on j keeps n - 1 from being the last cell of the previous row.
        if (j > 0 && counts(n - 1))
          x1 = static_cast<float>((h - v.headNew.get(n - 1)) *
                                  static_cast<double>(v.condRow[n - 1]));
        if (j < nc - 1 && counts(n + 1))
          x2 = static_cast<float>((h - v.headNew.get(n + 1)) * static_cast<double>(v.condRow[n]));
        if (i > 0 && counts(n - ncs))
          x3 = static_cast<float>((h - v.headNew.get(n - ncs)) *
                                  static_cast<double>(v.condCol[n - ncs]));
        if (i < nr - 1 && counts(n + ncs))
          x4 = static_cast<float>((h - v.headNew.get(n + ncs)) * static_cast<double>(v.condCol[n]));
        // Here the constant-head cell is the lower of the pair, so its own head is raised to its
        // top when it lies below it, the rule that lowerHead applies to the cell underneath.
        if (k > 0 && counts(n - nrcs)) {
          double hx = h;
          if (ku >= 0) {
            const double top =
                static_cast<double>(v.layerTop[static_cast<std::size_t>(ku * nrc + rc)]);
            if (h < top)
              hx = top;
          }
          // The difference is taken in double and narrowed only after the multiplication, so a
          // small difference between two large heads isn't lost.
          x5 = static_cast<float>((hx - v.headNew.get(n - nrcs)) *
                                  static_cast<double>(v.condVert[n - nrcs]));
        }
        if (k < nl - 1 && counts(n + nrcs))
          x6 = static_cast<float>((h - lowerHead(bcf, v, nrc, k + 1, n + nrcs, rc)) *
                                  static_cast<double>(v.condVert[n]));
        // Positive: water leaving the constant-head cell into the model, an inflow.
        for (const float x : {x1, x2, x3, x4, x5, x6})
          sums.add(x);
        // The rate is net, the totals are not: faces of 5 and -3 give a rate of 2 but add 5 to the
        // inflow and 3 to the outflow.
        const float rate = x6 + x5 + x4 + x3 + x2 + x1;
        buff[n] = rate;
        if (print) {
          // The heading waits for the first constant-head cell, so a model without one prints
          // nothing.
          if (!headingPrinted)
            writeRecord(units, model.listUnit, "(1X/1X,A,'   PERIOD',I3,'   STEP',I3)",
                        kConstantHeadLabel, model.periodIndex, model.stepIndex);
          headingPrinted = true;
          writeRecord(units, model.listUnit,
                      "(1X,'LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6)", k + 1, i + 1,
                      j + 1, rate);
        }
        if (mode == 2)
          UBDSV2Entry(units, bcf.cbcUnit, nc, nr, j + 1, i + 1, k + 1, rate);
      }
    }
  }
  // The full array can be written only now that the loop has filled it; in mode 2 the entries went
  // out cell by cell.
  if (mode == 1)
    UBUDSV(units, model.stepIndex, model.periodIndex, kConstantHeadLabel, bcf.cbcUnit, buff, nc, nr,
           nl, model.listUnit);
  addBudgetEntry(model, kConstantHeadLabel, static_cast<float>(sums.in),
                 static_cast<float>(sums.out));
}

void bcfBudgetFlowFace(const BcfPackage& bcf, Model& model, WorkArray& X, Units& units,
                       std::int32_t direction) {
  // Face flows serve the saved output alone and add no budget entry, so without saving there is
  // nothing to compute.
  const std::int32_t mode = saveMode(bcf, model);
  if (mode == 0)
    return;
  const std::int32_t nl = model.numLayers, nr = model.numRows, nc = model.numCols;
  // A grid one cell wide in the chosen direction has no such faces, and no record is written for
  // it.
  if ((direction == 1 && nc < 2) || (direction == 2 && nr < 2) || (direction == 3 && nl < 2))
    return;
  BcfViews v = bcfViews(bcf, model, X);
  RealView buff = X.realView(model.locBUFF, model.numCells);
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  std::fill(buff.begin(), buff.end(), 0.0f);
  // A face is counted when water on at least one side has an equation, or, with
  // constant-head to constant-head flow asked for, when neither side is inactive.
  auto qualifies = [&](std::size_t a, std::size_t b) {
    // Without constant-head to constant-head flow, a face between two constant-head cells is left
    // out because neither side is positive.
    if (model.chToCh == 0)
      return v.ibound[a] > 0 || v.ibound[b] > 0;
    return v.ibound[a] != 0 && v.ibound[b] != 0;
  };
  for (std::int32_t k = 0; k < nl; ++k) {
    for (std::int32_t i = 0; i < nr; ++i) {
      for (std::int32_t j = 0; j < nc; ++j) {
        const std::int64_t rc = static_cast<std::int64_t>(i) * nc + j;
        const auto n = static_cast<std::size_t>(k * nrc + rc);
        const double h = v.headNew.get(n);
        // Flow is positive toward the higher column, row or layer. The last cell in each direction
        // has no further neighbour and keeps 0.
        if (direction == 1 && j < nc - 1 && qualifies(n, n + 1))
          buff[n] =
              static_cast<float>((h - v.headNew.get(n + 1)) * static_cast<double>(v.condRow[n]));
        if (direction == 2 && i < nr - 1 && qualifies(n, n + static_cast<std::size_t>(nc)))
          buff[n] = static_cast<float>((h - v.headNew.get(n + static_cast<std::size_t>(nc))) *
                                       static_cast<double>(v.condCol[n]));
        // Only the downward face needs lowerHead, because the cell below may have a head under its
        // own top.
        if (direction == 3 && k < nl - 1 && qualifies(n, n + static_cast<std::size_t>(nrc)))
          buff[n] = static_cast<float>(
              static_cast<double>(v.condVert[n]) *
              (h - lowerHead(bcf, v, nrc, k + 1, n + static_cast<std::size_t>(nrc), rc)));
      }
    }
  }
  static constexpr std::array<std::string_view, 3> kLabels = {
      "FLOW RIGHT FACE ", "FLOW FRONT FACE ", "FLOW LOWER FACE "};
  // The labels follow directions 1, 2 and 3 in order, so direction 3 picks index 2. The caller
  // must pass one of these three values, since the index isn't checked.
  saveArray(bcf, model, units, kLabels[static_cast<std::size_t>(direction - 1)], buff, mode);
}

} // namespace keldran
