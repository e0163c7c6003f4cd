// What the active flow package offers every other package: the steady-state flag, the layer
// types and the packed arrays of layer bottoms, tops and storage capacities.
#pragma once

#include "core/model.hpp"
#include "core/workarray.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace keldran {

// Room in the per-layer tables of the flow packages; a model with more layers is refused.
inline constexpr std::int32_t kMaxFlowLayers = 200;

// Filled by whichever flow package the name file names (in its allocate and readPrepare);
// every other package only reads it. Arrays that exist only for some layers are packed:
// layer k's slice of `layerBottom` is convIndex[k] (among the layers of type 1 or 3), its
// slice of `layerTop` and `secondaryStorage` is topIndex[k] (among the layers of type 2 or
// 3), both counted from 1 in layer order, 0 when the layer has none.
struct FlowLayers {
  std::int32_t steadyState = 0; // 0 transient, otherwise steady state
  std::int32_t cbcUnit = 0;     // the flow package's cell-by-cell unit (> 0 save, < 0 print)
  float dryHead = 1.0e30f;      // head given to a cell that goes dry
  std::array<std::int32_t, kMaxFlowLayers> LAYCON{};    // layer type 0..3
  std::array<std::int32_t, kMaxFlowLayers> convIndex{}; // slice among types 1 and 3; 0 none
  std::array<std::int32_t, kMaxFlowLayers> topIndex{};  // slice among types 2 and 3; 0 none
  std::int32_t convCount = 0;                           // layers of type 1 or 3
  std::int32_t topCount = 0;                            // layers of type 2 or 3

  // Storage capacities (coefficient times cell area), transient models only.
  std::int32_t locPrimaryStorage = 0;   // every layer
  std::int32_t locSecondaryStorage = 0; // layers of type 2 or 3
  std::int32_t locLayerBottom = 0;      // layers of type 1 or 3
  std::int32_t locLayerTop = 0;         // layers of type 2 or 3
};

// Counts layer type `type` of layer k (0-based) into the slice tables, as a flow package
// does while it reads its layer codes in layer order.
inline void countLayerType(FlowLayers& flow, std::int32_t k, std::int32_t type) {
  const auto ks = static_cast<std::size_t>(k);
  flow.LAYCON[ks] = type;
  flow.convIndex[ks] = (type == 1 || type == 3) ? ++flow.convCount : 0;
  flow.topIndex[ks] = (type == 2 || type == 3) ? ++flow.topCount : 0;
}

// The 0-based slice of layer k (0-based) in the bottom array, or -1 when it has none.
inline std::int64_t bottomSlice(const FlowLayers& flow, std::int32_t k) {
  return flow.convIndex[static_cast<std::size_t>(k)] - 1;
}
// The 0-based slice of layer k (0-based) in the top and secondary storage arrays, or -1.
inline std::int64_t topSlice(const FlowLayers& flow, std::int32_t k) {
  return flow.topIndex[static_cast<std::size_t>(k)] - 1;
}

// The flow layers' arrays in X; an array a model does not have (storage in steady state,
// bottoms without convertible layers) has no elements.
struct FlowLayerViews {
  RealView primaryStorage, secondaryStorage, layerBottom, layerTop;
};
FlowLayerViews flowLayerViews(const FlowLayers& flow, const Model& model, WorkArray& X);

// Layer slice `index0` (0-based) of a packed or full cell array.
inline std::span<float> slice(RealView v, std::int64_t layerCells, std::int64_t index0) {
  return v.subspan(static_cast<std::size_t>(layerCells * index0),
                   static_cast<std::size_t>(layerCells));
}

} // namespace keldran
