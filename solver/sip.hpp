// The strongly implicit procedure: an approximate factorization of the seven-point equations,
// re-applied with a cycle of iteration parameters and alternating sweep directions.
#pragma once

#include "core/cell_equations.hpp"
#include "core/model.hpp"
#include "core/package.hpp"

#include <cstdint>
#include <span>

namespace keldran {

class Units;
class WorkArray;

struct SipPackage {
  std::int32_t MXITER = 0;         // most iterations per time step; sizes the history
  std::int32_t paramCount = 0;     // iteration parameters in the cycle
  float accelParam = 1.0f;         // acceleration parameter; 0 read means 1
  float headClose = 0.0f;          // closure criterion on the largest head change
  std::int32_t paramFromModel = 0; // nonzero: compute the seed at the first solve
  float WSEED = 0.0f;
  std::int32_t printInterval = 999; // time steps between head-change tables

  std::int32_t locFactorCol = 0;
  std::int32_t locFactorRow = 0;
  std::int32_t locFactorLay = 0;
  std::int32_t locSweepVec = 0;
  std::int32_t locHeadChangeLog = 0;
  std::int32_t locHeadChangeCellLog = 0;
  std::int32_t locIterParams = 0;
};

// Reads the iteration limit (returned as the run's MXITER) and the parameter count, and
// reserves the arrays. A parameter count below 1 or a negative iteration limit stops the run.
RunChange sipAllocate(SipPackage& sip, const Model& model, WorkArray& X, Units& units);

// Reads the acceleration parameter, closure criterion, parameter source, seed and print
// interval; computes the parameters from the seed read unless they come from the model.
void sipReadPrepare(SipPackage& sip, Model& model, WorkArray& X, Units& units);

// One iteration: updates headNew, sets model.converged, writes the console line and, when
// the step's iterations end, the step report. A zero pivot, or a model with no active cell,
// stops the run.
void sipSolve(SipPackage& sip, Model& model, WorkArray& X, Units& units);

// --- The numerical core, on plain arrays (for the tests and the benchmark) -----------------

// The parameters 1 - seed^((m-1)/(count-1)), m = 1..count; a single parameter is 0.
void sipParameters(float seed, std::span<float> params);

// The arrays of one SIP iteration; condVert has numCols*numRows*(numLayers-1) elements, the
// others one per cell.
struct SipSystem {
  CellEquations eq;
  float* factorCol = nullptr;
  float* factorRow = nullptr;
  float* factorLay = nullptr;
  float* sweepVec = nullptr;
};

struct SipIterationResult {
  float change = 0.0f;             // signed largest head change
  std::int64_t changeCell = -1;    // flat index of that cell; -1 when nothing changed
  std::int64_t zeroPivotCell = -1; // flat index of a zero pivot; heads are then unchanged
  std::int64_t activeCells = 0;
};

// One factorization and solve with parameter `par` and acceleration `accel`; odd iterations
// sweep layers and rows forward, even ones backward.
SipIterationResult sipIterate(const SipSystem& s, std::int32_t iterIndex, float par, float accel);

// The average and minimum seed that the model's conductances suggest; false when no cell is
// active.
bool sipSeedFromModel(const SipSystem& s, float& averageSeed, float& minimumSeed);

} // namespace keldran
