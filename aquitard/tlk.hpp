// Transient leakage: confining units whose own storage delays and spreads the leakage
// between the aquifers above and below them.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/package.hpp"

#include <array>
#include <cstdint>

namespace keldran {

class Units;
class WorkArray;

struct TlkPackage {
  std::int32_t numConfUnits = 0;
  std::int32_t tlkBudgetUnit = 0;  // > 0 save cell-by-cell flows there; < 0 announced only
  std::int32_t m1TermCount = 0;    // terms of the first history series, 2 to 5
  std::int32_t tlkSaveUnit = 0;    // > 0 write the restart record there after the last period
  std::int32_t tlkRestartUnit = 0; // > 0 read a restart record from there before the first step
  // The layer above each confining unit (1-based); the unit lies between it and the next.
  std::array<std::int32_t, kMaxFlowLayers> cuTopLayer{};
  float tlkTime = 0.0f;  // time since the start of the first of a chain of continued runs
  float prevDelt = 0.0f; // length of the previous time step

  std::int32_t locCuConductance = 0; // K x area / b, 0 where an input is not positive
  std::int32_t locCuTimeFactor = 0;  // K / (b^2 Ss), 0 where an input is not positive
  std::int32_t locLeakCoefB = 0;     // head coefficients of the step (flows after a saving budget)
  std::int32_t locLeakCoefA = 0;
  std::int32_t locLeakHistTop = 0; // history terms of the aquifers above and below
  std::int32_t locLeakHistBase = 0;
  std::int32_t locM1Coef = 0; // series coefficients and exponents
  std::int32_t locM2Coef = 0;
  std::int32_t locM1Exp = 0;
  std::int32_t locM2Exp = 0;
  std::int32_t locHistTopM1 = 0; // the history of every series term, in restart-record order
  std::int32_t locHistTopM2 = 0;
  std::int32_t locHistBaseM1 = 0;
  std::int32_t locHistBaseM2 = 0;
};

// In steady state prints the cancellation and returns it (the package takes no further
// part). Otherwise reads the counts, units and the layer above each unit (fixed columns
// whatever the model's free-format option; the record of layers is read even for no unit)
// and reserves the arrays. As many units as layers or more, a negative count, a layer above
// a unit outside 1 .. numLayers - 1 or two units under one layer stop the run with a message
// naming the unit.
RunChange tlkAllocate(TlkPackage& tlk, const FlowLayers& flow, const Model& model, WorkArray& X,
                      Units& units);
// Lists the units, reads their conductivity, thickness and specific storage (the last held
// in BUFF), starts the history at zero or reads it from the restart record, and sets the
// conductances, time factors and series coefficients. A restart record of the wrong length
// stops the run with a message naming the file and both lengths.
void tlkReadPrepare(TlkPackage& tlk, const Model& model, WorkArray& X, Units& units);
// Carries the history over to the new time step and sets the step's head coefficients and
// history terms from the heads at its start.
void tlkAdvance(TlkPackage& tlk, const FlowLayers& flow, const Model& model, WorkArray& X);
// Replaces the vertical conductance of each unit's cells by the step's coefficient and adds
// the rest of the leakage to the cell equations above and below.
void tlkFormulate(const TlkPackage& tlk, const FlowLayers& flow, const Model& model, WorkArray& X);
// The confining-bed storage and constant-head leakage entries and, when saving, three
// cell-by-cell records; zeroes the units' vertical conductances so that the flow package's
// budget, which follows, does not count the leakage again.
void tlkBudget(TlkPackage& tlk, const FlowLayers& flow, Model& model, WorkArray& X, Units& units);
// Writes the restart record after the last period when a save unit is given; a file that
// cannot take it stops the run with a message naming the file.
void tlkEnd(const TlkPackage& tlk, const Model& model, WorkArray& X, Units& units);

} // namespace keldran
