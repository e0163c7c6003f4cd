// Framed binary records: the length markers before and after the data of every record.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace keldran {

class Units;

// Fixed: the length is known before the first item (scalars and fixed texts), so the header
// marker takes as few bytes as the length needs. RunTime: the record holds an array or a
// list, and the header marker is always 4 bytes.
enum class RecordLength { Fixed, RunTime };

// Collects the items of one record in file order (little-endian, no gaps).
class BinaryRecord {
public:
  explicit BinaryRecord(RecordLength kind) : kind_(kind) {}
  BinaryRecord& add(std::int32_t value);
  BinaryRecord& add(float value);
  BinaryRecord& add(double value);
  // `width` characters of text: cut, or filled with blanks on the right.
  BinaryRecord& addText(std::string_view text, std::size_t width);
  BinaryRecord& add(std::span<const std::int32_t> values);
  BinaryRecord& add(std::span<const float> values);
  BinaryRecord& add(std::span<const double> values);

  RecordLength kind() const { return kind_; }
  const std::vector<std::uint8_t>& data() const { return data_; }

private:
  RecordLength kind_;
  std::vector<std::uint8_t> data_;
};

// The header and trailer markers of a record of `dataBytes` bytes.
std::vector<std::uint8_t> recordHeader(std::size_t dataBytes, RecordLength kind);
std::vector<std::uint8_t> recordTrailer(std::size_t dataBytes, RecordLength kind);

// Writes one framed record to an unformatted unit.
void writeBinaryRecord(Units& units, int unit, const BinaryRecord& record);
// Writes one framed record that holds only `values`, without copying them.
void writeArrayRecord(Units& units, int unit, std::span<const float> values);
void writeArrayRecord(Units& units, int unit, std::span<const std::int32_t> values);

// Reads the next framed record's data bytes; false at end of file. A record cut short by
// the end of the file writes a message naming the file and stops.
bool readBinaryRecord(Units& units, int unit, std::vector<std::uint8_t>& data);

// Reads the next framed record with its data going straight into `data` (no copy): stores
// the first min(record length, data.size()) bytes, skips the rest of the record, and sets
// `length` to the record's data length. False at end of file; a record cut short stops as
// readBinaryRecord does.
bool readBinaryRecordInto(Units& units, int unit, std::span<std::uint8_t> data,
                          std::uint64_t& length);

} // namespace keldran
