// The records of the flow-transport link file that every contributing package writes: term
// headers, counted term headers, cell entries, cell arrays and layer records.
#pragma once

#include "core/model.hpp"
#include "util/binary.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace keldran {

class Units;

// The unit of the link file; 0 when the name file does not ask for one.
inline std::int32_t linkUnitOf(const Model& model) {
  return unitOf(model, Slot::LMT);
}

// Term header (36 bytes): period, step, columns, rows, layers and the 16-character label.
void writeLinkTermHeader(Units& units, const Model& model, std::string_view label);

// Counted term header (40 bytes): the term header followed by `count`, the number of cell
// entries that follow it.
void writeLinkCountedHeader(Units& units, const Model& model, std::string_view label,
                            std::int32_t count);

// Cell entry (16 bytes): 1-based layer, row and column, and the flow of that cell.
void writeLinkCellEntry(Units& units, const Model& model, std::int32_t layer, std::int32_t row,
                        std::int32_t column, float flow);

// One record holding a value for every cell of the grid, column fastest.
void writeLinkCellArray(Units& units, const Model& model, std::span<const float> cells);

// One record holding a value for every column and row of one layer, column fastest: the
// layer indicators or the rates of an areal term.
void writeLinkLayerRecord(Units& units, const Model& model, std::span<const std::int32_t> values);
void writeLinkLayerRecord(Units& units, const Model& model, std::span<const float> values);

// Writes one framed record of any other content to the link file.
void writeLinkRecord(Units& units, const Model& model, const BinaryRecord& record);

// A layer record of indicators worked out column by column: `layerOf(ij)` for every column
// and row ij (0-based, column fastest).
template <class LayerOf>
void writeLinkLayerIndicators(Units& units, const Model& model, LayerOf&& layerOf) {
  BinaryRecord record(RecordLength::RunTime);
  const std::int64_t plane = static_cast<std::int64_t>(model.numCols) * model.numRows;
  for (std::int64_t ij = 0; ij < plane; ++ij)
    record.add(static_cast<std::int32_t>(layerOf(ij)));
  writeLinkRecord(units, model, record);
}

} // namespace keldran
