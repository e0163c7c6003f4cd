// Streams: surface water routed down segments of reaches, each reach exchanging water with
// its cell through a streambed, and never losing more than the flow that reaches it.
#pragma once

#include "core/model.hpp"

#include <cstdint>

namespace keldran {

class Units;
class WorkArray;

// The define record, the current period's flags and the locators of the stream arrays. The
// arrays in X, in the order they are reserved:
//   streamReaches      11 reals per reach: specified inflow, stage, streambed conductance,
//                      bottom and top of the streambed, channel width, slope, roughness,
//                      flow out, flow in, leakage into the aquifer (the last three are the
//                      results of the last routing pass);
//   reachIndex         5 integers per reach: layer, row, column, segment, reach number;
//   tributaries        segmentCount x tributaryCount, segment fastest (0 = none);
//   diversionSource    per segment: the segment a diversion takes water from (0 = none);
//   segmentOutflow     per segment: its outflow as last routed, after diversions;
//   segmentShort       per segment: 1 when it could not supply a diversion in this pass.
// Reaches are listed segment by segment in ascending segment order, and within a segment
// downstream from reach 1: the routing takes the reach before a reach in the list as the
// one upstream of it. The flow-transport link reads NSTREM, the cells and the leakages.
struct StrPackage {
  std::int32_t MXSTRM = 0;          // most reaches in any stress period
  std::int32_t segmentCount = 0;    // segments of the network
  std::int32_t tributaryCount = 0;  // most tributaries of one segment
  std::int32_t diversionFlag = 0;   // > 0: diversion sources are read each period
  std::int32_t stageFlag = 0;       // > 0: stages follow from the flow by Manning's formula
  float manningConstant = 0.0f;     // 1.0 in metres and seconds, 1.486 in feet and seconds
  std::int32_t leakageCbcUnit = 0;  // > 0 save leakages there, < 0 print the reach table
  std::int32_t outflowCbcUnit = 0;  // > 0 save the reaches' outflows there
  std::int32_t NSTREM = 0;          // reaches in effect; 0 until a list is read
  std::int32_t streamEchoFlag = 0;  // 0: echo this period's input
  std::int32_t streamPrintFlag = 0; // <= 0: the reach table may be printed
  std::int32_t locStreamReaches = 0;
  std::int32_t locReachIndex = 0;
  std::int32_t locTributaries = 0;
  std::int32_t locDiversionSource = 0;
  std::int32_t locSegmentOutflow = 0;
  std::int32_t locSegmentShort = 0;
};

// Reads the define record (always in fixed columns) and reserves the stream arrays. A
// negative number of reaches, segments or tributaries counts as 0 (the tributary count is
// printed as read); with stages computed, a Manning constant that is not positive stops the
// run.
void strAllocate(StrPackage& str, Model& model, WorkArray& X, Units& units);

// Reads this period's reaches (and, with stages computed, their channels), the tributaries
// and the diversion sources, or keeps the last ones when the count is negative; nothing is
// read when the package has room for no reach. Stops the run on a count above MXSTRM, a
// reach outside the grid or out of order, a segment number out of range, and, with stages
// computed, a channel width or slope that is not positive or a negative roughness.
void strStressPeriod(StrPackage& str, const Model& model, WorkArray& X, Units& units);

// Routes the flow down the network with the current heads and adds each reach's exchange
// to its cell's equation: head-dependent while the reach can supply what the head asks,
// a fixed leakage once it is limited by its inflow or by a streambed that is not saturated
// below.
void strFormulate(const StrPackage& str, const Model& model, WorkArray& X);

// Routes the flow with the final heads: the STREAM LEAKAGE budget entry (also with no
// reach), the leakages and outflows as full-array cell-by-cell records (even when compact
// records are asked for), and the reach table when flows are printed.
void strBudget(const StrPackage& str, Model& model, WorkArray& X, Units& units);

// The stream reaches as the "RIV" term of the link file: every reach of the current list
// with its leakage into the aquifer from the last routing pass, 0 where its cell has no
// equation.
void strLink(const StrPackage& str, const Model& model, WorkArray& X, Units& units);

} // namespace keldran
