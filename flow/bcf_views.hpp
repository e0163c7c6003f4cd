// Views of the arrays that the block-centred flow phases share (internal to flow/).
#pragma once

#include "driver/workarray.hpp"
#include "flow/bcf.hpp"

#include <cstdint>
#include <span>

namespace keldran {

struct BcfViews {
  RealView condRow, condCol, condVert, DELR, DELC;
  IntView ibound;
  DoubleView headNew;
  RealView primaryStorage, secondaryStorage, anisotropy, layerBottom, hydCond, layerTop, WETDRY,
      condVertSaved;
};

// The views of the basic and BCF arrays; arrays a model does not use have no elements.
BcfViews bcfViews(const BcfPackage& bcf, const Model& model, WorkArray& X);

// Layer slice `index0` (0-based) of a packed cell array.
inline std::span<float> slice(RealView v, std::int64_t layerCells, std::int32_t index0) {
  return v.subspan(static_cast<std::size_t>(layerCells * index0),
                   static_cast<std::size_t>(layerCells));
}

} // namespace keldran
