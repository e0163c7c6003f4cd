// Block-centred flow: conductances and storage of confined, unconfined and convertible layers.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace keldran {

class Units;
class WorkArray;

// Room in the per-layer code tables; a model with more layers is refused.
inline constexpr std::int32_t kMaxBcfLayers = kMaxFlowLayers;

// Head given to a cell that has been cut off because no water can reach it.
inline constexpr float kEliminatedHead = 888.88f;

// Marks, during one layer's pass, a cell that was wetted in that same pass.
inline constexpr std::int32_t kWettedThisPass = 30000;

// The package's own options and arrays. What other packages read (the steady-state flag,
// the layer types, bottoms, tops and storage capacities, the cell-by-cell unit) it keeps in
// the flow layers.
struct BcfPackage {
  float dryHead = 1.0e30f;        // head of a cell that goes dry
  std::int32_t wettingActive = 0; // 0: dry cells never re-wet
  float wettingFactor = 0.0f;
  std::int32_t wettingInterval = 1; // wetting is tried every wettingInterval-th iteration
  std::int32_t wetHeadMethod = 0;   // 0: from the neighbour's head, else from the threshold

  std::array<std::int32_t, kMaxBcfLayers> LAYAVG{}; // interblock code 0, 10, 20, 30

  std::int32_t locAnisotropy = 0;
  std::int32_t locHydCond = 0;
  std::int32_t locWETDRY = 0;
  std::int32_t locCondVertSaved = 0;
};

// Reads the options record (falling back to two integers when the full record does not
// convert), the layer codes, and reserves the package's arrays and the flow layers' ones.
// Invalid codes stop the run.
void bcfAllocate(BcfPackage& bcf, FlowLayers& flow, Model& model, WorkArray& X, Units& units);

// Reads the aquifer arrays and prepares them: vertical and constant horizontal conductances,
// storage capacities, and cuts off cells that no water can reach (IBOUND 0, head 888.88).
// A zero cell width stops the run.
void bcfReadPrepare(BcfPackage& bcf, const FlowLayers& flow, Model& model, WorkArray& X,
                    Units& units);

// Start of a time step: a dry cell that may re-wet starts its storage term from its bottom.
// Does nothing in steady state or without wetting.
void bcfAdvance(const BcfPackage& bcf, const FlowLayers& flow, const Model& model, WorkArray& X);

// Adds BCF's terms to the cell equations: conductances of convertible layers (with drying
// and wetting), storage terms, and the correction for partly saturated cells below others.
void bcfFormulate(const BcfPackage& bcf, const FlowLayers& flow, const Model& model, WorkArray& X,
                  Units& units, std::int32_t iterIndex);

// The budget terms (storage, constant head and face flows) are the flow layers' own, shared
// with the other flow package (core/flow_budget.hpp).

} // namespace keldran
