// Views of the arrays that the block-centred flow phases share (internal to flow/).
#pragma once

#include "core/workarray.hpp"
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
BcfViews bcfViews(const BcfPackage& bcf, const FlowLayers& flow, const Model& model, WorkArray& X);

} // namespace keldran
