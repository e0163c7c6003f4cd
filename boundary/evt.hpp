// Evapotranspiration: water taken from one cell of every vertical column at a rate that
// falls linearly from its maximum at the ET surface to zero one extinction depth below.
#pragma once

#include "core/model.hpp"

#include <cstdint>

namespace keldran {

class Units;
class WorkArray;

struct EvtPackage {
  std::int32_t etOption = 0; // 1 from layer 1, 2 from the layer in IEVT
  std::int32_t cbcUnit = 0;  // > 0 save flows there; ET flows are never printed
  std::int32_t locEVTR = 0;  // maximum volumetric rate per column (rate x cell area)
  std::int32_t locEXDP = 0;  // extinction depth
  std::int32_t locSURF = 0;  // elevation of the ET surface
  std::int32_t locIEVT = 0;  // layer per column; option 2 only
  bool surfRead = false;     // each array holds values once it has been read
  bool evtrRead = false;
  bool exdpRead = false;
  bool ievtRead = false;
};

// Reads the option and the cell-by-cell unit and reserves EVTR, EXDP, SURF (and IEVT for
// option 2). An option other than 1 or 2 stops the run.
void evtAllocate(EvtPackage& evt, Model& model, WorkArray& X, Units& units);
// Reads or keeps SURF, EVTR (a new one is multiplied by the cell areas), EXDP and, for
// option 2, IEVT, whose layers must lie in the grid.
void evtStressPeriod(EvtPackage& evt, const Model& model, WorkArray& X, Units& units);
// The full rate at or above the surface (RHS only), the linear part implicitly (hcof and
// RHS) within one extinction depth below, nothing deeper.
void evtFormulate(const EvtPackage& evt, const Model& model, WorkArray& X);
// The ET budget entry (rate in always 0) and the cell-by-cell flows.
void evtBudget(const EvtPackage& evt, Model& model, WorkArray& X, Units& units);

// The "EVT" term of the link file: the layer record (option 1: 1; option 2: IEVT) and each
// column's (negative) rate, 0 where its cell has no equation. Uses BUFF as scratch.
void evtLink(const EvtPackage& evt, const Model& model, WorkArray& X, Units& units);

} // namespace keldran
