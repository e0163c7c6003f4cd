// Horizontal flow barriers: thin low-permeability walls on the faces between neighbouring
// cells, which lower the flow package's horizontal conductances.
#include "boundary/hfb.hpp"

#include "core/workarray.hpp"
#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace keldran {
namespace {

// Row 1, column 1, row 2, column 2 and the hydraulic characteristic.
constexpr std::int32_t kValuesPerBarrier = 5;

RealView barrierList(const HfbPackage& hfb, WorkArray& X) {
  return X.realView(hfb.locBarrierList,
                    static_cast<std::int64_t>(hfb.barrierCount) * kValuesPerBarrier);
}

// One stored barrier with whole-number cells (1-based) as the computations use it.
struct Barrier {
  std::int32_t row1, column1, row2, column2;
  float characteristic;
};

Barrier barrierAt(RealView list, std::int32_t n) {
  const std::size_t at = static_cast<std::size_t>(n) * kValuesPerBarrier;
  return {static_cast<std::int32_t>(list[at]), static_cast<std::int32_t>(list[at + 1]),
          static_cast<std::int32_t>(list[at + 2]), static_cast<std::int32_t>(list[at + 3]),
          list[at + 4]};
}

bool convertible(const FlowLayers& flow, std::int32_t k) {
  const std::int32_t type = flow.LAYCON[static_cast<std::size_t>(k)];
  return type == 1 || type == 3;
}

// Which face a barrier lies on once its cells are in order: along a row (between columns
// c1 and c1 + 1, in condRow), along a column (between rows r1 and r1 + 1, in condCol), or
// none when the cells are not neighbours.
enum class Face { Row, Column, None };

Face faceOf(const Barrier& b) {
  if (b.row1 == b.row2 && b.column2 - b.column1 == 1)
    return Face::Row;
  if (b.column1 == b.column2 && b.row2 - b.row1 == 1)
    return Face::Column;
  return Face::None;
}

// The series combination of a face conductance with the barrier's conductance T.
float inSeries(float cond, float T) {
  return cond * T / (T + cond);
}

void stopOutsideGrid(Units& units, const Model& model, int unit, std::int32_t number,
                     std::int32_t layer, const Barrier& b) {
  stopWithMessage(
      units, {joinText({" HFB1 BARRIER NO. ", std::to_string(number), " IN LAYER ",
                        std::to_string(layer), " NAMES A CELL OUTSIDE THE GRID: IROW1 ",
                        std::to_string(b.row1), ", ICOL1 ", std::to_string(b.column1), ", IROW2 ",
                        std::to_string(b.row2), ", ICOL2 ", std::to_string(b.column2)}),
              joinText({" THE GRID HAS ", std::to_string(model.numRows), " ROWS AND ",
                        std::to_string(model.numCols), " COLUMNS"}),
              joinText({" ", units.describe(unit)})});
}

bool insideGrid(const Model& model, std::int32_t row, std::int32_t column) {
  return row >= 1 && row <= model.numRows && column >= 1 && column <= model.numCols;
}

// Reads, echoes, checks and stores the barriers of layer k (0-based); `number` counts the
// barriers over all layers. Returns where each barrier that does not lie on one face was
// read, for the messages after all barriers are checked.
void readLayerBarriers(HfbPackage& hfb, const FlowLayers& flow, const Model& model, WorkArray& X,
                       Units& units, int unit, std::int32_t k, std::int32_t& number,
                       std::vector<std::string>& badPlaces) {
  const int out = model.listUnit;
  std::int32_t count = 0;
  readRecord(units, unit, "(I10)", count);
  hfb.layerBarrierCount[static_cast<std::size_t>(k)] = std::max(count, 0);
  writeRecord(units, out, "('0',I5,' HORIZONTAL FLOW BARRIERS IN LAYER',I3)", count, k + 1);
  // A negative count reads no barrier, but like any count other than 0 it has its heading.
  if (count == 0)
    return;
  if (convertible(flow, k))
    writeRecord(
        units, out,
        "(1X,20X,'IROW1',5X,'ICOL1',5X,'IROW2',5X,'ICOL2',2X,'HYD. COND./WIDTH',2X,'BARRIER NO.'/1X,20X,71('-'))");
  else
    writeRecord(
        units, out,
        "(1X,20X,'IROW1',5X,'ICOL1',5X,'IROW2',5X,'ICOL2',3X,'TRANSMIS./WIDTH',3X,'BARRIER NO.'/1X,20X,71('-'))");

  RealView list = barrierList(hfb, X);
  for (std::int32_t b = 0; b < count; ++b) {
    ++number;
    Barrier read{};
    readRecord(units, unit, "(4I10,F10.0)", read.row1, read.column1, read.row2, read.column2,
               read.characteristic);
    writeRecord(units, out, "(1X,19X,I5,3I10,5X,G12.4,I11)", read.row1, read.column1, read.row2,
                read.column2, read.characteristic, number);
    // A list longer than reserved would run into the next package's arrays.
    if (number > hfb.barrierCount)
      stopWithMessage(units, {joinText({" HFB1 LAYER ", std::to_string(k + 1), ": BARRIER NO. ",
                                        std::to_string(number), " IS MORE THAN THE ",
                                        std::to_string(hfb.barrierCount), " RESERVED"}),
                              joinText({" ", units.describe(unit)})});
    if (!insideGrid(model, read.row1, read.column1) || !insideGrid(model, read.row2, read.column2))
      stopOutsideGrid(units, model, unit, number, k + 1, read);
    // A negative characteristic would give a negative or infinite face conductance.
    if (read.characteristic < 0.0f)
      stopWithMessage(units, {joinText({" HFB1 BARRIER NO. ", std::to_string(number),
                                        " HAS A NEGATIVE HYDRAULIC CHARACTERISTIC"}),
                              joinText({" ", units.describe(unit)})});

    const Barrier sorted{std::min(read.row1, read.row2), std::min(read.column1, read.column2),
                         std::max(read.row1, read.row2), std::max(read.column1, read.column2),
                         read.characteristic};
    if (faceOf(sorted) == Face::None)
      badPlaces.push_back(units.describe(unit));
    const std::size_t at = static_cast<std::size_t>(number - 1) * kValuesPerBarrier;
    list[at] = static_cast<float>(sorted.row1);
    list[at + 1] = static_cast<float>(sorted.column1);
    list[at + 2] = static_cast<float>(sorted.row2);
    list[at + 3] = static_cast<float>(sorted.column2);
    list[at + 4] = sorted.characteristic;
  }
}

} // namespace

