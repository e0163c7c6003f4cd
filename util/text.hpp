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

} // namespace keldran
