// A small writer of JSON text, for the files that other programs read about a run.
#include "util/json.hpp"

#include "util/text.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace keldran {

// Bytes without a case below and not under 0x20 pass through unchanged, so text beyond ASCII keeps
// the encoding it came in.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
      // be escaped as a control character.
      if (static_cast<unsigned char>(c) < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        out += escape;
      } else {
        out += c;
      }
    }
  }
  out += '"';
  return out;
}

// Writes the separator due before a value and updates the enclosing level. A value after a key
// needs none, because key() has already written the comma, line break and indent.
void JsonWriter::beforeValue(bool nested) {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty())
    return;
  Level& level = levels_.back();
  assert(!level.isObject && "an object member needs its key first");
  if (!level.empty)
    out_ += nested ? "," : ", ";
  if (nested) {
    out_ += '\n';
    // The new element's own level is not pushed yet, so an array inside one outermost array is
    // indented by 2 blanks.
    out_.append(2 * levels_.size(), ' ');
    level.brokeLines = true;
  }
  level.empty = false;
}

void JsonWriter::open(char bracket, bool isObject) {
  // Must run before the push, since the comma and line break belong to the parent level.
  beforeValue(true);
  out_ += bracket;
  levels_.push_back({isObject, true, false});
}

void JsonWriter::close(char bracket) {
  assert(!levels_.empty() && "more closing than opening brackets");
  const Level level = levels_.back();
  // Popping first gives the closing bracket its parent's indent; an empty level never broke lines
  // and closes as [] or {}.
  levels_.pop_back();
  if (level.brokeLines) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += bracket;
  // Only the outermost bracket ends the text with a newline.
  if (levels_.empty())
    out_ += '\n';
}

void JsonWriter::beginObject() {
  open('{', true);
}
void JsonWriter::endObject() {
  close('}');
}
void JsonWriter::beginArray() {
  open('[', false);
}
void JsonWriter::endArray() {
  close(']');
}

void JsonWriter::key(std::string_view name) {
  assert(!levels_.empty() && levels_.back().isObject && "a key belongs in an object");
  Level& level = levels_.back();
  if (!level.empty)
    out_ += ',';
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
  out_ += jsonString(name);
  out_ += ": ";
  level.empty = false;
  level.brokeLines = true;
  // Makes the next beforeValue() skip its separator once, and its assertion that no bare value
  // stands in an object.
  afterKey_ = true;
}

void JsonWriter::value(std::string_view text) {
  beforeValue(false);
  out_ += jsonString(text);
}
void JsonWriter::value(bool flag) {
  beforeValue(false);
  out_ += flag ? "true" : "false";
}
void JsonWriter::value(std::int64_t number) {
  beforeValue(false);
  out_ += std::to_string(number);
}
void JsonWriter::value(float number) {
  beforeValue(false);
  out_ += std::isfinite(number) ? exactNumberText(number) : "null";
}
void JsonWriter::value(double number) {
  beforeValue(false);
  if (!std::isfinite(number)) {
    out_ += "null";
    return;
  }
  // The longest shortest-form double takes 24 characters, as in -1.7976931348623157e+308, so the
  // conversion cannot run out of room.
  char buffer[32];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, r.ptr);
}
void JsonWriter::null() {
  beforeValue(false);
  out_ += "null";
}

void JsonWriter::values(std::span<const float> numbers) {
  beginArray();
  for (const float v : numbers)
    value(v);
  endArray();
}
void JsonWriter::values(std::span<const std::int32_t> numbers) {
  beginArray();
  for (const std::int32_t v : numbers)
    value(v);
  endArray();
}

} // namespace keldran
