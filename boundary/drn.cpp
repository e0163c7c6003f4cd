// Drains: water leaves a cell while its head stands above the drain elevation.
#include "boundary/drn.hpp"

#include "core/workarray.hpp"

namespace keldran {

// Supplies the drain-specific part of a list package: the texts and entry layout below, and the
// head-dependent flow conductance x (elevation - head) while the head is above the elevation.
// Allocation and reading go to the shared list code, which must reserve the list and then fill it
// before the other calls find entries. Formulation, budget and link output each walk that list and
// apply the same threshold to the current head.
const ListTexts kDrnTexts{
    Slot::DRN,
    "DRN5",
    2,
    "(1X/1X,'DRN5 -- DRAIN PACKAGE, VERSION 5, 9/1/93',' INPUT READ FROM UNIT',I3)",
    "(1X,'MAXIMUM OF',I5,' DRAINS')",
    "(1X,'AUXILIARY DRAIN PARAMETER: ',A)",
    "(1X/1X,'REUSING DRAINS FROM LAST STRESS PERIOD')",
    "(1X/1X,'NDRAIN(',I4,') IS GREATER THAN MXDRN(',I4,')')",
    "(1X//,1X,I5,' DRAINS')",
    "(1X/1X,'LAYER   ROW   COL   ELEVATION   CONDUCTANCE   ','DRAIN NO.',:,5(2X,A))",
    "(1X/1X,'LAYER   ROW   COL   ELEVATION   CONDUCTANCE   ','DRAIN NO.',:,5(2X,A))",
    "(1X,55('-'),5A)",
    "(1X,55('-'),5A)",
    "(3I10,2F10.0)",
    "(1X,I4,I7,I6,G13.4,G14.4,I8,:,5(2X,G16.5))",
    "(1X,'DRAIN',I4,'   LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6)",
    "          DRAINS",
};

void drnAllocate(DrnPackage& drn, Model& model, WorkArray& X, Units& units) {
  listAllocate(drn.list, kDrnTexts, model, X, units);
}

void drnStressPeriod(DrnPackage& drn, const Model& model, WorkArray& X, Units& units) {
  listStressPeriod(drn.list, kDrnTexts, model, X, units);
}

void drnFormulate(const DrnPackage& drn, const Model& model, WorkArray& X) {
  const RealView list = listView(drn.list, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  RealView hcof = X.realView(model.locHcof, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);

  for (std::int32_t n = 0; n < drn.list.count; ++n) {
    const ListEntry e = listEntry(list, drn.list.valuesPerEntry, n);
    const auto cell = static_cast<std::size_t>(cellIndex(model, e.layer, e.row, e.column));
    // Constant-head and no-flow cells take no drain term.
    if (ibound[cell] <= 0)
      continue;
    const float elevation = e.value[0];
    const float cond = e.value[1];
    // Tested against the head at each call, so a drain can start or stop as heads change.
    if (headNew.get(cell) <= static_cast<double>(elevation))
      continue; // a drain never feeds the aquifer
    // The flow cond x (elevation - h) is split: its head factor goes to hcof, its constant to rhs
    // with the sign reversed. With conductance 2 and elevation 10, hcof loses 2 and rhs loses 20.
    // Subtracting in place lets several drains share a cell.
    hcof[cell] -= cond;
    rhs[cell] -= cond * elevation;
  }
}

void drnBudget(const DrnPackage& drn, Model& model, WorkArray& X, Units& units) {
  // Must precede the loop, since it clears BUFF and supplies the list view read there.
  ListBudget budget = beginListBudget(drn.list, kDrnTexts, model, X, units);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);

  for (std::int32_t n = 0; n < drn.list.count; ++n) {
    const ListEntry e = listEntry(budget.list, drn.list.valuesPerEntry, n);
    const std::int32_t cell = cellIndex(model, e.layer, e.row, e.column);
    const bool active = ibound[static_cast<std::size_t>(cell)] > 0;
    double q = 0.0;
    if (active) {
      const double h = headNew.get(static_cast<std::size_t>(cell));
      const auto elevation = static_cast<double>(e.value[0]);
      const auto cond = static_cast<double>(e.value[1]);
      if (h > elevation) {
        // Conductance 2, elevation 10 and head 13 give 20 - 26 = -6, which raises rateOut by 6.
        q = cond * elevation - cond * h;
        budget.rateOut -= q; // only outflow is possible, so no sign test
      }
    }
    // Called for inactive cells too, because each entry needs its compact record.
    recordListFlow(budget, drn.list, kDrnTexts, model, units, n, e, cell, active,
                   static_cast<float>(q));
  }
  budget.rateIn = 0.0;
  endListBudget(budget, drn.list, kDrnTexts, model, units);
}

void drnLink(const DrnPackage& drn, const Model& model, WorkArray& X, Units& units) {
  // Called just for cells with positive IBOUND; writeListLink writes 0 for the others.
  writeListLink(drn.list, "DRN", model, X, units, [](const ListEntry& e, double h) {
    const auto elevation = static_cast<double>(e.value[0]);
    return h > elevation ? static_cast<double>(e.value[1]) * (elevation - h) : 0.0;
  });
}

} // namespace keldran
