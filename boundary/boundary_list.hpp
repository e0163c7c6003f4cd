// Boundary lists: the cell lists that wells, rivers, drains and general-head boundaries
// read each stress period, with their define record, echo and budget bookkeeping.
#pragma once

#include "core/link_records.hpp"
#include "core/model.hpp"
#include "core/workarray.hpp"
#include "util/format.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace keldran {

class Units;

// At most this many auxiliary parameters are kept; further AUX names are dropped.
inline constexpr std::int32_t kMaxAuxNames = 5;
// An auxiliary name is kept to this many characters.
inline constexpr std::size_t kAuxNameWidth = 16;
// The define record is read as a line of 80 characters, every entry as one of 151.
inline constexpr std::size_t kDefineLineWidth = 80;
inline constexpr std::size_t kEntryLineWidth = 151;
// Most value fields of any list package (river: stage, conductance, bottom).
inline constexpr std::int32_t kMaxValueFields = 3;

// What distinguishes one list package from another in its input and its listing: every
// text it prints, the layout of its entry lines and its budget label.
struct ListTexts {
  Slot slot;                // its unit-table slot
  const char* name;         // package name for our own messages: "WEL5", ...
  std::int32_t valueFields; // fields behind layer, row and column
  Format heading;
  Format maximum;
  Format auxName;
  Format reuse;
  Format tooMany;
  Format count;
  Format echoHeading;    // without auxiliary names
  Format echoHeadingAux; // with them: each name follows as (2X,A)
  Format dashLine;
  Format dashLineAux; // each name adds 18 dashes
  Format fixedEntry;  // layer, row, column and the value fields in fixed columns
  Format echoLine;
  Format flowLine;   // one entry's flow when flows are printed
  const char* label; // 16-character budget label
};

// The state of one list package for the whole run. The flow-transport link reads `count`,
// `valuesPerEntry` and the entries in X at `locList` as they are stored here.
struct BoundaryList {
  std::int32_t maxEntries = 0; // MXWELL, MXDRN, MXRIVR, MXBND: most entries in any period
  std::int32_t count = 0;      // NWELLS, NDRAIN, NRIVER, NBOUND; 0 until a list is read
  std::int32_t cbcUnit = 0;    // > 0 save flows there, < 0 print them, 0 neither
  std::int32_t auxCount = 0;   // auxiliary parameters, 0..5
  std::array<std::string, kMaxAuxNames> auxNames{}; // upper case, 16 characters
  std::int32_t cbcAllocate = 0; // 1: the last value of every entry keeps its last flow
  std::int32_t valuesPerEntry = 0;
  std::int32_t locList = 0; // where the list begins in X
};

// One entry as the computations use it: cell numbers as read (1-based, truncated from the
// stored reals) and the value fields in their order.
struct ListEntry {
  std::int32_t layer = 0;
  std::int32_t row = 0;
  std::int32_t column = 0;
  std::array<float, kMaxValueFields> value{};
};

// Reads the define record (maximum count, cell-by-cell unit, AUXILIARY and CBCALLOCATE
// options), prints the package heading and reserves the list in X. The option scan stops
// at the first word that is not an option; a negative maximum stops the run.
void listAllocate(BoundaryList& list, const ListTexts& texts, Model& model, WorkArray& X,
                  Units& units);

// Reads the count of this stress period and the entries, or keeps the last list when the
// count is negative (an empty list in the first period). A count above the maximum, an
// entry line with too few or non-numeric fields and a cell outside the grid stop the run.
void listStressPeriod(BoundaryList& list, const ListTexts& texts, const Model& model, WorkArray& X,
                      Units& units);

// Stops the run unless layer, row and column name a cell of the grid; checked where a cell
// is read, once, so that no later phase can reach outside the grid. The message names the
// package ("WEL5"), the entry ("ENTRY 3", "HEAD CELL 2"), the three numbers, the grid and
// the file with its last line read.
void checkCellInsideGrid(Units& units, const Model& model, std::string_view package,
                         std::string_view entry, std::int32_t layer, std::int32_t row,
                         std::int32_t column, int unit);

// The whole list block in X (maxEntries x valuesPerEntry values).
RealView listView(const BoundaryList& list, WorkArray& X);

// Entry n (0-based) of a list block.
ListEntry listEntry(std::span<const float> list, std::int32_t valuesPerEntry, std::int32_t n);

// The 0-based flat cell index of a 1-based layer, row and column inside the grid.
inline std::int32_t cellIndex(const Model& model, std::int32_t layer, std::int32_t row,
                              std::int32_t column) {
  return ((layer - 1) * model.numRows + (row - 1)) * model.numCols + (column - 1);
}

// The bookkeeping of one list package's budget in one time step. The package computes each
// entry's flow and sums it into rateIn / rateOut (its own sign rules); recordListFlow does
// everything else an entry needs: the printed line, BUFF, the compact record, entryFlow.
struct ListBudget {
  std::int32_t cbcMode = 0;    // -1 print, 1 full array, 2 compact list, 0 none
  bool headingPrinted = false; // the flow print's heading comes before its first line
  double rateIn = 0.0;
  double rateOut = 0.0; // a positive magnitude
  RealView list;
  RealView buff;
};

// Starts the budget of a step: decides the cell-by-cell mode, writes the compact header and
// clears BUFF.
ListBudget beginListBudget(const BoundaryList& list, const ListTexts& texts, const Model& model,
                           WorkArray& X, Units& units);

// Records the flow q of entry n (0-based) on `cell`. An entry on a cell that is not active
// passes active = false and q = 0: it is not printed and adds nothing to BUFF, but still
// writes its compact record and entryFlow.
void recordListFlow(ListBudget& budget, const BoundaryList& list, const ListTexts& texts,
                    const Model& model, Units& units, std::int32_t n, const ListEntry& e,
                    std::int32_t cell, bool active, float q);

// Ends the budget of a step: the full-array record (when the list is not empty) and the
// budget entry, which is added every step, also for an empty list.
void endListBudget(ListBudget& budget, const BoundaryList& list, const ListTexts& texts,
                   Model& model, Units& units);

// Writes a list package's term of the flow-transport link file: the counted header with the
// current count, then one cell entry per entry in list order, whose flow is
// `flowOf(entry, head)` (positive into the aquifer) where the cell has an equation and 0
// elsewhere; an entry on an inactive or fixed-head cell is still listed.
template <class FlowOf>
void writeListLink(const BoundaryList& list, std::string_view label, const Model& model,
                   WorkArray& X, Units& units, FlowOf&& flowOf) {
  const RealView values = listView(list, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  writeLinkCountedHeader(units, model, label, list.count);
  for (std::int32_t n = 0; n < list.count; ++n) {
    const ListEntry e = listEntry(values, list.valuesPerEntry, n);
    const auto cell = static_cast<std::size_t>(cellIndex(model, e.layer, e.row, e.column));
    const double q = ibound[cell] > 0 ? flowOf(e, headNew.get(cell)) : 0.0;
    writeLinkCellEntry(units, model, e.layer, e.row, e.column, static_cast<float>(q));
  }
}

} // namespace keldran
