// The length of a stress period summed from its time steps: the time over which specified
// heads and reservoir stages move from their starting to their ending value.
#pragma once

#include "core/model.hpp"

#include <cstdint>

namespace keldran {

// The sum of the steps DELT, DELT x TSMULT, ... of a period of `numSteps` steps whose first
// step is `firstDELT`: numSteps x DELT when TSMULT is exactly 1, otherwise the geometric sum
// DELT (1 - TSMULT^numSteps) / (1 - TSMULT), the power taken by repeated multiplication.
// In 32-bit arithmetic it can differ from the period length in the last digit.
float periodSpanOf(float firstDELT, std::int32_t numSteps, float TSMULT);

} // namespace keldran
