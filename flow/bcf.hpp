// Block-centred flow: conductances and storage of confined, unconfined and convertible layers.
#pragma once

#include "driver/model.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace keldran {

class Units;
class WorkArray;

// Room in the per-layer code tables; a model with more layers is refused.
inline constexpr std::int32_t kMaxBcfLayers = 200;

// Head given to a cell that has been cut off because no water can reach it.
inline constexpr float kEliminatedHead = 888.88f;

// Marks, during one layer's pass, a cell that was wetted in that same pass.
inline constexpr std::int32_t kWettedThisPass = 30000;

struct BcfPackage {
  std::int32_t steadyState = 0;   // 0 transient, otherwise steady state
  std::int32_t cbcUnit = 0;       // > 0 save flows there, < 0 print constant-head flows
  float dryHead = 1.0e30f;        // head of a cell that goes dry
  std::int32_t wettingActive = 0; // 0: dry cells never re-wet
  float wettingFactor = 0.0f;
  std::int32_t wettingInterval = 1; // wetting is tried every wettingInterval-th iteration
  std::int32_t wetHeadMethod = 0;   // 0: from the neighbour's head, else from the threshold

  std::array<std::int32_t, kMaxBcfLayers> LAYCON{};    // layer type 0..3
  std::array<std::int32_t, kMaxBcfLayers> LAYAVG{};    // interblock code 0, 10, 20, 30
  std::array<std::int32_t, kMaxBcfLayers> convIndex{}; // 1-based slice among types 1, 3; 0 none
  std::array<std::int32_t, kMaxBcfLayers> topIndex{};  // 1-based slice among types 2, 3; 0 none
  std::int32_t convCount = 0;                          // layers of type 1 or 3
  std::int32_t topCount = 0;                           // layers of type 2 or 3

  std::int32_t locPrimaryStorage = 0;
  std::int32_t locSecondaryStorage = 0;
  std::int32_t locAnisotropy = 0;
  std::int32_t locLayerBottom = 0;
  std::int32_t locHydCond = 0;
  std::int32_t locLayerTop = 0;
  std::int32_t locWETDRY = 0;
  std::int32_t locCondVertSaved = 0;
};

// Reads the options record (falling back to two integers when the full record does not
// convert), the layer codes, and reserves the package's arrays. Invalid codes stop the run.
void bcfAllocate(BcfPackage& bcf, Model& model, WorkArray& X, Units& units);

// Reads the aquifer arrays and prepares them: vertical and constant horizontal conductances,
// storage capacities, and cuts off cells that no water can reach (IBOUND 0, head 888.88).
// A zero cell width stops the run.
void bcfReadPrepare(BcfPackage& bcf, Model& model, WorkArray& X, Units& units);

// Start of a time step: a dry cell that may re-wet starts its storage term from its bottom.
// Does nothing in steady state or without wetting.
void bcfAdvance(const BcfPackage& bcf, const Model& model, WorkArray& X);

// Adds BCF's terms to the cell equations: conductances of convertible layers (with drying
// and wetting), storage terms, and the correction for partly saturated cells below others.
void bcfFormulate(const BcfPackage& bcf, const Model& model, WorkArray& X, Units& units,
                  std::int32_t iterIndex);

// Budget term of water released from or taken into storage; nothing in steady state.
void bcfBudgetStorage(const BcfPackage& bcf, Model& model, WorkArray& X, Units& units);

// Budget term of the flow between constant-head cells and the rest of the model; an entry of
// zeros when there is no constant-head cell.
void bcfBudgetConstantHead(const BcfPackage& bcf, Model& model, WorkArray& X, Units& units);

// Saves the flow across the right (1), front (2) or lower (3) faces of every cell when
// cell-by-cell flows are saved in this step; otherwise does nothing.
void bcfBudgetFlowFace(const BcfPackage& bcf, Model& model, WorkArray& X, Units& units,
                       std::int32_t direction);

} // namespace keldran
