// Output control: what each time step prints and saves (heads, drawdowns, budget, cell-by-cell
// flows).
#pragma once

#include "core/model.hpp"

#include <cstdint>

namespace keldran {

class Units;
class WorkArray;

// The four output flags of a layer in IOFLG (1 = yes).
enum IoFlag : int { kPrintHead = 0, kPrintDrawdown = 1, kSaveHead = 2, kSaveDrawdown = 3 };

// IOFLG holds numLayers x 4 integers with the layer index fastest: all layers' print-head
// flags, then all print-drawdown flags, then the two save flags. `layer` is 0-based.
inline std::int64_t ioflgIndex(const Model& model, std::int32_t layer, IoFlag flag) {
  return static_cast<std::int64_t>(flag) * model.numLayers + layer;
}

// Reads the first records of the output-control file (slot "OC"), or sets the default when
// there is none, and echoes them. Called once at the end of the basic package's readPrepare.
// A line outside the word-form grammar is an input error (status 1).
void ocSetup(Model& model, WorkArray& X, Units& units);

// Decides this step's headDrawdownFlag, budgetFlag and ICBCFL and the per-layer IOFLG, reading
// the step's records when there is an output-control file. Called after the iteration loop.
// The budget is always printed on the last step of a period and on a step that did not
// converge. A numeric-form file that ends before this step's record is an input error naming
// the file and the step (status 1).
void ocPerStep(Model& model, WorkArray& X, Units& units);

} // namespace keldran
