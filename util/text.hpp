// Small text helpers that the packages' own messages are built with.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace keldran {

// The parts one after the other.
std::string joinText(std::initializer_list<std::string_view> parts);

// The text without its trailing blanks.
std::string_view trimRight(std::string_view text);

// The text without its leading and trailing blanks (empty for a blank text).
std::string_view trimBoth(std::string_view text);

// The shortest decimal text that reads back as exactly this 32-bit value ("0.1", "1e+30"),
// for files that other programs read: no digit of the stored value is lost.
std::string exactNumberText(float value);

} // namespace keldran