void hfbAllocate(HfbPackage& hfb, Model& model, WorkArray& X, Units& units) {
  const int unit = unitOf(model, Slot::HFB);
  writeRecord(
      units, model.listUnit,
      "('0','HFB1 -- HORIZONTAL FLOW BARRIER PACKAGE, VERSION 1',', 06/13/86',' INPUT READ FROM UNIT',I3)",
      unit);
  readRecord(units, unit, "(I10)", hfb.barrierCount);
  writeRecord(units, model.listUnit, "(' ','A TOTAL OF',I5,' HORIZONTAL FLOW BARRIERS')",
              hfb.barrierCount);
  // A negative count would reserve a negative block and hand other packages' cells to
  // this list.
  if (hfb.barrierCount < 0)
    stopWithMessage(units, {joinText({" HFB1 DEFINE RECORD: THE NUMBER OF BARRIERS (",
                                      std::to_string(hfb.barrierCount), ") MUST NOT BE NEGATIVE"}),
                            joinText({" ", units.describe(unit)})});
  hfb.locBarrierList = X.reserve(static_cast<std::int64_t>(hfb.barrierCount) * kValuesPerBarrier);
}

void hfbReadPrepare(HfbPackage& hfb, const FlowLayers& flow, const Model& model, WorkArray& X,
                    Units& units) {
  const int unit = unitOf(model, Slot::HFB);
  writeRecord(
      units, model.listUnit,
      "(///,1X,'HORIZONTAL FLOW BARRIERS -- LISTED BY ','LAYERS.  WITHIN EACH LAYER, THE LOCATION OF A BARRIER IS ','IDENTIFIED BY'/1X,'THE 2 CELLS ON BOTH SIDES OF THE BARRIER.  ','THE ROW AND COLUMN NUMBER OF THE TWO CELLS ARE RESPECTIVELY '/1X,'IROW1, ICOL1, AND IROW2, ICOL2.')");
  // The per-layer counts have room for the layers a flow package accepts.
  if (model.numLayers > kMaxFlowLayers)
    stopWithMessage(
        units, {joinText({" HFB1: ", std::to_string(model.numLayers), " LAYERS ARE MORE THAN THE ",
                          std::to_string(kMaxFlowLayers), " THE BARRIER COUNTS HAVE ROOM FOR"})});
  std::int32_t number = 0;
  std::vector<std::string> badPlaces; // read once, before the first stress period
  for (std::int32_t k = 0; k < model.numLayers; ++k)
    readLayerBarriers(hfb, flow, model, X, units, unit, k, number, badPlaces);

  // Confined layers: their conductances never change again, so they are lowered once.
  const RealView list = barrierList(hfb, X);
  RealView condRow = X.realView(model.locCondRow, model.numCells);
  RealView condCol = X.realView(model.locCondCol, model.numCells);
  const RealView DELR = X.realView(model.locDELR, model.numCols);
  const RealView DELC = X.realView(model.locDELC, model.numRows);
  std::size_t bad = 0;
  std::int32_t n = 0;
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    for (std::int32_t e = 0; e < hfb.layerBarrierCount[static_cast<std::size_t>(k)]; ++e, ++n) {
      const Barrier b = barrierAt(list, n);
      const Face face = faceOf(b);
      if (face == Face::None) {
        units.beginStopMessage(); // the first bad barrier begins the message of them all
        writeRecord(units, model.listUnit,
                    "(1X,'ERROR DETECTED IN LOCATION DATA OF BARRIER NO.',I4)", n + 1);
        units.writeLine(model.listUnit, joinText({" ", badPlaces[bad++]}));
        continue;
      }
      if (convertible(flow, k))
        continue; // lowered in every iteration
      const std::size_t cell = static_cast<std::size_t>(
          (k * model.numRows + (b.row1 - 1)) * model.numCols + (b.column1 - 1));
      float& cond = face == Face::Row ? condRow[cell] : condCol[cell];
      if (cond == 0.0f)
        continue; // an inactive neighbour: no flow to lower
      const float width = face == Face::Row ? DELC[static_cast<std::size_t>(b.row1 - 1)]
                                            : DELR[static_cast<std::size_t>(b.column1 - 1)];
      cond = inSeries(cond, b.characteristic * width);
    }
  }
  if (bad > 0)
    stopRun();
}

