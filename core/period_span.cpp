// The length of a stress period summed from its time steps.
#include "core/period_span.hpp"

namespace keldran {

float periodSpanOf(float firstDELT, std::int32_t numSteps, float TSMULT) {
  if (TSMULT == 1.0f)
    return static_cast<float>(numSteps) * firstDELT;
  float power = 1.0f;
  for (std::int32_t s = 0; s < numSteps; ++s)
    power *= TSMULT;
  return firstDELT * (1.0f - power) / (1.0f - TSMULT);
}

} // namespace keldran
