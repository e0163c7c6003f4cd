// Recharge: an areal flux applied to one cell of every vertical column.
#pragma once

#include "core/model.hpp"

#include <cstdint>

namespace keldran {

class Units;
class WorkArray;

struct RchPackage {
  std::int32_t rechargeOption = 0; // 1 top layer, 2 the layer in IRCH, 3 the highest active cell
  std::int32_t cbcUnit = 0;        // > 0 save flows there; recharge flows are never printed
  std::int32_t locRECH = 0;        // volumetric rate per column (flux x cell area)
  std::int32_t locIRCH = 0;        // layer per column; options 2 and 3 only
  bool rechRead = false;           // RECH and IRCH hold values once they have been read
  bool irchRead = false;
};

// Reads the option and the cell-by-cell unit and reserves RECH (and IRCH for options 2 and
// 3). An option other than 1, 2 or 3 stops the run.
void rchAllocate(RchPackage& rch, Model& model, WorkArray& X, Units& units);
// Reads or keeps RECH (a new array is multiplied by the cell areas, a kept one is not) and,
// for option 2, IRCH, whose layers must lie in the grid.
void rchStressPeriod(RchPackage& rch, const Model& model, WorkArray& X, Units& units);
// Subtracts each column's rate from RHS of its receiving cell; hcof is not touched.
void rchFormulate(const RchPackage& rch, const Model& model, WorkArray& X);
// The RECHARGE budget entry and the cell-by-cell flows; option 3 records in IRCH the layer
// that received recharge (1 where none did).
void rchBudget(const RchPackage& rch, Model& model, WorkArray& X, Units& units);

// The "RCH" term of the link file: the layer that takes each column's recharge (option 1:
// 1; option 2: IRCH; option 3: the uppermost cell that is not inactive, 0 when there is none
// or it has a fixed head) and the rate it takes, 0 where no cell with an equation takes it.
// Uses BUFF as scratch.
void rchLink(const RchPackage& rch, const Model& model, WorkArray& X, Units& units);

} // namespace keldran
