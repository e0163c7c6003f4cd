// Validity check of an edit-descriptor format, usable at compile time and at run time.
#pragma once

#include <string_view>

namespace keldran {

// True when `text` is a parenthesised format made only of the items of the record
// notation (Iw, Fw.d, Ew.d, Gw.d, kP, Aw, A, nX, /, 'text', r(...), :).
// Placeholder until the format parser lands: checks parentheses and quotes only.
constexpr bool isValidFormatText(std::string_view text) noexcept {
  int depth = 0;
  bool inQuote = false;
  if (text.empty() || text.front() != '(') return false;
  for (char c : text) {
    if (c == '\'') { inQuote = !inQuote; continue; }
    if (inQuote) continue;
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) return false;
  }
  return depth == 0 && !inQuote;
}

}  // namespace keldran
