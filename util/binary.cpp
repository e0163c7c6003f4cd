// Framed binary records: the length markers before and after the data of every record.
#include "util/binary.hpp"

#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

namespace keldran {

namespace {

// A marker of 4 bytes holds 4*L + 3 below 2^32, so no record can carry 2^30 bytes or more.
constexpr std::uint64_t kMaxRecordBytes = (std::uint64_t{1} << 30) - 1;

// Smallest marker size that holds `length`: the low two bits of a marker carry its size,
// and the rest carries the length, so each byte size covers a quarter of its range.
int markerSize(std::uint64_t length) {
  if (length < 64)
    return 1;
  if (length < 16384)
    return 2;
  if (length < 4194304)
    return 3;
  return 4;
}

int headerSize(std::size_t dataBytes, RecordLength kind) {
  return kind == RecordLength::RunTime ? 4 : markerSize(dataBytes);
}

template <class T>
void appendLittleEndian(std::vector<std::uint8_t>& out, const T* values, std::size_t count) {
  if (count == 0)
    return; // an empty array may have no storage to copy from
  const std::size_t at = out.size();
  out.resize(at + count * sizeof(T));
  std::memcpy(out.data() + at, values, count * sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t k = 0; k < count; ++k)
      std::reverse(out.begin() + static_cast<std::ptrdiff_t>(at + k * sizeof(T)),
                   out.begin() + static_cast<std::ptrdiff_t>(at + (k + 1) * sizeof(T)));
  }
}

void checkRecordSize(Units& units, int unit, std::size_t dataBytes) {
  if (dataBytes <= kMaxRecordBytes)
    return;
  stopWithMessage(units, {" A BINARY RECORD OF " + std::to_string(dataBytes) +
                              " BYTES IS TOO LONG: THE LIMIT IS " +
                              std::to_string(kMaxRecordBytes) + " BYTES",
                          " " + units.describe(unit)});
}

[[noreturn]] void cutShort(Units& units, int unit, const char* where, std::uint64_t dataBytes) {
  stopWithMessage(units, {" END OF FILE INSIDE THE " + std::string(where) +
                              " OF A BINARY RECORD OF " + std::to_string(dataBytes) + " BYTES",
                          " " + units.describe(unit)});
}

// One length marker: up to 4 bytes in file order.
struct Marker {
  std::array<std::uint8_t, 4> bytes{};
  std::ptrdiff_t size = 0;
};

Marker headerMarker(std::size_t dataBytes, RecordLength kind) {
  const int h = headerSize(dataBytes, kind);
  const std::uint64_t value =
      4 * static_cast<std::uint64_t>(dataBytes) + static_cast<std::uint64_t>(h - 1);
  Marker m;
  m.size = h;
  for (int k = 0; k < h; ++k)
    m.bytes[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
  return m;
}

// Most significant byte first, so the size bits end the trailer where a reader going
// backwards meets them.
Marker trailerMarker(std::size_t dataBytes, RecordLength kind) {
  const std::uint64_t framed = static_cast<std::uint64_t>(dataBytes) +
                               static_cast<std::uint64_t>(headerSize(dataBytes, kind));
  const int t = markerSize(framed);
  const std::uint64_t value = 4 * framed + static_cast<std::uint64_t>(t - 1);
  Marker m;
  m.size = t;
  for (int k = 0; k < t; ++k)
    m.bytes[static_cast<std::size_t>(t - 1 - k)] = static_cast<std::uint8_t>(value >> (8 * k));
  return m;
}

void writeFramed(Units& units, int unit, const void* data, std::size_t size, RecordLength kind) {
  checkRecordSize(units, unit, size);
  const Marker header = headerMarker(size, kind);
  const Marker trailer = trailerMarker(size, kind);
  units.writeBytes(unit, header.bytes.data(), static_cast<std::size_t>(header.size));
  if (size > 0)
    units.writeBytes(unit, data, size);
  units.writeBytes(unit, trailer.bytes.data(), static_cast<std::size_t>(trailer.size));
}

template <class T> void writeArray(Units& units, int unit, std::span<const T> values) {
  if constexpr (std::endian::native == std::endian::little) {
    writeFramed(units, unit, values.data(), values.size_bytes(), RecordLength::RunTime);
  } else {
    BinaryRecord record(RecordLength::RunTime);
    record.add(values);
    writeBinaryRecord(units, unit, record);
  }
}

// Reads the rest of a record's header after its first byte (in marker[0]): returns the size
// of the header, and the data length in `length`.
int readHeaderRest(Units& units, int unit, std::uint8_t (&marker)[4], std::uint64_t& length) {
  const int h = (marker[0] & 3) + 1;
  if (h > 1 && !units.readBytes(unit, marker + 1, static_cast<std::size_t>(h - 1)))
    cutShort(units, unit, "HEADER", 0);
  std::uint64_t value = 0;
  for (int k = 0; k < h; ++k)
    value |= std::uint64_t{marker[k]} << (8 * k);
  length = value >> 2;
  return h;
}

// Reads a record's trailer and stops the run when it does not match the header of `h` bytes
// that gave `length`.
void checkTrailer(Units& units, int unit, std::uint64_t length, int h) {
  // The writer sized the trailer from the framed length; its last byte confirms that size.
  const int t = markerSize(length + static_cast<std::uint64_t>(h));
  std::uint8_t trailer[4] = {};
  if (!units.readBytes(unit, trailer, static_cast<std::size_t>(t)))
    cutShort(units, unit, "TRAILER", length);
  std::uint64_t trailerValue = 0;
  for (int k = 0; k < t; ++k)
    trailerValue = (trailerValue << 8) | trailer[k];
  const std::uint64_t framed = length + static_cast<std::uint64_t>(h);
  if (trailerValue != 4 * framed + static_cast<std::uint64_t>(t - 1))
    stopWithMessage(
        units,
        {" THE TRAILER OF A BINARY RECORD OF " + std::to_string(length) +
             " BYTES DOES NOT MATCH ITS HEADER: THE FILE IS DAMAGED OR NOT A FILE OF RECORDS",
         " " + units.describe(unit)});
}

} // namespace

BinaryRecord& BinaryRecord::add(std::int32_t value) {
  appendLittleEndian(data_, &value, 1);
  return *this;
}

BinaryRecord& BinaryRecord::add(float value) {
  appendLittleEndian(data_, &value, 1);
  return *this;
}

BinaryRecord& BinaryRecord::add(double value) {
  appendLittleEndian(data_, &value, 1);
  return *this;
}

BinaryRecord& BinaryRecord::addText(std::string_view text, std::size_t width) {
  const std::size_t kept = std::min(text.size(), width);
  data_.insert(data_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept));
  data_.insert(data_.end(), width - kept, static_cast<std::uint8_t>(' '));
  return *this;
}

