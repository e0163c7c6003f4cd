// Reservoirs: leakage between the aquifer and reservoirs whose stages move linearly over
// each stress period, through a bed under every flooded column.
#pragma once

#include "core/model.hpp"
#include "core/package.hpp"

#include <cstdint>

namespace keldran {

class Units;
class WorkArray;

// A column of a reservoir exchanges water only while the stage stands above its land
// surface; the water goes to one cell of the column, chosen as recharge chooses it.
struct ResPackage {
  std::int32_t reservoirCount = 0;
  std::int32_t cbcUnit = 0;            // > 0 leakage saved there
  std::int32_t reservoirOption = 0;    // 1 layer 1, 2 the layer in reservoirLayer, 3 highest active
  std::int32_t reservoirPrintFlag = 0; // > 0 stages, areas and volumes printed every step
  std::int32_t tablePoints = 0;        // stages in each printed stage-volume table

  std::int32_t locReservoirId = 0;    // reservoir of each column, 0 none
  std::int32_t locReservoirLayer = 0; // option 2 only
  std::int32_t locLandSurface = 0;
  std::int32_t locBedConductance = 0; // read as the bed's vertical conductivity
  std::int32_t locBedBottom = 0;      // read as the bed's thickness
  std::int32_t locReservoirStage = 0;
  std::int32_t locStageEnds = 0; // start and end stage of each reservoir in this period
};

// Reads the define record and reserves the arrays. Fewer than one reservoir and an option
// other than 1, 2 or 3 stop the run.
void resAllocate(ResPackage& res, Model& model, WorkArray& X, Units& units);

// First period: the reservoir columns (a column whose layer-1 cell is not active leaves every
// reservoir), the layer array, land surface and bed; bed conductances and bottoms; the
// stage-volume tables. Every period: the start and end stages; returns the period span,
// which the specified heads share.
// A reservoir without active columns, a bed thickness that is not positive and a layer
// outside the grid stop the run.
RunChange resStressPeriod(ResPackage& res, const Model& model, WorkArray& X, Units& units);

// Start of a time step: each stage at the step's end of the period's ramp; printed with
// the flooded area and volume when asked.
void resAdvance(const ResPackage& res, const Model& model, WorkArray& X, Units& units);

// Leakage of every flooded column into its connected active cell: through the head while it
// stands above the bed bottom, a fixed amount below it.
void resFormulate(const ResPackage& res, const Model& model, WorkArray& X);

// The " RESERV. LEAKAGE" budget entry and its cell-by-cell array.
void resBudget(const ResPackage& res, Model& model, WorkArray& X, Units& units);

} // namespace keldran
