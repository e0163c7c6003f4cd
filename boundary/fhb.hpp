// Specified flows and heads: flows and heads at listed cells that vary with simulation time
// independently of the stress periods, interpolated linearly between the given times.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/package.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace keldran {

class Units;
class WorkArray;

// Most auxiliary variables of each cell kind.
inline constexpr std::int32_t kMaxFhbAux = 5;

// Flow cells get, every step, the time average of their piecewise-linear flow over the
// step; head cells are constant-head cells whose head is that of the step's end (the flow
// package's constant-head budget accounts for them). Auxiliary values are interpolated and
// kept for other packages.
struct FhbPackage {
  std::int32_t fhbTimeCount = 0;
  std::int32_t fhbFlowCount = 0;
  std::int32_t fhbHeadCount = 0;
  std::int32_t fhbSteadyOption = 0; // steady state: 0 the values at time 0, else interpolated
  std::int32_t cbcUnit = 0;         // > 0 save flows there, < 0 print them, 0 neither
  std::int32_t flowAuxCount = 0;
  std::int32_t headAuxCount = 0;
  // Slots 0-4 belong to the flow cells' auxiliary variables, 5-9 to the head cells'.
  std::array<std::string, 2 * kMaxFhbAux> auxNames{};
  std::array<float, 2 * kMaxFhbAux> auxWeights{}; // 1 the step's end, 0 its start

  std::int32_t locFhbTimes = 0;
  std::int32_t locFlowCells = 0;   // layer, row, column, auxiliary code per flow cell
  std::int32_t locFlowValues = 0;  // per flow cell: flow at each time, then each aux's
  std::int32_t locFlowCurrent = 0; // per flow cell: this step's flow, last budget's, aux
  std::int32_t locHeadCells = 0;   // layer, row, column, auxiliary code per head cell
  std::int32_t locHeadValues = 0;  // per head cell: head at each time, then each aux's
  std::int32_t locHeadAuxCurrent = 0;
};

// Reads the define record and the auxiliary names and weights and reserves the arrays.
// Without flow and head cells the package cancels itself (returned for the driver).
// Fewer than one time, negative counts, more than five auxiliary variables and a weight
// outside 0..1 stop the run.
RunChange fhbAllocate(FhbPackage& fhb, const FlowLayers& flow, const Model& model, WorkArray& X,
                      Units& units);

// Reads the times and the cells' values, each group after its control record (data unit,
// multiplier, print flag). Head cells become constant-head cells; one on a no-flow cell is
// reported and stays no-flow. A first time other than 0, decreasing times and a cell outside
// the grid stop the run; equal times are a sudden change.
void fhbReadPrepare(FhbPackage& fhb, const FlowLayers& flow, const Model& model, WorkArray& X,
                    Units& units);

// Start of a time step: each flow cell's average flow over the step, each head cell's head
// at the step's end (into headNew and headOld, whatever its IBOUND), and the auxiliary
// values at their weighted times. A zero-length interval adds nothing to an average, and a
// lookup at a repeated time takes the value after the change.
void fhbAdvance(const FhbPackage& fhb, const FlowLayers& flow, const Model& model, WorkArray& X);

// Subtracts each active flow cell's flow from its RHS.
void fhbFormulate(const FhbPackage& fhb, const Model& model, WorkArray& X);

// The " SPECIFIED FLOWS" budget entry and the cell-by-cell flows of the flow cells.
void fhbBudget(const FhbPackage& fhb, Model& model, WorkArray& X, Units& units);

// The value at time t of a piecewise-linear series given at `times` (at least one): linear
// between the neighbouring times, extrapolated from the first or last interval, the later
// value at a repeated time. Exposed for the tests.
float fhbLookup(std::span<const float> times, std::span<const float> values, float t);

} // namespace keldran
