// Small text helpers that the packages' own messages are built with.
#include "util/text.hpp"

#include <charconv>

namespace keldran {

// The result owns its characters, so the parts need only last through the call.
std::string joinText(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts)
    text.append(part);
  return text;
}

// Only spaces count as blanks; a trailing tab stays. The result points into the caller's
// characters, which must outlive it.
std::string_view trimRight(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view trimBoth(std::string_view text) {
  // An all-blank text must be caught here, since substr at npos would throw.
  const std::size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view{} : trimRight(text.substr(start));
}

std::string exactNumberText(float value) {
  char buffer[32];
  // to_chars writes no terminating null, so r.ptr gives the end.
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

} // namespace keldran
