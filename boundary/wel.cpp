// Wells: fixed pumping or injection rates at listed cells.
#include "boundary/wel.hpp"

#include "core/workarray.hpp"

namespace keldran {

// Turns listed well rates into right-hand-side terms, budget rates and link values. Reading,
// printing and record writing are left to the shared list procedures, which take the texts below
// to speak for this package. The list in X is reserved by the allocate call and refilled by the
// stress-period call, so both must run before the other procedures read it.
const ListTexts kWelTexts{
    Slot::WEL,
    "WEL5",
    1,
    "(1X/1X,'WEL5 -- WELL PACKAGE, VERSION 5, 9/1/93',' INPUT READ FROM UNIT',I3)",
    "(1X,'MAXIMUM OF',I5,' WELLS')",
    "(1X,'AUXILIARY WELL PARAMETER: ',A)",
    "(1X/1X,'REUSING WELLS FROM LAST STRESS PERIOD')",
    "(1X/1X,'NWELLS(',I4,') IS GREATER THAN MXWELL(',I4,')')",
    "(1X//,1X,I5,' WELLS')",
    "(1X/1X,'LAYER   ROW   COL   STRESS RATE   WELL NO.')",
    "(1X/1X,'LAYER   ROW   COL   STRESS RATE   WELL NO.',5(2X,A))",
    "(1X,42('-'))",
    "(1X,42('-'),5A)",
    "(3I10,F10.0)",
    "(1X,I4,I7,I6,G15.5,I7,:,5(2X,G16.5))",
    "(1X,'WELL',I4,'   LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6)",
    "           WELLS",
};

void welAllocate(WelPackage& wel, Model& model, WorkArray& X, Units& units) {
  listAllocate(wel.list, kWelTexts, model, X, units);
}

void welStressPeriod(WelPackage& wel, const Model& model, WorkArray& X, Units& units) {
  listStressPeriod(wel.list, kWelTexts, model, X, units);
}

// Only RHS changes, because the rate does not depend on head. The subtraction accumulates, so a
// second call on the same RHS would count each well twice.
void welFormulate(const WelPackage& wel, const Model& model, WorkArray& X) {
  const RealView list = listView(wel.list, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);

  for (std::int32_t n = 0; n < wel.list.count; ++n) {
    const ListEntry e = listEntry(list, wel.list.valuesPerEntry, n);
    const auto cell = static_cast<std::size_t>(cellIndex(model, e.layer, e.row, e.column));
    if (ibound[cell] <= 0)
      continue;              // fixed-head and inactive cells have no equation to take the water
    // A well listed at -50 turns a right-hand side of 10 into 60.
    rhs[cell] -= e.value[0]; // an inflow moves to the right-hand side with its sign changed
  }
}

void welBudget(const WelPackage& wel, Model& model, WorkArray& X, Units& units) {
  ListBudget budget = beginListBudget(wel.list, kWelTexts, model, X, units);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);

  for (std::int32_t n = 0; n < wel.list.count; ++n) {
    const ListEntry e = listEntry(budget.list, wel.list.valuesPerEntry, n);
    const std::int32_t cell = cellIndex(model, e.layer, e.row, e.column);
    const bool active = ibound[static_cast<std::size_t>(cell)] > 0;
    // The same test as in welFormulate, so the budget counts only water that entered the
    // equations.
    const float q = active ? e.value[0] : 0.0f;
    if (q > 0.0f)
      budget.rateIn += static_cast<double>(q);
    // Outflow is summed as a positive magnitude: a rate of -50 adds 50 to rateOut.
    if (q < 0.0f)
      budget.rateOut -= static_cast<double>(q);
    // Reached for inactive wells too, with a flow of 0, so every listed well is passed on.
    recordListFlow(budget, wel.list, kWelTexts, model, units, n, e, cell, active, q);
  }
  endListBudget(budget, wel.list, kWelTexts, model, units);
}

void welLink(const WelPackage& wel, const Model& model, WorkArray& X, Units& units) {
  // The head argument goes unused because a well's rate is fixed.
  writeListLink(wel.list, "WEL", model, X, units,
                [](const ListEntry& e, double /*h*/) { return static_cast<double>(e.value[0]); });
}

} // namespace keldran
