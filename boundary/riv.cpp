// Rivers: leakage through a riverbed between a river stage and the aquifer, limited once
// the head falls below the riverbed bottom.
#include "boundary/riv.hpp"

#include "core/workarray.hpp"

namespace keldran {

// The read format takes layer, row and column as integers, then three reals. The routines below
// use those reals by position: value[0] is the stage, value[1] the conductance and value[2] the
// bed bottom, so reordering the fields would change all of them.
const ListTexts kRivTexts{
    Slot::RIV,
    "RIV5",
    3,
    "(1X/1X,'RIV5 -- RIVER PACKAGE, VERSION 5, 9/1/93',' INPUT READ FROM UNIT',I3)",
    "(1X,'MAXIMUM OF',I5,' RIVER REACHES')",
    "(1X,'AUXILIARY RIVER PARAMETER: ',A)",
    "(1X/1X,'REUSING RIVER REACHES FROM LAST STRESS PERIOD')",
    "(1X/1X,'NRIVER(',I4,') IS GREATER THAN MXRIVR(',I4,')')",
    "(1X//,1X,I5,' RIVER REACHES')",
    "(1X/1X,'LAYER   ROW   COL     STAGE   CONDUCTANCE   ','BOT. ELEV.  REACH NO.',:,5(2X,A))",
    "(1X/1X,'LAYER   ROW   COL     STAGE   CONDUCTANCE   ','BOT. ELEV.  REACH NO.',:,5(2X,A))",
    "(1X,65('-'),5A)",
    "(1X,65('-'),5A)",
    "(3I10,3F10.0)",
    "(1X,I4,I7,I6,G13.4,G12.4,G12.4,I8,:,5(2X,G16.5))",
    "(1X,'REACH',I4,'   LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6)",
    "   RIVER LEAKAGE",
};

void rivAllocate(RivPackage& riv, Model& model, WorkArray& X, Units& units) {
  listAllocate(riv.list, kRivTexts, model, X, units);
}

void rivStressPeriod(RivPackage& riv, const Model& model, WorkArray& X, Units& units) {
  listStressPeriod(riv.list, kRivTexts, model, X, units);
}

void rivFormulate(const RivPackage& riv, const Model& model, WorkArray& X) {
  const RealView list = listView(riv.list, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  RealView hcof = X.realView(model.locHcof, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);

  for (std::int32_t n = 0; n < riv.list.count; ++n) {
    const ListEntry e = listEntry(list, riv.list.valuesPerEntry, n);
    const auto cell = static_cast<std::size_t>(cellIndex(model, e.layer, e.row, e.column));
    // Only a cell with a positive IBOUND has an equation to add to.
    if (ibound[cell] <= 0)
      continue;
    const float stage = e.value[0];
    const float cond = e.value[1];
    const float bottom = e.value[2];
    // The head of this moment picks the branch, so a reach can change sides between calls. Both
    // forms agree at the bottom: with stage 10, conductance 2 and bottom 8, a head of 9 leaks 2,
    // and a head of 8 or lower leaks 4.
    if (headNew.get(cell) > static_cast<double>(bottom)) {
      // The leakage cond x (stage - head) is split: the factor of the unknown head goes to hcof
      // and the known part, with its sign turned, to RHS. Both are subtracted from what is there,
      // so reaches sharing a cell add up.
      hcof[cell] -= cond;
      rhs[cell] -= cond * stage;
    } else {
      // Below the bed the aquifer no longer pulls on the river: the seepage is fixed.
      rhs[cell] -= cond * (stage - bottom);
    }
  }
}

void rivBudget(const RivPackage& riv, Model& model, WorkArray& X, Units& units) {
  ListBudget budget = beginListBudget(riv.list, kRivTexts, model, X, units);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);

  for (std::int32_t n = 0; n < riv.list.count; ++n) {
    const ListEntry e = listEntry(budget.list, riv.list.valuesPerEntry, n);
    const std::int32_t cell = cellIndex(model, e.layer, e.row, e.column);
    // A reach in a cell that is not active keeps a rate of 0 but is still passed to
    // recordListFlow.
    const bool active = ibound[static_cast<std::size_t>(cell)] > 0;
    double q = 0.0;
    if (active) {
      const double h = headNew.get(static_cast<std::size_t>(cell));
      const auto stage = static_cast<double>(e.value[0]);
      const auto cond = static_cast<double>(e.value[1]);
      const auto bottom = static_cast<double>(e.value[2]);
      // Positive means water entering the aquifer. The test must match rivFormulate's, or the
      // budget would report a different flow from the one solved for.
      q = h > bottom ? cond * stage - cond * h : cond * (stage - bottom);
    }
    // The sign is judged on the single-precision rate, while the totals add the double one.
    const auto q32 = static_cast<float>(q);
    if (q32 > 0.0f)
      budget.rateIn += q;
    // q is negative here, so rateOut grows as a positive amount.
    if (q32 < 0.0f)
      budget.rateOut -= q;
    recordListFlow(budget, riv.list, kRivTexts, model, units, n, e, cell, active, q32);
  }
  // Comes after the loop, once both totals are complete.
  endListBudget(budget, riv.list, kRivTexts, model, units);
}

void rivLink(const RivPackage& riv, const Model& model, WorkArray& X, Units& units) {
  // The lambda repeats rivBudget's rule for one entry at head h, with the same sign.
  writeListLink(riv.list, "RIV", model, X, units, [](const ListEntry& e, double h) {
    const auto stage = static_cast<double>(e.value[0]);
    const auto cond = static_cast<double>(e.value[1]);
    const auto bottom = static_cast<double>(e.value[2]);
    return h > bottom ? cond * (stage - h) : cond * (stage - bottom);
  });
}

} // namespace keldran
