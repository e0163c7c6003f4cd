// The records of the flow-transport link file that every contributing package writes.
#include "core/link_records.hpp"

#include "util/units.hpp"

#include <cassert>

namespace keldran {
namespace {

// Every label of the link file is 16 characters, filled with blanks on the right.
constexpr std::size_t kLinkLabelWidth = 16;

// The order of the adds is the byte order in the file. Five 4-byte integers and the 16 characters
// of the label make 5 x 4 + 16 = 36 bytes. Both kinds of header start from this record, so a
// change here shifts the plain and the counted one alike.
BinaryRecord termHeader(const Model& model, std::string_view label) {
  BinaryRecord header(RecordLength::Fixed);
  header.add(model.periodIndex)
      .add(model.stepIndex)
      .add(model.numCols)
      .add(model.numRows)
      .add(model.numLayers)
      .addText(label, kLinkLabelWidth);
  return header;
}

// Each factor is widened before the product, so the multiplication is not done in 32 bits. A layer
// of 100 columns and 50 rows gives 5000 values.
std::size_t layerSize(const Model& model) {
  return static_cast<std::size_t>(model.numCols) * static_cast<std::size_t>(model.numRows);
}

} // namespace

void writeLinkTermHeader(Units& units, const Model& model, std::string_view label) {
  writeBinaryRecord(units, linkUnitOf(model), termHeader(model, label));
}

void writeLinkCountedHeader(Units& units, const Model& model, std::string_view label,
                            std::int32_t count) {
  // The count goes behind the label, so the first 36 bytes match a plain header. The caller
  // follows up with that number of writeLinkCellEntry calls; with a count of 0 the header stands
  // alone.
  BinaryRecord header = termHeader(model, label);
  header.add(count);
  writeBinaryRecord(units, linkUnitOf(model), header);
}

void writeLinkCellEntry(Units& units, const Model& model, std::int32_t layer, std::int32_t row,
                        std::int32_t column, float flow) {
  BinaryRecord entry(RecordLength::Fixed);
  // The indices run layer, row, column, the reverse of the sizes in the term header.
  entry.add(layer).add(row).add(column).add(flow);
  writeBinaryRecord(units, linkUnitOf(model), entry);
}

void writeLinkCellArray(Units& units, const Model& model, std::span<const float> cells) {
  assert(cells.size() >= static_cast<std::size_t>(model.numCells) && "a value for every cell");
  // A longer span is allowed: the record takes its length from the grid, not from the span.
  writeArrayRecord(units, linkUnitOf(model), cells.first(static_cast<std::size_t>(model.numCells)));
}

void writeLinkLayerRecord(Units& units, const Model& model, std::span<const std::int32_t> values) {
  assert(values.size() >= layerSize(model) && "a value for every column and row");
  writeArrayRecord(units, linkUnitOf(model), values.first(layerSize(model)));
}

void writeLinkLayerRecord(Units& units, const Model& model, std::span<const float> values) {
  assert(values.size() >= layerSize(model) && "a value for every column and row");
  writeArrayRecord(units, linkUnitOf(model), values.first(layerSize(model)));
}

void writeLinkRecord(Units& units, const Model& model, const BinaryRecord& record) {
  writeBinaryRecord(units, linkUnitOf(model), record);
}

} // namespace keldran
