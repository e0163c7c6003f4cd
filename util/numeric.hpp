// Conversion of one numeric input field by the rules of fixed-field input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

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

// --- The quick road for plain numbers ----------------------------------------------------
//
// Nearly every number of a deck is plain: a sign, at most 19 digits with an
// optional point, and an optional exponent that starts with a letter. Such a number is
// scanned in one pass and, where the digits and the power of ten are both exact in the
// arithmetic, converted by one multiplication or division, which rounds once and so gives
// the correctly rounded value, the same the general conversion gives (digits up to 2^53 and
// powers of ten up to 10^22 are exact in double; up to 2^24 and 10^10 in float). A float
// reached through a double is rounded twice, which can differ only when the double lies
// exactly halfway between two floats; such a value, like every other number, is left to the
// general conversion. The readers inline this road into their loops over values.

// A scanned plain number: its value is (negative ? -1 : 1) x digits x 10^exponent, with the
// exponent still to be corrected for the digits after the point and the field's rules.
struct PlainDecimal {
  std::uint64_t digits = 0;
  int fraction = 0; // digits after the point
  int exponent = 0;
  bool negative = false, point = false, hasExponent = false;
};

// Scans a plain number from p, stopping at the first character that cannot continue it;
// returns where it stopped, or nullptr when the text there is no plain number (no digit,
// more than 19 digits with leading zeros counted, an exponent letter without digits or with
// more than four).
inline const char* scanPlainDecimal(const char* p, const char* end, PlainDecimal& d) {
  const auto digit = [](const char* at) { return static_cast<unsigned char>(*at - '0') <= 9; };
  if (p < end && (*p == '+' || *p == '-'))
    d.negative = *p++ == '-';
  const char* const first = p;
  std::uint64_t digits = 0;
  for (; p < end && digit(p); ++p)
    digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
  std::ptrdiff_t count = p - first;
  if (p < end && *p == '.') {
    d.point = true;
    const char* const fraction = ++p;
    for (; p < end && digit(p); ++p)
      digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    d.fraction = static_cast<int>(p - fraction);
    count += p - fraction;
  }
  if (count == 0 || count > 19)
    return nullptr;
  d.digits = digits;
  if (p < end && (*p == 'E' || *p == 'e' || *p == 'D' || *p == 'd')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
      negative = *p++ == '-';
    const char* const exponent = p;
    int value = 0;
    for (; p < end && digit(p) && p - exponent < 5; ++p)
      value = value * 10 + (*p - '0');
    if (p == exponent || p - exponent > 4)
      return nullptr;
    d.exponent = negative ? -value : value;
    d.hasExponent = true;
  }
  return p;
}

// Powers of ten that are exact in double and in float.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr float kExactPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                         1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The value of a scanned plain number read under Fw.d with scale factor kP (as
// parseRealField reads it); false when it needs the general conversion.
template <class T>
inline bool plainDecimalValue(const PlainDecimal& d, int decimals, int scale, T& value) {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
  const int e10 = d.exponent - (d.point ? d.fraction : decimals) - (d.hasExponent ? 0 : scale);
  if (d.digits == 0) {
    value = d.negative ? -T(0) : T(0);
    return true;
  }
  if constexpr (std::is_same_v<T, float>) {
    if (d.digits <= (std::uint64_t{1} << 24) && e10 >= -10 && e10 <= 10) {
      const auto f = static_cast<float>(d.digits);
      const float r = e10 >= 0 ? f * kExactPow10f[e10] : f / kExactPow10f[-e10];
      value = d.negative ? -r : r;
      return true;
    }
  }
  if (d.digits > (std::uint64_t{1} << 53) || e10 < -22 || e10 > 22)
    return false;
  const auto m = static_cast<double>(d.digits);
  const double r = e10 >= 0 ? m * kExactPow10[e10] : m / kExactPow10[-e10];
  if constexpr (std::is_same_v<T, float>) {
    if (!(r >= static_cast<double>(std::numeric_limits<float>::min()) &&
          r <= static_cast<double>(std::numeric_limits<float>::max())))
      return false; // outside the normal floats
    std::uint64_t bits = 0;
    std::memcpy(&bits, &r, sizeof bits);
    if ((bits & 0x1FFFFFFFu) == 0x10000000u)
      return false; // halfway between two floats: rounded from the digits themselves
    const auto f = static_cast<float>(r);
    value = d.negative ? -f : f;
  } else {
    value = d.negative ? -r : r;
  }
  return true;
}

} // namespace keldran
