// Reports that the iterative solvers share: the table of the largest head change per iteration.
#include "solver/solver_report.hpp"

#include "util/format.hpp"
#include "util/units.hpp"

#include <algorithm>

namespace keldran {

// Formats the iteration history of the SIP and SOR solvers for the listing and the console. The
// solvers call printIterationLine after each iteration and printSolverStepReport once the step's
// iterations end, and the latter decides whether the full table is added. The history arrays
// belong to the caller and are only read here.
void printHeadChangeTable(Units& units, int listUnit, std::span<const float> changes,
                          std::span<const std::int32_t> cells, std::int32_t iterCount) {
  writeRecord(
      units, listUnit,
      "(1X/1X,'MAXIMUM HEAD CHANGE FOR EACH ITERATION:'/1X/1X,5('   HEAD CHANGE',)/1X,5(' LAYER,ROW,COL',)/1X,70('-',))");
  for (std::int32_t first = 0; first < iterCount; first += 5) {
    // The last group may be short: 12 iterations print as 5, 5 and 2.
    const std::int32_t count = std::min<std::int32_t>(5, iterCount - first);
    const auto f = static_cast<std::size_t>(first);
    const auto c = static_cast<std::size_t>(count);
    writeRecord(units, listUnit, "(1X,5G14.4)", changes.subspan(f, c));
    // Cell entries advance three times as fast as changes: the group starting at iteration 6 has
    // first = 5 and reads cells from element 15.
    writeRecord(units, listUnit, "(1X,5(:,' (',I3,',',I3,',',I3,')',))",
                cells.subspan(3 * f, 3 * c));
  }
  writeRecord(units, listUnit, "(1X)");
}

void printIterationLine(Units& units, std::int32_t iterIndex, float change, std::int32_t layer,
                        std::int32_t row, std::int32_t column) {
  writeRecord(units, kConsoleUnit, "(1X,'Iteration',I5,':  Max Dh =',G15.7,' [K,I,J]',3I5)",
              iterIndex, change, layer, row, column);
}

void printSolverStepReport(Units& units, int listUnit, std::span<const float> changes,
                           std::span<const std::int32_t> cells, std::int32_t iterCount,
                           std::int32_t converged, std::int32_t stepIndex, std::int32_t periodIndex,
                           std::int32_t numSteps, std::int32_t printInterval) {
  if (stepIndex == 1)
    writeRecord(units, listUnit, "(1X)");
  writeRecord(units, listUnit, "(1X,I5,' ITERATIONS FOR TIME STEP',I4,' IN STRESS PERIOD',I3)",
              iterCount, stepIndex, periodIndex);
  // The first test also keeps the remainder from dividing by 0. An interval of 10 selects steps
  // 10, 20 and so on.
  const bool onInterval = printInterval > 0 && stepIndex % printInterval == 0;
  if (converged == 0 || stepIndex == numSteps || onInterval)
    printHeadChangeTable(units, listUnit, changes, cells, iterCount);
}

} // namespace keldran
