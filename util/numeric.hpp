// Conversion of one numeric input field by the rules of fixed-field input.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldran {

// Reads an integer field: blanks anywhere are ignored, an optional sign, then digits; a
// field of blanks is 0. False for any other character or a value outside 32 bits.
bool parseIntegerField(std::string_view field, std::int32_t& value);

// Reads a real field under Fw.d (also E and G): blanks ignored, optional sign, digits with
// an optional point, optional exponent (E or D and a signed integer, or a bare sign and
// digits). Without a point the rightmost `decimals` digits are the fraction; without an
// exponent the value is divided by 10^scale. A blank field is 0. The result is correctly
// rounded to the target width. False for a character that cannot belong to the number.
bool parseRealField(std::string_view field, int decimals, int scale, float& value);
bool parseRealField(std::string_view field, int decimals, int scale, double& value);

} // namespace keldran
