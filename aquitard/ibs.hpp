// Interbed storage: elastic and inelastic storage of compressible interbeds, with compaction
// and land subsidence.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/package.hpp"

#include <array>
#include <cstdint>

namespace keldran {

class Units;
class WorkArray;

struct IbsPackage {
  std::int32_t ibsBudgetUnit = 0; // > 0 save cell-by-cell flows there
  std::int32_t ibsOutputFlag = 0; // > 0 a record of print and save flags every time step
  std::array<std::int32_t, kMaxFlowLayers> interbedFlag{};
  std::int32_t interbedLayerCount = 0;
  // 1-based numbers of the layers with interbeds, ascending; slice n of every array below.
  std::array<std::int32_t, kMaxFlowLayers> interbedLayers{};

  std::int32_t subsidenceFormat = 0; // print codes; negative prints in strips
  std::int32_t compactionFormat = 0;
  std::int32_t critHeadFormat = 0;
  std::int32_t subsidenceUnit = 0; // binary save units
  std::int32_t compactionUnit = 0;
  std::int32_t critHeadUnit = 0;
  // Print and save flags of the current time step.
  std::int32_t ISUBPR = 0, ICOMPR = 0, IHCPR = 0, ISUBSV = 0, ICOMSV = 0, IHCSV = 0;

  std::int32_t locCritHead = 0;      // preconsolidation head; only ever falls
  std::int32_t locElasticStor = 0;   // elastic storage factor x cell area
  std::int32_t locInelasticStor = 0; // virgin storage factor x cell area
  std::int32_t locCompaction = 0;    // accumulated from the starting compaction
};

// In steady state prints the cancellation and returns it (the package takes no further
// part). Otherwise reads the units and flags and the layer flags and reserves the four
// arrays; a model without an interbed layer reserves nothing. The package's records are read
// in fixed columns whatever the model's free-format option.
RunChange ibsAllocate(IbsPackage& ibs, const FlowLayers& flow, const Model& model, WorkArray& X,
                      Units& units);
// Reads the four arrays of every interbed layer, multiplies the storage factors by the cell
// areas, clips the critical heads to the starting heads (in every cell, whatever its
// status) and reads the output formats and units when they are asked for.
void ibsReadPrepare(IbsPackage& ibs, const Model& model, WorkArray& X, Units& units);
// Adds the interbed storage of every active interbed cell: elastic while the head stands at
// or above the critical head, virgin below it.
void ibsFormulate(const IbsPackage& ibs, const Model& model, WorkArray& X);
// The INTERBED STORAGE budget entry from the volume released in the step, the compaction it
// causes, the cell-by-cell flows, and then the fall of the critical heads to the heads.
void ibsBudget(const IbsPackage& ibs, Model& model, WorkArray& X, Units& units);
// Prints and saves subsidence, compaction and critical heads as the step's flags say; without
// a record of flags the subsidence is printed at the end of each stress period only.
void ibsOutput(IbsPackage& ibs, const Model& model, WorkArray& X, Units& units);

} // namespace keldran
