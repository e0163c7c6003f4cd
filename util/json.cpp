// A small writer of JSON text, for the files that other programs read about a run.
#include "util/json.hpp"

#include "util/text.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace keldran {

namespace {

// The length of the valid UTF-8 sequence that starts `text` at `at` (2 to 4), or 0 when the
// bytes there are not one: a stray continuation byte, a sequence cut short, an overlong form,
// a surrogate or a code point past U+10FFFF.
std::size_t utf8Sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size())
    return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0u) != 0x80u)
      return 0;
    point = (point << 6) | (byte(k) & 0x3Fu);
  }
  const char32_t smallest = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
  if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
    return 0;
  return length;
}

} // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      // Decks written on other systems carry headings and file names in a single-byte code
      // page; a byte that starts no valid UTF-8 sequence is taken as Latin-1, so that the
      // text stays valid JSON and keeps its letters.
      const std::size_t length = utf8Sequence(text, at);
      if (length > 0) {
        out.append(text.substr(at, length));
        at += length - 1;
      } else {
        out += static_cast<char>(0xC0u | (u >> 6));
        out += static_cast<char>(0x80u | (u & 0x3Fu));
      }
      continue;
    }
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
    out_.append(2 * levels_.size(), ' ');
    level.brokeLines = true;
  }
  level.empty = false;
}

void JsonWriter::open(char bracket, bool isObject) {
  beforeValue(true);
  out_ += bracket;
  levels_.push_back({isObject, true, false});
}

void JsonWriter::close(char bracket) {
  assert(!levels_.empty() && "more closing than opening brackets");
  const Level level = levels_.back();
  levels_.pop_back();
  if (level.brokeLines) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += bracket;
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
  char text[24];
  out_.append(text, std::to_chars(text, text + sizeof text, number).ptr);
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
  // The cell arrays of a large model hold millions of these: the separators are written
  // here as value() would write them, without its checks for each one.
  beginArray();
  if (!numbers.empty()) {
    value(numbers.front());
    char text[16];
    for (const std::int32_t v : numbers.subspan(1)) {
      out_ += ", ";
      out_.append(text, std::to_chars(text, text + sizeof text, v).ptr);
    }
  }
  endArray();
}

} // namespace keldran
