// General-head boundaries: flow proportional to the difference between a boundary head and
// the cell head, in either direction.
#include "boundary/ghb.hpp"

#include "core/workarray.hpp"

namespace keldran {

// The wording, layouts and budget label that the shared list routines use for this package. The
// initializers are matched by position, so their order must follow the members of ListTexts.
const ListTexts kGhbTexts{
    Slot::GHB,
    "GHB5",
    2,
    "(1X/1X,'GHB5 -- GHB PACKAGE, VERSION 5, 9/1/93',' INPUT READ FROM UNIT',I3)",
    "(1X,'MAXIMUM OF',I5,' HEAD-DEPENDENT BOUNDARY NODES')",
    "(1X,'AUXILIARY BOUNDARY PARAMETER: ',A)",
    "(1X/1X,'REUSING HEAD-DEPENDENT BOUNDS FROM LAST STRESS',' PERIOD')",
    "(1X/1X,'NBOUND(',I4,') IS GREATER THAN MXBND(',I4,')')",
    "(1X//,1X,I5,' HEAD-DEPENDENT BOUNDARY NODES')",
    "(1X/1X,'LAYER   ROW   COL   ELEVATION   CONDUCTANCE   ','BOUND NO.',:,5(2X,A))",
    "(1X/1X,'LAYER   ROW   COL   ELEVATION   CONDUCTANCE   ','BOUND NO.',:,5(2X,A))",
    "(1X,55('-'),5A)",
    "(1X,55('-'),5A)",
    "(3I10,2F10.0)",
    "(1X,I4,I7,I6,G13.4,G14.4,I8,:,5(2X,G16.5))",
    "(1X,'BOUNDARY',I4,'   LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6)",
    " HEAD DEP BOUNDS",
};

// The list routines do the reading and reserving; only the texts and the flow formula belong to
// this package.
void ghbAllocate(GhbPackage& ghb, Model& model, WorkArray& X, Units& units) {
  listAllocate(ghb.list, kGhbTexts, model, X, units);
}

void ghbStressPeriod(GhbPackage& ghb, const Model& model, WorkArray& X, Units& units) {
  listStressPeriod(ghb.list, kGhbTexts, model, X, units);
}

// The flow into a cell is cond * (head - h). Its part that depends on h goes into hcof and the
// constant part into RHS. With head 10, conductance 2 and h = 7, hcof * h - RHS gives -14 + 20 =
// 6, the inflow. Entries sharing a cell add up.
void ghbFormulate(const GhbPackage& ghb, const Model& model, WorkArray& X) {
  const RealView list = listView(ghb.list, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  RealView hcof = X.realView(model.locHcof, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);

  for (std::int32_t n = 0; n < ghb.list.count; ++n) {
    const ListEntry e = listEntry(list, ghb.list.valuesPerEntry, n);
    const auto cell = static_cast<std::size_t>(cellIndex(model, e.layer, e.row, e.column));
    // Cells with fixed head or no flow have no equation, so their entries are left out here and
    // count as 0 in ghbBudget.
    if (ibound[cell] <= 0)
      continue;
    const float head = e.value[0];
    const float cond = e.value[1];
    hcof[cell] -= cond;
    rhs[cell] -= cond * head;
  }
}

// Recomputes each flow from the present heads with the formula used in ghbFormulate, so it belongs
// after the solution.
void ghbBudget(const GhbPackage& ghb, Model& model, WorkArray& X, Units& units) {
  ListBudget budget = beginListBudget(ghb.list, kGhbTexts, model, X, units);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);

  for (std::int32_t n = 0; n < ghb.list.count; ++n) {
    const ListEntry e = listEntry(budget.list, ghb.list.valuesPerEntry, n);
    const std::int32_t cell = cellIndex(model, e.layer, e.row, e.column);
    const bool active = ibound[static_cast<std::size_t>(cell)] > 0;
    double q = 0.0;
    if (active) {
      const double h = headNew.get(static_cast<std::size_t>(cell));
      const auto head = static_cast<double>(e.value[0]);
      const auto cond = static_cast<double>(e.value[1]);
      q = cond * head - cond * h;
    }
    // The sign is tested on the single-precision flow that is also recorded, while the totals add
    // the double value. A flow that becomes 0 in single precision counts neither as in nor as out.
    const auto q32 = static_cast<float>(q);
    if (q32 > 0.0f)
      budget.rateIn += q;
    if (q32 < 0.0f)
      budget.rateOut -= q;
    // Called for inactive entries too, with a flow of 0.
    recordListFlow(budget, ghb.list, kGhbTexts, model, units, n, e, cell, active, q32);
  }
  endListBudget(budget, ghb.list, kGhbTexts, model, units);
}

// Supplies only the rate formula, positive into the cell: head 10, conductance 2 and h = 7 give 6.
// writeListLink applies it to the entries.
void ghbLink(const GhbPackage& ghb, const Model& model, WorkArray& X, Units& units) {
  writeListLink(ghb.list, "GHB", model, X, units, [](const ListEntry& e, double h) {
    return static_cast<double>(e.value[1]) * (static_cast<double>(e.value[0]) - h);
  });
}

} // namespace keldran
