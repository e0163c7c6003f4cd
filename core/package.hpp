// What a package's phase procedure changes in the run beyond its own record and its arrays:
// the procedure returns it, and the driver applies it before the next package is called.
#pragma once

#include "core/model.hpp"

#include <cstdint>
#include <optional>

namespace keldran {

// Empty for most procedures. A package that finds it has nothing to do in this run cancels
// itself; a solver sets the iteration limit of every time step; a package whose values ramp
// over the stress period sets the span they ramp over (specified heads and reservoir stages
// share it, so the later of two in a period sets it last).
struct [[nodiscard]] RunChange {
  bool cancelled = false;                     // the package takes no further part in the run
  std::optional<std::int32_t> iterationLimit; // MXITER from now on
  std::optional<float> periodSpan;            // the period's length summed from its steps

  static RunChange cancelling() {
    RunChange c;
    c.cancelled = true;
    return c;
  }
  static RunChange settingIterationLimit(std::int32_t limit) {
    RunChange c;
    c.iterationLimit = limit;
    return c;
  }
  static RunChange settingPeriodSpan(float span) {
    RunChange c;
    c.periodSpan = span;
    return c;
  }
};

// Applies what the procedure of the package in `slot` changed: a cancelled package's
// unit-table slot becomes 0, so no later phase calls it.
inline void applyRunChange(Model& model, Slot slot, const RunChange& change) {
  if (change.cancelled)
    model.unitTable[static_cast<std::size_t>(slot)] = 0;
  if (change.iterationLimit)
    model.MXITER = *change.iterationLimit;
  if (change.periodSpan)
    model.periodSpan = *change.periodSpan;
}

} // namespace keldran
