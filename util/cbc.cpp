// Cell-by-cell budget file: the records of full-array and compact flow terms.
#include "util/cbc.hpp"

#include "util/binary.hpp"
#include "util/format.hpp"
#include "util/units.hpp"

#include <cassert>
#include <cstddef>
#include <string>

namespace keldran {

namespace {

// The budget label of a term is 16 characters in every record.
constexpr std::size_t kLabelWidth = 16;

// The compact methods, written in the second record of a compact term.
constexpr std::int32_t kMethodArray = 1;
// A term of this method goes on with a record holding the entry count, then one record per entry.
constexpr std::int32_t kMethodList = 2;
// A term of this method goes on with two plane-sized records: the layer indicators, then the
// values they pick.
constexpr std::int32_t kMethodLayerIndicator = 3;
// A term of this method goes on with a single plane of values and no indicators, since the layer
// is implied.
constexpr std::int32_t kMethodTopLayer = 4;

// Number of cells in one layer. Both factors are widened before the multiplication, so the product
// is not limited to 32 bits.
std::size_t planeSize(std::int32_t numCols, std::int32_t numRows) {
  assert(numCols >= 0 && numRows >= 0 && "grid sizes are checked when read");
  return static_cast<std::size_t>(numCols) * static_cast<std::size_t>(numRows);
}

// The values of all cells, which every full-array term passes.
std::span<const float> allCells(std::span<const float> values, std::int32_t numCols,
                                std::int32_t numRows, std::int32_t numLayers) {
  const std::size_t n = planeSize(numCols, numRows) * static_cast<std::size_t>(numLayers);
  assert(values.size() >= n && "the caller passes a value for every cell");
  // Values beyond the grid are dropped, so the record length always matches the sizes in the
  // header.
  return values.first(n);
}

// The record every writer starts with; a negative layer count marks a compact term.
void writeHeader(Units& units, int unit, std::int32_t step, std::int32_t period,
                 std::string_view text, std::int32_t numCols, std::int32_t numRows,
                 std::int32_t layers) {
  units.claimOutput(unit, "THE CELL-BY-CELL FLOWS");
  BinaryRecord header(RecordLength::Fixed);
  // The order and widths are the file layout: 4 + 4 + 16 + 4 + 4 + 4 = 36 data bytes.
  header.add(step).add(period).addText(text, kLabelWidth).add(numCols).add(numRows).add(layers);
  writeBinaryRecord(units, unit, header);
}

// Starts every compact term with two records: the common header and a 16-byte one with the method
// and the times. The method tells a reader which records follow, so each caller must write exactly
// those next.
void writeCompactHeader(Units& units, int unit, std::int32_t step, std::int32_t period,
                        std::string_view text, std::int32_t numCols, std::int32_t numRows,
                        std::int32_t numLayers, std::int32_t method, float DELT, float periodTime,
                        float totalTime) {
  // A grid of 3 layers is written as -3; the sign is what tells a compact term from a full array,
  // whose count stays positive.
  writeHeader(units, unit, step, period, text, numCols, numRows, -numLayers);
  BinaryRecord second(RecordLength::Fixed);
  second.add(method).add(DELT).add(periodTime).add(totalTime);
  writeBinaryRecord(units, unit, second);
}

} // namespace

void UBUDSV(Units& units, std::int32_t step, std::int32_t period, std::string_view text, int unit,
            std::span<const float> values, std::int32_t numCols, std::int32_t numRows,
            std::int32_t numLayers, int listUnit) {
  // This message is written for every `listUnit`, while the compact writers skip theirs when the
  // unit is zero or negative.
  writeRecord(units, listUnit,
              "(1X,'UBUDSV SAVING \"',A16,'\" ON UNIT',I3,' AT TIME STEP',I3,', STRESS PERIOD',I3)",
              text, unit, step, period);
  writeHeader(units, unit, step, period, text, numCols, numRows, numLayers);
  writeArrayRecord(units, unit, allCells(values, numCols, numRows, numLayers));
}

void UBDSV1(Units& units, std::int32_t step, std::int32_t period, std::string_view text, int unit,
            std::span<const float> values, std::int32_t numCols, std::int32_t numRows,
            std::int32_t numLayers, int listUnit, float DELT, float periodTime, float totalTime) {
  if (listUnit > 0)
    writeRecord(
        units, listUnit,
        "(1X,'UBDSV1 SAVING \"',A16,'\" ON UNIT',I4,' AT TIME STEP',I3,', STRESS PERIOD',I3)", text,
        unit, step, period);
  writeCompactHeader(units, unit, step, period, text, numCols, numRows, numLayers, kMethodArray,
                     DELT, periodTime, totalTime);
  writeArrayRecord(units, unit, allCells(values, numCols, numRows, numLayers));
}

void UBDSV2(Units& units, std::int32_t step, std::int32_t period, std::string_view text, int unit,
            std::int32_t numCols, std::int32_t numRows, std::int32_t numLayers,
            std::int32_t entryCount, int listUnit, float DELT, float periodTime, float totalTime) {
  if (listUnit > 0)
    writeRecord(
        units, listUnit,
        "(1X,'UBDSV2 SAVING \"',A16,'\" ON UNIT',I4,' AT TIME STEP',I3,', STRESS PERIOD',I3)", text,
        unit, step, period);
  writeCompactHeader(units, unit, step, period, text, numCols, numRows, numLayers, kMethodList,
                     DELT, periodTime, totalTime);
  // The count is a record of its own, ahead of the entries, so a reader knows how many entry
  // records to take before the next term begins.
  BinaryRecord count(RecordLength::Fixed);
  count.add(entryCount);
  writeBinaryRecord(units, unit, count);
}

void UBDSV2Entry(Units& units, int unit, std::int32_t numCols, std::int32_t numRows,
                 std::int32_t column, std::int32_t row, std::int32_t layer, float value) {
  // The 1-based cell number, with columns running fastest, then rows, then layers. With 10 columns
  // and 5 rows, column 3 of row 2 in layer 2 is 1 * 5 * 10 + 1 * 10 + 3 = 63. The products are
  // formed in 64 bits, but the file stores 32, so the result must fit there.
  const std::int64_t cell = (static_cast<std::int64_t>(layer) - 1) * numRows * numCols +
                            (static_cast<std::int64_t>(row) - 1) * numCols + column;
  BinaryRecord entry(RecordLength::Fixed);
  entry.add(static_cast<std::int32_t>(cell)).add(value);
  writeBinaryRecord(units, unit, entry);
}

void UBDSV3(Units& units, std::int32_t step, std::int32_t period, std::string_view text, int unit,
            std::span<const float> values, std::span<const std::int32_t> layerIndicator,
            std::int32_t option, std::int32_t numCols, std::int32_t numRows, std::int32_t numLayers,
            int listUnit, float DELT, float periodTime, float totalTime) {
  if (listUnit > 0)
    writeRecord(
        units, listUnit,
        "(1X,'UBDSV3 SAVING \"',A16,'\" ON UNIT',I4,' AT TIME STEP',I3,', STRESS PERIOD',I3)", text,
        unit, step, period);
  const std::size_t plane = planeSize(numCols, numRows);
  // `values` must cover the whole grid even when `option` is 1 and just the first plane is saved.
  const std::span<const float> cells = allCells(values, numCols, numRows, numLayers);
  writeCompactHeader(units, unit, step, period, text, numCols, numRows, numLayers,
                     option == 1 ? kMethodTopLayer : kMethodLayerIndicator, DELT, periodTime,
                     totalTime);
  // `layerIndicator` is not looked at on this path, so it may be empty.
  if (option == 1) {
    writeArrayRecord(units, unit, cells.first(plane));
    return;
  }

  // Each column and row saves the value of the cell in the layer its indicator names; an
  // indicator outside the grid would reach past the values, so it stops the run instead.
  assert(layerIndicator.size() >= plane &&
         "the caller passes an indicator for every column and row");
  const std::span<const std::int32_t> indicator = layerIndicator.first(plane);
  // The values are gathered before either array record is written, so a bad indicator stops the
  // run with neither of them in the file.
  BinaryRecord chosen(RecordLength::RunTime);
  for (std::size_t ij = 0; ij < plane; ++ij) {
    const std::int32_t layer = indicator[ij];
    // The check has to come before the lookup below: layer 0 would give -1, which turns into a
    // huge index when cast to an unsigned type.
    if (layer < 1 || layer > numLayers) {
      // Turns the plane index back into a 1-based row and column: with 10 columns, index 23 is row
      // 3, column 4. The division is sound because the loop body runs only when there is at least
      // one column.
      const std::size_t nc = static_cast<std::size_t>(numCols);
      stopWithMessage(units, {" ERROR SAVING \"" + std::string(text) + "\": LAYER " +
                              std::to_string(layer) + " AT ROW " + std::to_string(ij / nc + 1) +
                              ", COLUMN " + std::to_string(ij % nc + 1) +
                              " IS OUTSIDE THE GRID OF " + std::to_string(numLayers) + " LAYERS"});
    }
    // Skips the planes above the chosen layer: with 50 cells in a plane, layer 2 at index 12 reads
    // element 62.
    chosen.add(cells[static_cast<std::size_t>(layer - 1) * plane + ij]);
  }
  writeArrayRecord(units, unit, indicator);
  writeBinaryRecord(units, unit, chosen);
}

} // namespace keldran
