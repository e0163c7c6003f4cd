// Drains: water leaves a cell while its head stands above the drain elevation.
#pragma once

#include "boundary/boundary_list.hpp"
#include "core/model.hpp"

namespace keldran {

class Units;
class WorkArray;

// Values 4-5 of an entry: drain elevation, drain conductance.
struct DrnPackage {
  BoundaryList list; // MXDRN = list.maxEntries, NDRAIN = list.count
};

extern const ListTexts kDrnTexts;

// Reads the define record and reserves the drain list.
void drnAllocate(DrnPackage& drn, Model& model, WorkArray& X, Units& units);
// Reads this period's drains, or keeps the last ones when the count is negative.
void drnStressPeriod(DrnPackage& drn, const Model& model, WorkArray& X, Units& units);
// A head above the elevation adds the drain's conductance term; at or below it, nothing.
void drnFormulate(const DrnPackage& drn, const Model& model, WorkArray& X);
// The DRAINS budget entry (rate in always 0) and the drains' cell-by-cell flows.
void drnBudget(const DrnPackage& drn, Model& model, WorkArray& X, Units& units);

// The "DRN" term of the link file: every drain of the current list with its (negative)
// flow, 0 while the head stands at or below the drain.
void drnLink(const DrnPackage& drn, const Model& model, WorkArray& X, Units& units);

} // namespace keldran
