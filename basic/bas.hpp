// The basic package: the model definition, the basic arrays, time steps and the end-of-step report.
#pragma once

#include "core/model.hpp"

#include <string>

namespace keldran {

class Units;
class WorkArray;

// Reads the title, the grid size, the stress periods, the time unit and the option words
// from the basic package's file (the name file has been read), and echoes them. Starts the pool at
// cell 1 and the simulation time at 0. A grid with a dimension below 1, with more cells
// than 32-bit cell numbers reach, or a cross section of more than one row stops with
// status 1.
void basDefine(Model& model, WorkArray& X, Units& units);

// Prints the package heading, reads IAPART and ISTRT and reserves the basic arrays in X in
// their fixed order (condVert takes no cells in a one-layer model, BUFF shares RHS's cells
// unless IAPART is set, STRT takes cells only when ISTRT is set).
void basAllocate(Model& model, WorkArray& X, Units& units);

// Reads IBOUND, the no-flow head and the initial heads; turns active cells whose initial
// head marks them dry (1.0E30, 888.88 or the no-flow head) into no-flow cells; sets headNew,
// STRT and the budget values, and sets up output control.
void basReadPrepare(Model& model, WorkArray& X, Units& units);

// Reads the period length, the number of steps and the step multiplier, checks them (at
// least one step, a positive length, a positive multiplier, in that order) and computes
// the first step length so that the steps add up to the period.
void basStressPeriod(Model& model, Units& units);

// Starts a time step: the step length (multiplied from the second step of a period on),
// the elapsed times, and headOld = headNew rounded to 32 bits.
void basAdvance(Model& model, WorkArray& X);

// Clears hcof and RHS at the start of every iteration.
void basFormulate(const Model& model, WorkArray& X);

// After the packages formulate: a conductance, HCOF or RHS that is not finite (a storage,
// conductance, recharge or step length out of the range of 32-bit reals) stops the run
// with status 1, naming the cell.
void basCheckEquations(Model& model, WorkArray& X, Units& units);

// After the solver: a head that is not finite (a solution that diverged) makes the step
// not converged, with a message naming the cell (also left in `message`, when given). False
// when it did.
bool basHeadsFinite(Model& model, WorkArray& X, Units& units, std::string* message = nullptr);

// The end-of-step report: the non-convergence message, heads and drawdowns, the budget and
// the time summary, as output control asked.
void basOutput(Model& model, WorkArray& X, Units& units);

} // namespace keldran
