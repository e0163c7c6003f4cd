// Horizontal conductances between neighbouring cells of one layer, by the four averaging rules.
#pragma once

#include <cstdint>
#include <span>

namespace keldran {

// The interblock transmissivity codes as they are kept per layer.
inline constexpr std::int32_t kAverageHarmonic = 0;
inline constexpr std::int32_t kAverageArithmetic = 10;
inline constexpr std::int32_t kAverageLogarithmic = 20;
inline constexpr std::int32_t kAverageUnconfined = 30;

// The logarithmic mean of two positive values; for a ratio within 0.995..1.005 the
// arithmetic mean, which the logarithmic formula approaches but cannot compute there.
float logarithmicMean(float t1, float t2);

// Turns the per-cell values of one layer held in `colSlice` (transmissivity, or hydraulic
// conductivity under the unconfined rule) into the conductances toward the next column
// (`rowSlice`) and the next row (`colSlice`, overwritten in place). Under the unconfined rule
// `thickSlice` holds the saturated thickness of every cell; other rules ignore it. A cell of
// zero value gets 0 toward the next column (also in the last column); the last column's
// condRow and the last row's condCol of a non-zero cell are left as they were. Any rule code
// other than 0, 10 and 30 averages logarithmically.
void horizontalConductance(std::int32_t rule, float anisotropy, std::span<const float> DELR,
                           std::span<const float> DELC, std::span<float> rowSlice,
                           std::span<float> colSlice, std::span<const float> thickSlice,
                           std::int32_t numRows, std::int32_t numCols);

} // namespace keldran
