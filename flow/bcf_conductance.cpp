// Horizontal conductances between neighbouring cells of one layer, by the four averaging rules.
#include "flow/bcf_conductance.hpp"

#include <cmath>

namespace keldran {

float logarithmicMean(float t1, float t2) {
  const float ratio = (1.0f / t1) * t2;
  if (ratio > 1.005f || ratio < 0.995f)
    return (t2 - t1) / std::log(ratio);
  return (t1 + t2) * 0.5f;
}

namespace {

// The conductance of one face from the values of the two cells it joins. `across` is the
// width of the face, `near` and `far` the cell lengths along the flow, `scale` the anisotropy
// (1 along rows). Zero t1 never reaches here.
float faceConductance(std::int32_t rule, float scale, float t1, float t2, float across, float near,
                      float far, float b1, float b2) {
  switch (rule) {
  case kAverageHarmonic:
    // A zero t2 gives 0 through the numerator; the denominator keeps t1 * far > 0.
    return 2.0f * scale * t1 * t2 * across / (t1 * far + t2 * near);
  case kAverageArithmetic:
    if (t2 == 0.0f)
      return 0.0f;
    return scale * (t1 + t2) * across / (near + far);
  case kAverageUnconfined:
    if (t2 == 0.0f)
      return 0.0f;
    return scale * logarithmicMean(t1, t2) * across * (b1 + b2) / (near + far);
  default:
    if (t2 == 0.0f)
      return 0.0f;
    return 2.0f * scale * logarithmicMean(t1, t2) * across / (near + far);
  }
}

} // namespace

void horizontalConductance(std::int32_t rule, float anisotropy, std::span<const float> DELR,
                           std::span<const float> DELC, std::span<float> rowSlice,
                           std::span<float> colSlice, std::span<const float> thickSlice,
                           std::int32_t numRows, std::int32_t numCols) {
  const bool unconfined = rule == kAverageUnconfined;
  for (std::int32_t i = 0; i < numRows; ++i) {
    for (std::int32_t j = 0; j < numCols; ++j) {
      const auto n = static_cast<std::size_t>(i * numCols + j);
      const float t1 = colSlice[n];
      if (t1 == 0.0f) {
        rowSlice[n] = 0.0f;
        continue;
      }
      const float b1 = unconfined ? thickSlice[n] : 0.0f;
      // Later cells still hold their values: this cell is the first to be overwritten.
      if (j < numCols - 1) {
        const std::size_t m = n + 1;
        rowSlice[n] = faceConductance(
            rule, 1.0f, t1, colSlice[m], DELC[static_cast<std::size_t>(i)],
            DELR[static_cast<std::size_t>(j)], DELR[static_cast<std::size_t>(j + 1)], b1,
            unconfined ? thickSlice[m] : 0.0f);
      }
      if (i < numRows - 1) {
        const std::size_t m = n + static_cast<std::size_t>(numCols);
        colSlice[n] = faceConductance(
            rule, anisotropy, t1, colSlice[m], DELR[static_cast<std::size_t>(j)],
            DELC[static_cast<std::size_t>(i)], DELC[static_cast<std::size_t>(i + 1)], b1,
            unconfined ? thickSlice[m] : 0.0f);
      }
    }
  }
}

} // namespace keldran
