// Direct solution of the cell equations: the variable-head cells in alternating-diagonal
// order, the upper part eliminated at once and the reduced lower part factored as a
// symmetric band matrix; without iteration, or iterating inside one call or across calls.
#pragma once

#include "core/cell_equations.hpp"
#include "core/model.hpp"
#include "core/package.hpp"

#include <cstdint>
#include <span>

namespace keldran {

class Units;
class WorkArray;

struct De4Package {
  // Input values kept for the run.
  std::int32_t iterMax = 1;   // most iterations, external or internal; at least 1
  std::int32_t MXUP = 0;      // equations reserved for the upper part
  std::int32_t MXLOW = 0;     // equations reserved for the lower part
  std::int32_t MXBW = 0;      // reserved band width of the lower part plus 1
  std::int32_t IFREQ = 0;     // 1 eliminate when the matrix changes, 2 also every period, 3 always
  std::int32_t printMode = 0; // 0 full, 1 iteration counts only, 2 nothing
  float accelParam = 1.0f;    // multiplier of every head correction
  float headClose = 0.0f;
  std::int32_t printInterval = 999; // head-change table every this many time steps

  // Derived at allocate and readPrepare.
  std::int32_t d4Direction = 1;   // 1..6: which grid dimensions run outer, middle, derived
  std::int32_t upperRowWidth = 7; // 5 when a grid dimension is 1
  std::int32_t innerIterMax = 1;  // iterations within one call

  std::int32_t locUpperCoef = 0;
  std::int32_t locUpperIndex = 0;
  std::int32_t locLowerBand = 0;
  std::int32_t locEqNumber = 0;
  std::int32_t locD4Rhs = 0;
  std::int32_t locHeadChangeCellLog = 0;
  std::int32_t locHeadChangeLog = 0;

  // State between calls: the structure of the last elimination and of the last printed one.
  std::int32_t upperEqCount = 0;
  std::int32_t lowerEqCount = 0;
  std::int32_t bandWidth1 = 0;
  std::int32_t printedUpper = -1;
  std::int32_t printedLower = -1;
  std::int32_t printedBand = -1;
  float lastDelt = 0.0f;
  bool reuseFactor = false;
  std::int64_t eliminations = 0; // factorizations so far in the run
};

// The arrays of one solver call: the cell equations and the package's own arrays.
struct De4Arrays {
  CellEquations eq;
  std::span<float> upperCoef;         // MXUP rows of upperRowWidth: diagonal, then couplings
  std::span<std::int32_t> upperIndex; // MXUP rows: entry count, then neighbour equations
  std::span<float> lowerBand;         // MXLOW rows of MXBW: the reduced matrix's upper band
  std::span<std::int32_t> eqNumber;   // one per cell, 0 for cells without an equation
  std::span<float> d4Rhs;             // residual, then the head correction
  std::span<float> headChangeLog;
  std::span<std::int32_t> headChangeCellLog; // layer, row, column (1-based), three per entry
};

// The ordering code for a grid: the smallest dimension runs outermost (layers when they tie).
std::int32_t de4Direction(std::int32_t numLayers, std::int32_t numRows, std::int32_t numCols);

// The band width plus 1 that the ordering `direction` needs at most on a full grid.
std::int32_t de4DefaultBand(std::int32_t direction, std::int32_t numLayers, std::int32_t numRows,
                            std::int32_t numCols);

// Numbers the variable-head cells in alternating-diagonal order: the planes of odd index sum
// (layer + row + column, 1-based) first, the even ones after; sets upperEqCount and
// lowerEqCount.
void de4NumberCells(De4Package& de4, const De4Arrays& a);

// How one iteration ended. A zero pivot belongs to a cell that exchanges no water with
// anything (no conductance, no storage, no head-dependent term): its head is undefined.
enum class De4Outcome { Solved, TooManyEquations, BandTooWide, ZeroPivot };

struct De4IterationResult {
  De4Outcome outcome = De4Outcome::Solved;
  float change = 0.0f;          // signed largest head change
  std::int64_t changeCell = -1; // flat index of that cell; -1 when no cell has an equation
  std::int64_t pivotCell = -1;  // with ZeroPivot: the flat index of the cell
};

// The layer, row and column (1-based) of a flat cell index; 0, 0, 0 for -1.
struct De4CellPlace {
  std::int32_t layer = 0, row = 0, column = 0;
};
De4CellPlace de4CellPlace(const CellEquations& eq, std::int64_t cell);

// One iteration: with `eliminate`, numbers the cells, assembles and factors the matrix; then
// forms the residual of the current heads, solves for the correction and adds it (times
// accelParam) to the heads. Reserved sizes that are too small end it before any head
// changes (the counts needed are in the package). A model with no variable-head cell, or
// with equations only in the upper part, is solved all the same.
De4IterationResult de4Iterate(De4Package& de4, const De4Arrays& a, bool eliminate);

// Reads record 1 (always free form), chooses the ordering, applies the defaults of the
// reserved sizes and reserves the arrays.
void de4Allocate(De4Package& de4, Model& model, WorkArray& X, Units& units);

// Reads record 2 (free form), applies the defaults, sets the iterations per call and prints
// the parameters; returns the run's MXITER (1, or the external iterations with IFREQ 3). An
// IFREQ outside 1..3 stops the run.
RunChange de4ReadPrepare(De4Package& de4, const Model& model, WorkArray& X, Units& units);

// Record 1's defaults for a grid: iterMax at least 1, the ordering, the reserved sizes
// that were given as less than 1, and the width of an upper row (5 when the outer dimension
// of the ordering is 1).
void de4ApplySizeDefaults(De4Package& de4, std::int32_t numLayers, std::int32_t numRows,
                          std::int32_t numCols);

// The number of 32-bit cells of X that allocate reserves for the sizes in `de4`.
std::int64_t de4CellsNeeded(const De4Package& de4, std::int32_t numCells);

// True when the stored numbering gives an equation to exactly the variable-head cells.
bool de4NumberingCurrent(const De4Arrays& a);

// One solver call: eliminates as IFREQ asks (and whenever the variable-head cells are no
// longer those of the stored numbering), iterates, sets model.converged and prints the
// structure, the iteration counts and the head-change table. Too small reserved sizes stop
// the run with the sizes needed.
void de4Solve(De4Package& de4, Model& model, WorkArray& X, Units& units);

} // namespace keldran
