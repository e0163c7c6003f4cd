// Time-variant specified heads: listed cells held at a head that moves linearly from a
// starting to an ending value over each stress period.
#pragma once

#include "core/model.hpp"
#include "core/package.hpp"

#include <cstdint>

namespace keldran {

class Units;
class WorkArray;

// The cells are constant-head cells, so the flow package's constant-head budget accounts for
// their flows; the package has no equation terms and no budget entry of its own.
struct ChdPackage {
  std::int32_t maxSpecifiedHeads = 0;  // most cells in any stress period (define record)
  std::int32_t specifiedHeadCount = 0; // cells in effect in this period; 0 before a list
  std::int32_t locChdList = 0;         // `chdList`: layer, row, column, starting and ending head
};

// Reads the maximum number of cells and reserves the list. A negative maximum stops the run.
void chdAllocate(ChdPackage& chd, Model& model, WorkArray& X, Units& units);

// Reads this period's cells (fixed columns whatever the FREE option says) and makes each
// active one a constant-head cell for the rest of the run; a listed no-flow cell stays
// no-flow. A negative count keeps the last list, which then ramps again from its starting to
// its ending head over the new period's length. A count above the maximum and a cell outside
// the grid stop the run. Returns the period span while a list is in effect.
RunChange chdStressPeriod(ChdPackage& chd, const Model& model, WorkArray& X, Units& units);

// Start of a time step: every listed cell, whatever its IBOUND, gets the head of the end of
// the step, start + (end - start) x periodTime / periodSpan, in headNew and headOld.
void chdAdvance(const ChdPackage& chd, const Model& model, WorkArray& X);

} // namespace keldran
