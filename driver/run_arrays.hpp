// The companion file of the run description: the large arrays of a run as framed binary
// records, which the description references by file name, byte offset and shape.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace keldran {

class JsonWriter;

// The most values an array, and the most cells a model, may have for the arrays of the
// description to be written in place: a model of this size gives a description of some
// 50 kB, and a larger one keeps its description that small by moving its grid arrays into
// the companion file.
constexpr std::int64_t kInlineValues = 2048;

class RunArrays {
public:
  // `path` is where the companion file goes, `name` how the description names it (its
  // path from the description's folder); `modelCells` the number of cells of the grid.
  RunArrays(std::string path, std::string name, std::int64_t modelCells);

  // Whether an array of `count` values goes into the companion file.
  bool large(std::int64_t count) const {
    return count > kInlineValues || modelCells_ > kInlineValues;
  }
  // Writes the values as one framed record (4-byte length markers, column fastest) of the
  // companion file and their reference into the description:
  // {"file": NAME, "offset": BYTE, "shape": [...], "type": "int32" or "real32"}.
  void reference(JsonWriter& json, std::span<const float> values,
                 std::initializer_list<std::int64_t> shape);
  void reference(JsonWriter& json, std::span<const std::int32_t> values,
                 std::initializer_list<std::int64_t> shape);
  // Closes the companion file; false when it could not be written. A description that
  // references nothing leaves no companion file (an old one of the same name is removed).
  bool finish();
  const std::string& path() const { return path_; }

private:
  void writeRecord(const void* data, std::size_t bytes);
  template <class T> void writeValues(std::span<const T> values);
  void writeReference(JsonWriter& json, std::initializer_list<std::int64_t> shape,
                      const char* type);
  std::string path_;
  std::string name_;
  std::int64_t modelCells_;
  std::ofstream out_;
  std::uint64_t offset_ = 0;
  bool opened_ = false;
  bool failed_ = false;
};

// The companion file's name: the description's name with ".run.bin" for ".run.json".
std::string runArraysPath(const std::string& descriptionPath);

} // namespace keldran
