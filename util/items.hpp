// The items that records are written from and read into: scalars, texts and arrays.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace keldran {

// One value, or one array of values, handed to a record writer. Reals of both widths are
// written from their exact binary value, so a float is carried as the double it equals.
struct OutItem {
  enum class Kind { Integer, Real, Text, IntArray, FloatArray, DoubleArray };
  Kind kind = Kind::Integer;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string_view text;
  std::span<const std::int32_t> ints;
  std::span<const float> floats;
  std::span<const double> doubles;
};

inline OutItem outItem(std::int32_t v) {
  OutItem i;
  i.kind = OutItem::Kind::Integer;
  i.integer = v;
  return i;
}
inline OutItem outItem(std::int64_t v) {
  OutItem i;
  i.kind = OutItem::Kind::Integer;
  i.integer = v;
  return i;
}
inline OutItem outItem(float v) {
  OutItem i;
  i.kind = OutItem::Kind::Real;
  i.real = static_cast<double>(v);
  return i;
}
inline OutItem outItem(double v) {
  OutItem i;
  i.kind = OutItem::Kind::Real;
  i.real = v;
  return i;
}
inline OutItem outItem(std::string_view v) {
  OutItem i;
  i.kind = OutItem::Kind::Text;
  i.text = v;
  return i;
}
inline OutItem outItem(const std::string& v) {
  return outItem(std::string_view(v));
}
inline OutItem outItem(const char* v) {
  return outItem(std::string_view(v));
}
inline OutItem outItem(std::span<const std::int32_t> v) {
  OutItem i;
  i.kind = OutItem::Kind::IntArray;
  i.ints = v;
  return i;
}
inline OutItem outItem(std::span<const float> v) {
  OutItem i;
  i.kind = OutItem::Kind::FloatArray;
  i.floats = v;
  return i;
}
inline OutItem outItem(std::span<const double> v) {
  OutItem i;
  i.kind = OutItem::Kind::DoubleArray;
  i.doubles = v;
  return i;
}
inline OutItem outItem(std::span<std::int32_t> v) {
  return outItem(std::span<const std::int32_t>(v));
}
inline OutItem outItem(std::span<float> v) {
  return outItem(std::span<const float>(v));
}
inline OutItem outItem(std::span<double> v) {
  return outItem(std::span<const double>(v));
}

// One target of a record reader. A text target takes its item length from the string's
// size before the read (size the string first, for example std::string(80, ' ')).
struct InItem {
  enum class Kind { Integer, Float, Double, Text, IntArray, FloatArray, DoubleArray };
  Kind kind = Kind::Integer;
  std::int32_t* integer = nullptr;
  float* real = nullptr;
  double* real64 = nullptr;
  std::string* text = nullptr;
  std::span<std::int32_t> ints;
  std::span<float> floats;
  std::span<double> doubles;
};

inline InItem inItem(std::int32_t& v) {
  InItem i;
  i.kind = InItem::Kind::Integer;
  i.integer = &v;
  return i;
}
inline InItem inItem(float& v) {
  InItem i;
  i.kind = InItem::Kind::Float;
  i.real = &v;
  return i;
}
inline InItem inItem(double& v) {
  InItem i;
  i.kind = InItem::Kind::Double;
  i.real64 = &v;
  return i;
}
inline InItem inItem(std::string& v) {
  InItem i;
  i.kind = InItem::Kind::Text;
  i.text = &v;
  return i;
}
inline InItem inItem(std::span<std::int32_t> v) {
  InItem i;
  i.kind = InItem::Kind::IntArray;
  i.ints = v;
  return i;
}
inline InItem inItem(std::span<float> v) {
  InItem i;
  i.kind = InItem::Kind::FloatArray;
  i.floats = v;
  return i;
}
inline InItem inItem(std::span<double> v) {
  InItem i;
  i.kind = InItem::Kind::DoubleArray;
  i.doubles = v;
  return i;
}

// Outcome of a read that the caller handles itself (most callers use the stopping forms).
enum class ReadStatus { Ok, EndOfFile, BadValue };
struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  std::string badField; // the text that did not convert, for BadValue
  bool ok() const { return status == ReadStatus::Ok; }
};

} // namespace keldran
