// Rivers: leakage through a riverbed between a river stage and the aquifer, limited once
// the head falls below the riverbed bottom.
#pragma once

#include "boundary/boundary_list.hpp"
#include "core/model.hpp"

namespace keldran {

class Units;
class WorkArray;

// Values 4-6 of an entry: river stage, riverbed conductance, riverbed bottom elevation.
struct RivPackage {
  BoundaryList list; // MXRIVR = list.maxEntries, NRIVER = list.count
};

extern const ListTexts kRivTexts;

// Reads the define record and reserves the river list.
void rivAllocate(RivPackage& riv, Model& model, WorkArray& X, Units& units);
// Reads this period's reaches, or keeps the last ones when the count is negative.
void rivStressPeriod(RivPackage& riv, const Model& model, WorkArray& X, Units& units);
// Head above the bottom: a head-dependent term (hcof and RHS); at or below it: the fixed
// leakage cond x (stage - bottom) on RHS only.
void rivFormulate(const RivPackage& riv, const Model& model, WorkArray& X);
// The RIVER LEAKAGE budget entry and the reaches' cell-by-cell flows.
void rivBudget(const RivPackage& riv, Model& model, WorkArray& X, Units& units);

// The "RIV" term of the link file: every reach of the current list with its leakage into
// the aquifer, fixed at cond x (stage - bottom) once the head is at or below the bottom.
void rivLink(const RivPackage& riv, const Model& model, WorkArray& X, Units& units);

} // namespace keldran
