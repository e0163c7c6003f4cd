// Head and drawdown output: prints and saves the layers that output control selects.
#pragma once

#include "core/model.hpp"

namespace keldran {

class Units;
class WorkArray;

// Prints and saves the heads (headNew rounded to 32 bits, through BUFF) of the layers whose
// IOFLG print-head or save-head flag is set; a cross-section model is one array with layer -1.
// Returns true when anything was printed to the listing file (a save alone does not count).
bool headOutput(const Model& model, WorkArray& X, Units& units);

// The same for drawdowns (STRT minus head; the head itself at no-flow cells). Asking for a
// drawdown when the starting heads were not kept (ISTRT = 0) writes the message and stops
// with status 1.
bool drawdownOutput(const Model& model, WorkArray& X, Units& units);

} // namespace keldran
