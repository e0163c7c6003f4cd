// Wells: fixed pumping or injection rates at listed cells.
#pragma once

#include "boundary/boundary_list.hpp"
#include "core/model.hpp"

namespace keldran {

class Units;
class WorkArray;

// Value 4 of an entry is the rate (volume per time; positive adds water to the cell).
struct WelPackage {
  BoundaryList list; // MXWELL = list.maxEntries, NWELLS = list.count, `wellList` at list.locList
};

// The texts, entry layout and budget label of the well package.
extern const ListTexts kWelTexts;

// Reads the define record and reserves the well list.
void welAllocate(WelPackage& wel, Model& model, WorkArray& X, Units& units);
// Reads this period's wells, or keeps the last ones when the count is negative.
void welStressPeriod(WelPackage& wel, const Model& model, WorkArray& X, Units& units);
// Subtracts each rate from RHS of its cell; wells on fixed-head and inactive cells take no
// water, and wells on one cell add up.
void welFormulate(const WelPackage& wel, const Model& model, WorkArray& X);
// The WELLS budget entry (also for an empty list) and the wells' cell-by-cell flows.
void welBudget(const WelPackage& wel, Model& model, WorkArray& X, Units& units);

// The "WEL" term of the link file: every well of the current list with its rate.
void welLink(const WelPackage& wel, const Model& model, WorkArray& X, Units& units);

} // namespace keldran
