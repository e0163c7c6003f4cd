// The companion file of the run description: large arrays as framed binary records.
#include "driver/run_arrays.hpp"

#include "util/binary.hpp"
#include "util/json.hpp"

#include <bit>
#include <filesystem>

namespace keldran {

// Moves large arrays out of the JSON description into a binary file beside it, leaving a small
// reference object in the JSON. Each reference() call first writes the JSON object with the
// current offset, then appends the record, which advances that offset. finish() comes after the
// last reference, as it closes the stream and reports the result.
RunArrays::RunArrays(std::string path, std::string name, std::int64_t modelCells)
    : path_(std::move(path)), name_(std::move(name)), modelCells_(modelCells) {}

void RunArrays::writeRecord(const void* data, std::size_t bytes) {
  // A 4-byte length marker holds records below 2^30 bytes.
  if (bytes >= (std::size_t{1} << 30)) {
    failed_ = true;
    return;
  }
  // Opening waits for the first record, so a run without large arrays never creates or truncates
  // the file here.
  if (!opened_) {
    out_.open(path_, std::ios::binary | std::ios::trunc);
    opened_ = true;
    failed_ = !out_;
  }
  const std::vector<std::uint8_t> header = recordHeader(bytes, RecordLength::RunTime);
  const std::vector<std::uint8_t> trailer = recordTrailer(bytes, RecordLength::RunTime);
  out_.write(reinterpret_cast<const char*>(header.data()),
             static_cast<std::streamsize>(header.size()));
  out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  out_.write(reinterpret_cast<const char*>(trailer.data()),
             static_cast<std::streamsize>(trailer.size()));
  failed_ = failed_ || !out_;
  // The next record starts after both markers: 3000 floats are 12000 bytes, so with two 4-byte
  // markers the offset grows by 12008.
  offset_ += header.size() + bytes + trailer.size();
}

void RunArrays::writeReference(JsonWriter& json, std::initializer_list<std::int64_t> shape,
                               const char* type) {
  json.beginObject();
  json.field("file", name_);
  json.field("offset", static_cast<std::int64_t>(offset_));
  json.key("shape");
  json.beginArray();
  for (const std::int64_t n : shape)
    json.value(n);
  json.endArray();
  json.field("type", type);
  json.endObject();
}

// The values go out as they lie in memory where the machine is little-endian, as the
// framing is; elsewhere byte by byte through a record.
template <class T> void RunArrays::writeValues(std::span<const T> values) {
  if constexpr (std::endian::native == std::endian::little) {
    writeRecord(values.data(), values.size_bytes());
  } else {
    BinaryRecord record(RecordLength::RunTime);
    record.add(values);
    writeRecord(record.data().data(), record.data().size());
  }
}

void RunArrays::reference(JsonWriter& json, std::span<const float> values,
                          std::initializer_list<std::int64_t> shape) {
  // Must precede writeValues, which moves offset_ past this record; the offset stored is that of
  // the leading length marker, not of the first value.
  writeReference(json, shape, "real32");
  writeValues(values);
}

void RunArrays::reference(JsonWriter& json, std::span<const std::int32_t> values,
                          std::initializer_list<std::int64_t> shape) {
  writeReference(json, shape, "int32");
  writeValues(values);
}

bool RunArrays::finish() {
  if (!opened_) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    return true;
  }
  out_.close();
  // Closing flushes buffered bytes, so a full disk may show up only now; hence the stream is
  // tested again after close().
  return !failed_ && !out_.fail();
}

std::string runArraysPath(const std::string& descriptionPath) {
  const std::string suffix = ".run.json";
  // The size test keeps the unsigned subtraction from wrapping on short names. "m.run.json" gives
  // "m.run.bin", while "m.json" gives "m.json.bin".
  if (descriptionPath.size() >= suffix.size() &&
      descriptionPath.compare(descriptionPath.size() - suffix.size(), suffix.size(), suffix) == 0)
    return descriptionPath.substr(0, descriptionPath.size() - suffix.size()) + ".run.bin";
  return descriptionPath + ".bin";
}

} // namespace keldran
