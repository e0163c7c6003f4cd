// One simulation run: every phase of every package in its fixed order.
#pragma once

#include "core/model.hpp"

namespace keldran {

class Units;
struct RunOptions;

// Runs the simulation whose name file is open on `model.nameUnit`, from the model
// definition to the release of the work array. Returns after the last time step of the
// last stress period; an error stop throws Stop{1}, a time step that does not converge
// throws Stop{2} after its end-of-step report. A package that the name file asks for and
// that this version does not have stops the run with status 1 before its input is read.
// `options` carries what the command line asks beyond the name file.
void runSimulation(Units& units, Model& model, const RunOptions& options);

} // namespace keldran
