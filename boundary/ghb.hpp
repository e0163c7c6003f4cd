// General-head boundaries: flow proportional to the difference between a boundary head and
// the cell head, in either direction.
#pragma once

#include "boundary/boundary_list.hpp"
#include "core/model.hpp"

namespace keldran {

class Units;
class WorkArray;

// Values 4-5 of an entry: boundary head, boundary conductance.
struct GhbPackage {
  BoundaryList list; // MXBND = list.maxEntries, NBOUND = list.count
};

extern const ListTexts kGhbTexts;

// Reads the define record and reserves the boundary list.
void ghbAllocate(GhbPackage& ghb, Model& model, WorkArray& X, Units& units);
// Reads this period's boundaries, or keeps the last ones when the count is negative.
void ghbStressPeriod(GhbPackage& ghb, const Model& model, WorkArray& X, Units& units);
// Adds cond x (boundary head - cell head) to every listed active cell's equation.
void ghbFormulate(const GhbPackage& ghb, const Model& model, WorkArray& X);
// The HEAD DEP BOUNDS budget entry and the boundaries' cell-by-cell flows.
void ghbBudget(const GhbPackage& ghb, Model& model, WorkArray& X, Units& units);

// The "GHB" term of the link file: every boundary of the current list with its flow.
void ghbLink(const GhbPackage& ghb, const Model& model, WorkArray& X, Units& units);

} // namespace keldran
