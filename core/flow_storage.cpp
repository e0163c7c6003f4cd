// The storage terms that a flow package adds to the cell equations in every iteration.
#include "core/flow_storage.hpp"

namespace keldran {

void addFlowStorageTerms(const FlowLayers& flow, const Model& model, WorkArray& X) {
  const std::int64_t n = model.numCells;
  const FlowLayerViews layers = flowLayerViews(flow, model, X);
  const IntView ibound = X.intView(model.locIBOUND, n);
  const DoubleView headNew = X.doubleView(model.locHeadNew, n);
  RealView hcof = X.realView(model.locHcof, n);
  RealView rhs = X.realView(model.locRHS, n);
  const RealView headOld = X.realView(model.locHeadOld, n);
  const float f = 1.0f / model.DELT;
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const double* hnew = headNew.alignedData();
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    const std::int64_t ku = topSlice(flow, k);
    const std::int64_t base = k * nrc;
    if (ku < 0) {
      // Confined storage: the release is proportional to the head change.
      for (std::int64_t rc = 0; rc < nrc; ++rc) {
        const auto c = static_cast<std::size_t>(base + rc);
        if (ibound[c] <= 0)
          continue;
        const float cS = layers.primaryStorage[c] * f;
        hcof[c] = hcof[c] - cS;
        rhs[c] = rhs[c] - cS * headOld[c];
      }
      continue;
    }
    // Convertible storage: the confined coefficient above the top, the specific yield
    // below it, for the old and the new head each.
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto c = static_cast<std::size_t>(base + rc);
      if (ibound[c] <= 0)
        continue;
      const auto u = static_cast<std::size_t>(ku * nrc + rc);
      const float cPrim = layers.primaryStorage[c] * f;
      const float cSec = layers.secondaryStorage[u] * f;
      const float top = layers.layerTop[u];
      const float cOld = headOld[c] > top ? cPrim : cSec;
      const double h = hnew ? hnew[c] : headNew.get(c);
      const float cNew = h > static_cast<double>(top) ? cPrim : cSec;
      rhs[c] = rhs[c] - cOld * (headOld[c] - top) - cNew * top;
      hcof[c] = hcof[c] - cNew;
    }
  }
}

} // namespace keldran
