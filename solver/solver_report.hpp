// Reports that the iterative solvers share: the table of the largest head change per iteration.
#pragma once

#include <cstdint>
#include <span>

namespace keldran {

class Units;

// Prints the largest head change of iterations 1..iterCount with the layer, row and column of
// each, five iterations to a line pair. `changes` holds one signed change per iteration and
// `cells` three 1-based numbers (layer, row, column) per iteration.
void printHeadChangeTable(Units& units, int listUnit, std::span<const float> changes,
                          std::span<const std::int32_t> cells, std::int32_t iterCount);

// Writes the console line of one iteration: its number, the signed largest head change and
// the layer, row and column where it occurred.
void printIterationLine(Units& units, std::int32_t iterIndex, float change, std::int32_t layer,
                        std::int32_t row, std::int32_t column);

// Prints the end-of-step summary of an iterative solver: a blank line in the first time
// step, the iteration count, and the head-change table when the step did not converge, is
// the last of its period, or falls on the print interval.
void printSolverStepReport(Units& units, int listUnit, std::span<const float> changes,
                           std::span<const std::int32_t> cells, std::int32_t iterCount,
                           std::int32_t converged, std::int32_t stepIndex, std::int32_t periodIndex,
                           std::int32_t numSteps, std::int32_t printInterval);

} // namespace keldran
