// Recharge: an areal flux applied to one cell of every vertical column.
#include "boundary/rch.hpp"

#include "core/budget_table.hpp"
#include "core/link_records.hpp"
#include "boundary/areal.hpp"
#include "boundary/boundary_list.hpp"
#include "core/workarray.hpp"
#include "util/text.hpp"
#include "util/arrays.hpp"
#include "util/cbc.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <span>
#include <string>

namespace keldran {
namespace {

// Applies a recharge rate for each vertical column to at most one cell of that column, chosen by
// the option. rchAllocate settles the option and reserves the arrays, so it has to run before the
// rest; rchStressPeriod then fills them or keeps the last ones. The equation terms, the budget and
// the link file all ask receivingCell for the target cell, so they agree as long as IBOUND stays
// the same between them. The budget and link steps both overwrite BUFF.
constexpr std::string_view kLabel = "        RECHARGE";

// The 0-based flat index of the cell that receives the recharge of column (i, j), or -1
// when no cell of the column receives any.
std::int32_t receivingCell(const RchPackage& rch, const Model& model,
                           std::span<const std::int32_t> ibound, std::span<const std::int32_t> irch,
                           std::int32_t ij) {
  // Cells are numbered layer by layer, so adding one plane moves straight down a column. With 3
  // rows and 4 columns the plane is 12, and column index 5 is cell 5 in layer 1, 17 in layer 2 and
  // 29 in layer 3.
  const std::int32_t plane = model.numRows * model.numCols;
  switch (rch.rechargeOption) {
  // When the layer-1 cell is inactive or has a fixed head, the column's rate is dropped; it is not
  // passed to a deeper layer.
  case 1:
    return ibound[static_cast<std::size_t>(ij)] > 0 ? ij : -1;
  // Like option 1, this tests a single cell and does not search further down when that cell has no
  // equation.
  case 2: {
    const std::int32_t cell =
        (irch[static_cast<std::size_t>(ij)] - 1) * plane + ij; // checked when read
    return ibound[static_cast<std::size_t>(cell)] > 0 ? cell : -1;
  }
  default:
    // Water that reaches a fixed head is taken by it; dry and inactive cells pass it on.
    for (std::int32_t k = 0; k < model.numLayers; ++k) {
      const std::int32_t cell = k * plane + ij;
      const std::int32_t status = ibound[static_cast<std::size_t>(cell)];
      // From the top down, the statuses 0, 0, 1 select layer 3, while 0, -1, 1 select nothing,
      // although an active cell lies below the fixed head.
      if (status < 0)
        return -1;
      if (status > 0)
        return cell;
    }
    return -1;
  }
}

} // namespace

void rchAllocate(RchPackage& rch, Model& model, WorkArray& X, Units& units) {
  const int unit = unitOf(model, Slot::RCH);
  writeRecord(units, model.listUnit,
              "(1X/1X,'RCH5 -- RECHARGE PACKAGE, VERSION 5, 6/1/95',' INPUT READ FROM UNIT',I3)",
              unit);
  readFixedOrFree(units, unit, model.freeFormat, "(2I10)", rch.rechargeOption, rch.cbcUnit);

  // Refused before anything is reserved: the option decides whether IRCH gets room, and
  // receivingCell would handle an unknown code as option 3.
  if (rch.rechargeOption < 1 || rch.rechargeOption > 3) {
    writeRecord(units, model.listUnit, "(1X,'ILLEGAL OPTION CODE. SIMULATION ABORTING')");
    stopWithMessage(units, {joinText({" RCH5 OPTION ", std::to_string(rch.rechargeOption), " IN ",
                                      units.describe(unit)})});
  }
  if (rch.rechargeOption == 1)
    writeRecord(units, model.listUnit, "(1X,'OPTION 1 -- RECHARGE TO TOP LAYER')");
  if (rch.rechargeOption == 2)
    writeRecord(units, model.listUnit,
                "(1X,'OPTION 2 -- RECHARGE TO ONE SPECIFIED NODE IN EACH',' VERTICAL COLUMN')");
  if (rch.rechargeOption == 3)
    writeRecord(units, model.listUnit,
                "(1X,'OPTION 3 -- RECHARGE TO HIGHEST ACTIVE NODE IN EACH',' VERTICAL COLUMN')");
  if (rch.cbcUnit > 0)
    writeRecord(units, model.listUnit, "(1X,'CELL-BY-CELL FLOWS WILL BE SAVED ON UNIT',I3)",
                rch.cbcUnit);

  const std::int64_t plane = static_cast<std::int64_t>(model.numCols) * model.numRows;
  rch.locRECH = X.reserve(plane);
  // Option 1 has no layer array, but its locator still points where it would begin.
  rch.locIRCH = X.reserve(rch.rechargeOption != 1 ? plane : 0);
  // The arrays hold no input yet, so neither may count as one that can be kept from an earlier
  // period.
  rch.rechRead = false;
  rch.irchRead = false;
}

void rchStressPeriod(RchPackage& rch, const Model& model, WorkArray& X, Units& units) {
  const int unit = unitOf(model, Slot::RCH);
  std::int32_t rechFlag = 0;
  std::int32_t irchFlag = 0;
  // Only option 2 has a second number on this record. For the other options irchFlag stays 0 and
  // is not used.
  if (rch.rechargeOption == 2) {
    readFixedOrFree(units, unit, model.freeFormat, "(2I10)", rechFlag, irchFlag);
  } else {
    readFixedOrFree(units, unit, model.freeFormat, "(I10)", rechFlag);
  }

  readArealOrKeep(units, model, X, rechFlag, rch.locRECH, rch.rechRead,
                  "(1X/1X,'REUSING RECH FROM LAST STRESS PERIOD')", "                RECHARGE",
                  "RCH5", "RECH", unit, true);
  // Option 3 also has an IRCH array, but it is not input: rchBudget fills it with the layers
  // found.
  if (rch.rechargeOption == 2)
    readLayerIndexOrKeep(units, model, X, irchFlag, rch.locIRCH, rch.irchRead,
                         "(1X/1X,'REUSING IRCH FROM LAST STRESS PERIOD')",
                         "    RECHARGE LAYER INDEX", "RCH5", "IRCH", unit);
}

void rchFormulate(const RchPackage& rch, const Model& model, WorkArray& X) {
  const std::int32_t plane = model.numCols * model.numRows;
  const RealView rech = X.realView(rch.locRECH, plane);
  // Option 1 reserved no room for IRCH, so a full-size view would cover storage that belongs to
  // something else. The empty view is enough because receivingCell reads irch only for option 2.
  const IntView irch = rch.rechargeOption == 1 ? IntView{} : X.intView(rch.locIRCH, plane);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);

