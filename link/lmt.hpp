// The flow-transport link file: the saturated thickness of every cell and every flow term of
// each time step, in the binary layout an outside solute-transport model reads.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"

#include <cstdint>

namespace keldran {

class Units;
class WorkArray;

// What the link file keeps from step to step: the stream package's unit, looked up once at
// the first time step.
struct LinkFile {
  std::int32_t streamUnit = 0; // 0: no stream package
};

// Starts the link records of a time step: the listing line of every step; at the first time
// step of the run the reopening of the link unit as a binary file of the same name (from its
// start), the look-up of the stream package and the header record; then the saturated
// thickness ("THKSAT") of every cell. Uses BUFF as scratch.
void linkBegin(LinkFile& lmt, const FlowLayers& flow, const Model& model, WorkArray& X,
               Units& units);

// The river and the stream package both write the transport model's river term, which can
// hold only one of them: the console message and an error stop (status 1).
[[noreturn]] void linkStopRiverAndStream(const Model& model, Units& units);

// Ends the link records of a time step: the step's records go to the file now, so that a
// write error (a full disk) stops the run at this step with a message naming the file.
void linkEnd(const Model& model, Units& units);

} // namespace keldran