void hfbFormulate(const HfbPackage& hfb, const FlowLayers& flow, const Model& model, WorkArray& X) {
  const RealView list = barrierList(hfb, X);
  RealView condRow = X.realView(model.locCondRow, model.numCells);
  RealView condCol = X.realView(model.locCondCol, model.numCells);
  const RealView DELR = X.realView(model.locDELR, model.numCols);
  const RealView DELC = X.realView(model.locDELC, model.numRows);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  const FlowLayerViews layers = flowLayerViews(flow, model, X);
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;

  std::int32_t n = 0;
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    const std::int32_t count = hfb.layerBarrierCount[static_cast<std::size_t>(k)];
    if (!convertible(flow, k)) {
      n += count;
      continue;
    }
    const std::span<float> bottom = slice(layers.layerBottom, nrc, bottomSlice(flow, k));
    const bool capped = flow.LAYCON[static_cast<std::size_t>(k)] == 3;
    const std::span<float> top =
        capped ? slice(layers.layerTop, nrc, topSlice(flow, k)) : std::span<float>{};
    for (std::int32_t e = 0; e < count; ++e, ++n) {
      const Barrier b = barrierAt(list, n);
      const Face face = faceOf(b);
      const auto rc1 = static_cast<std::size_t>((b.row1 - 1) * model.numCols + (b.column1 - 1));
      const auto rc2 = static_cast<std::size_t>((b.row2 - 1) * model.numCols + (b.column2 - 1));
      const auto layerStart = static_cast<std::size_t>(k * nrc);
      float& cond = face == Face::Row ? condRow[layerStart + rc1] : condCol[layerStart + rc1];
      if (cond == 0.0f)
        continue; // a dry or inactive neighbour: the face carries no flow anyway
      double h1 = headNew.get(layerStart + rc1);
      double h2 = headNew.get(layerStart + rc2);
      if (capped) {
        h1 = std::min(h1, static_cast<double>(top[rc1]));
        h2 = std::min(h2, static_cast<double>(top[rc2]));
      }
      const double thickness =
          ((h1 - static_cast<double>(bottom[rc1])) + (h2 - static_cast<double>(bottom[rc2]))) * 0.5;
      // Heads at or below the bottoms leave no saturated wall to pass water: the series
      // formula would give 0 / 0 or a negative conductance.
      if (thickness <= 0.0) {
        cond = 0.0f;
        continue;
      }
      const float width = face == Face::Row ? DELC[static_cast<std::size_t>(b.row1 - 1)]
                                            : DELR[static_cast<std::size_t>(b.column1 - 1)];
      const float t = b.characteristic * static_cast<float>(thickness);
      cond = inSeries(cond, t * width);
    }
  }
}

} // namespace keldran