BinaryRecord& BinaryRecord::add(std::span<const std::int32_t> values) {
  appendLittleEndian(data_, values.data(), values.size());
  return *this;
}

BinaryRecord& BinaryRecord::add(std::span<const float> values) {
  appendLittleEndian(data_, values.data(), values.size());
  return *this;
}

BinaryRecord& BinaryRecord::add(std::span<const double> values) {
  appendLittleEndian(data_, values.data(), values.size());
  return *this;
}

std::vector<std::uint8_t> recordHeader(std::size_t dataBytes, RecordLength kind) {
  const Marker m = headerMarker(dataBytes, kind);
  return {m.bytes.begin(), m.bytes.begin() + m.size};
}

std::vector<std::uint8_t> recordTrailer(std::size_t dataBytes, RecordLength kind) {
  const Marker m = trailerMarker(dataBytes, kind);
  return {m.bytes.begin(), m.bytes.begin() + m.size};
}

void writeBinaryRecord(Units& units, int unit, const BinaryRecord& record) {
  writeFramed(units, unit, record.data().data(), record.data().size(), record.kind());
}

void writeArrayRecord(Units& units, int unit, std::span<const float> values) {
  writeArray(units, unit, values);
}

void writeArrayRecord(Units& units, int unit, std::span<const std::int32_t> values) {
  writeArray(units, unit, values);
}

bool readBinaryRecord(Units& units, int unit, std::vector<std::uint8_t>& data) {
  std::uint8_t marker[4] = {};
  if (!units.readBytes(unit, marker, 1)) {
    data.clear();
    return false;
  }
  std::uint64_t length = 0;
  const int h = readHeaderRest(units, unit, marker, length);

  // Grow the buffer as the bytes arrive, so a damaged header cannot claim a gigabyte that
  // the file does not hold.
  constexpr std::uint64_t kStep = std::uint64_t{1} << 24;
  data.clear();
  while (data.size() < length) {
    const std::size_t at = data.size();
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, length - at));
    data.resize(at + chunk);
    if (!units.readBytes(unit, data.data() + at, chunk))
      cutShort(units, unit, "DATA", length);
  }

  checkTrailer(units, unit, length, h);
  return true;
}

bool readBinaryRecordInto(Units& units, int unit, std::span<std::uint8_t> data,
                          std::uint64_t& length) {
  std::uint8_t marker[4] = {};
  length = 0;
  if (!units.readBytes(unit, marker, 1))
    return false;
  const int h = readHeaderRest(units, unit, marker, length);

  const auto stored = static_cast<std::size_t>(std::min<std::uint64_t>(length, data.size()));
  if (stored > 0 && !units.readBytes(unit, data.data(), stored))
    cutShort(units, unit, "DATA", length);
  // The part of a longer record that the caller has no room for passes through a small buffer.
  std::uint8_t skip[4096];
  for (std::uint64_t left = length - stored; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof skip));
    if (!units.readBytes(unit, skip, n))
      cutShort(units, unit, "DATA", length);
    left -= n;
  }

  checkTrailer(units, unit, length, h);
  return true;
}

} // namespace keldran