  for (std::int32_t ij = 0; ij < plane; ++ij) {
    const std::int32_t cell = receivingCell(rch, model, ibound, irch, ij);
    if (cell < 0)
      continue;
    // A known inflow moves to the right-hand side with its sign reversed: a rate of 5 lowers rhs
    // by 5, and a withdrawal of 5 raises it by 5.
    rhs[static_cast<std::size_t>(cell)] -= rech[static_cast<std::size_t>(ij)];
  }
}

void rchBudget(const RchPackage& rch, Model& model, WorkArray& X, Units& units) {
  const std::int32_t plane = model.numCols * model.numRows;
  const RealView rech = X.realView(rch.locRECH, plane);
  IntView irch = rch.rechargeOption == 1 ? IntView{} : X.intView(rch.locIRCH, plane);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  RealView buff = X.realView(model.locBUFF, model.numCells);

  // The loop writes only the cells that receive recharge, so whatever another step left in BUFF
  // has to be cleared first.
  std::fill(buff.begin(), buff.end(), 0.0f);
  double rateIn = 0.0;
  double rateOut = 0.0;
  for (std::int32_t ij = 0; ij < plane; ++ij) {
    // Gives a column without a receiving cell layer 1 in the saved array. The search for option 3
    // does not read irch, so this value cannot influence it.
    if (rch.rechargeOption == 3)
      irch[static_cast<std::size_t>(ij)] = 1;
    const std::int32_t cell = receivingCell(rch, model, ibound, irch, ij);
    if (cell < 0)
      continue;
    // Turns the flat index back into a 1-based layer: with a plane of 12, cell 17 gives 17 / 12 +
    // 1 = 2.
    if (rch.rechargeOption == 3)
      irch[static_cast<std::size_t>(ij)] = cell / plane + 1;
    const float q = rech[static_cast<std::size_t>(ij)];
    // Plain assignment is enough, since two columns cannot share a cell.
    buff[static_cast<std::size_t>(cell)] = q;
    if (q > 0.0f)
      rateIn += static_cast<double>(q);
    if (q < 0.0f)
      rateOut -= static_cast<double>(q); // a withdrawal counts as outflow
  }

  saveArealFlows(units, model, kLabel, rch.cbcUnit, buff, irch, rch.rechargeOption);
  addBudgetEntry(model, kLabel, static_cast<float>(rateIn), static_cast<float>(rateOut));
}

void rchLink(const RchPackage& rch, const Model& model, WorkArray& X, Units& units) {
  writeLinkTermHeader(units, model, "RCH");
  if (rch.rechargeOption < 1 || rch.rechargeOption > 3)
    return; // refused when read; the transport model then gets the header alone
  const std::int32_t plane = model.numCols * model.numRows;
  const RealView rech = X.realView(rch.locRECH, plane);
  const IntView irch = rch.rechargeOption == 1 ? IntView{} : X.intView(rch.locIRCH, plane);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  // Only the first plane of BUFF is needed, one rate for each column.
  RealView rates = X.realView(model.locBUFF, plane);

  // IRCH goes out as it was read, even where the named cell takes no water; the rate record below
  // holds 0 for such a column.
  if (rch.rechargeOption == 2)
    writeLinkLayerRecord(units, model, irch);
  else
    writeLinkLayerIndicators(units, model, [&](std::int64_t ij) {
      const std::int32_t cell =
          receivingCell(rch, model, ibound, irch, static_cast<std::int32_t>(ij));
      // Option 1 reports layer 1 even where the top cell takes nothing, while option 3 reports 0
      // for a column without a receiving cell.
      return rch.rechargeOption == 1 ? 1 : (cell < 0 ? 0 : cell / plane + 1);
    });
  for (std::int32_t ij = 0; ij < plane; ++ij) {
    const bool received = receivingCell(rch, model, ibound, irch, ij) >= 0;
    rates[static_cast<std::size_t>(ij)] = received ? rech[static_cast<std::size_t>(ij)] : 0.0f;
  }
  writeLinkLayerRecord(units, model, rates);
}

} // namespace keldran
