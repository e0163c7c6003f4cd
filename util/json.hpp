// A small writer of JSON text, for the files that other programs read about a run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldran {

// Writes JSON as it is called: every member of an object on its own line, the elements of
// an array on one line unless they are arrays or objects themselves. Keys and values must
// come in a valid order (a key before every member value); that is the caller's duty.
class JsonWriter {
public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(bool flag);
  void value(std::int64_t number);
  void value(std::int32_t number) { value(static_cast<std::int64_t>(number)); }
  // A 32-bit real in the digits that read back as the same value; NaN and infinities,
  // which JSON cannot hold, are written as null.
  void value(float number);
  // A 64-bit real in its shortest digits that read back as the same value; null when it is
  // not finite.
  void value(double number);
  void null();
  // A member of an object: its key and its value.
  template <class T> void field(std::string_view name, const T& v) {
    key(name);
    value(v);
  }
  // One array of the values.
  void values(std::span<const float> numbers);
  void values(std::span<const std::int32_t> numbers);
  const std::string& text() const { return out_; }

private:
  void beforeValue(bool nested);
  void open(char bracket, bool isObject);
  void close(char bracket);
  struct Level {
    bool isObject = false;
    bool empty = true;
    bool brokeLines = false; // an element stood on a line of its own
  };
  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

// The text as a JSON string literal, with quotes and escapes.
std::string jsonString(std::string_view text);

} // namespace keldran
