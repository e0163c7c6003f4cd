// Horizontal flow barriers: thin low-permeability walls on the faces between neighbouring
// cells, which lower the flow package's horizontal conductances.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"

#include <array>
#include <cstdint>

namespace keldran {

class Units;
class WorkArray;

// Barriers add no equation terms: each one combines a face's conductance in series with its
// own. Confined layers (types 0 and 2) are changed once, after the flow package has
// computed their constant conductances; convertible layers (types 1 and 3) in every
// iteration, because the flow package recomputes theirs from the heads.
struct HfbPackage {
  std::int32_t barrierCount = 0; // barriers reserved (define record)
  // Barriers of each layer as read; the list holds them layer by layer in this order.
  std::array<std::int32_t, kMaxFlowLayers> layerBarrierCount{};
  std::int32_t locBarrierList = 0; // `barrierList`: row 1, column 1, row 2, column 2, hydChr
};

// Reads the number of barriers and reserves the list. A negative number stops the run.
void hfbAllocate(HfbPackage& hfb, Model& model, WorkArray& X, Units& units);

// Reads the barriers layer by layer (fixed columns), stores each with its smaller row and
// column first, and lowers the conductances of the confined layers. A cell outside the grid,
// a negative characteristic and more barriers than reserved stop the run at once; barriers between
// cells that are not neighbours are all reported, then the run stops.
void hfbReadPrepare(HfbPackage& hfb, const FlowLayers& flow, const Model& model, WorkArray& X,
                    Units& units);

// Every iteration, right after the flow package's formulate: lowers the conductances of the
// convertible layers' barrier faces with the mean saturated thickness of the two cells. A
// face whose mean saturated thickness is not positive carries no flow in that iteration.
void hfbFormulate(const HfbPackage& hfb, const FlowLayers& flow, const Model& model, WorkArray& X);

} // namespace keldran
