// Conversion of one numeric input field by the rules of fixed-field input.
#include "util/numeric.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace keldran {
namespace {

// The exponent of a normalised number is clamped to this size: any decimal exponent of
// this magnitude already overflows or underflows a double, however many digits precede it.
constexpr long kExponentClamp = 100000;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The sign and decimal exponent of a real field whose digits were handed to the sink, so
// that the value is exactly (digits as an integer) x 10^exponent.
struct RealText {
  bool negative = false;
  long exponent = 0; // value = digits x 10^exponent
};

// Scans a real field, handing each digit of the mantissa to `push`. Blanks anywhere are
// ignored. False for a character that cannot belong to the number.
template <class Sink>
bool scanReal(std::string_view field, int decimals, int scale, RealText& r, Sink&& push) {
  std::size_t i = 0;
  const std::size_t n = field.size();
  auto skipBlanks = [&] {
    while (i < n && field[i] == ' ')
      ++i;
  };
  skipBlanks();
  if (i < n && (field[i] == '+' || field[i] == '-')) {
    r.negative = field[i] == '-';
    ++i;
  }
  bool seenPoint = false;
  bool anyDigit = false;
  long fraction = 0; // digits after the point
  for (; i < n; ++i) {
    const char c = field[i];
    if (c == ' ')
      continue;
    if (isDigit(c)) {
      anyDigit = true;
      push(c);
      if (seenPoint)
        ++fraction;
      continue;
    }
    if (c == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    break;
  }
  // Without a point the rightmost `decimals` digits are the fraction.
  if (!seenPoint)
    fraction = decimals;

  bool hasExponent = false;
  long exponent = 0;
  if (i < n) {
    char c = field[i];
    bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd';
    if (!letter && c != '+' && c != '-')
      return false;
    if (!anyDigit)
      return false; // an exponent needs a number before it
    if (letter) {
      ++i;
      skipBlanks();
    }
    bool expNegative = false;
    if (i < n && (field[i] == '+' || field[i] == '-')) {
      expNegative = field[i] == '-';
      ++i;
    } else if (!letter) {
      return false;
    }
    bool expDigit = false;
    for (; i < n; ++i) {
      c = field[i];
      if (c == ' ')
        continue;
      if (!isDigit(c))
        return false;
      expDigit = true;
      if (exponent < kExponentClamp)
        exponent = exponent * 10 + (c - '0');
    }
    if (!expDigit)
      return false;
    if (expNegative)
      exponent = -exponent;
    hasExponent = true;
  }
  // A sign or a point alone is read as zero, as a blank field is.
  r.exponent = exponent - fraction - (hasExponent ? 0 : scale);
  return true;
}

// The usual field, read without the general conversion: blanks, a plain decimal number
// (see numeric.hpp), blanks; false hands the field to the general conversion.
template <class T> bool fastReal(std::string_view field, int decimals, int scale, T& value) {
  const char* p = field.data();
  const char* const end = p + field.size();
  while (p < end && *p == ' ')
    ++p;
  PlainDecimal d;
  p = scanPlainDecimal(p, end, d);
  if (p == nullptr)
    return false;
  while (p < end && *p == ' ')
    ++p;
  return p == end && plainDecimalValue(d, decimals, scale, value);
}

// Small fields fit the stack buffer; a longer one (a very wide field) uses the heap.
constexpr std::size_t kStackDigits = 96;

template <class T> bool parseReal(std::string_view field, int decimals, int scale, T& value) {
  if (fastReal(field, decimals, scale, value))
    return true;
  char stack[kStackDigits + 24];
  std::string heap;
  const bool useHeap = field.size() > kStackDigits;
  std::size_t len = 0;
  RealText r;
  bool leading = true; // drop leading zeros, which do not change the value
  auto push = [&](char c) {
    if (leading && c == '0')
      return;
    leading = false;
    if (useHeap)
      heap.push_back(c);
    else
      stack[len++] = c;
  };
  if (!scanReal(field, decimals, scale, r, push))
    return false;
  if (useHeap)
    len = heap.size();
  if (len == 0) {
    value = r.negative ? -T(0) : T(0);
    return true;
  }
  // Write "digits e exponent" and let from_chars round it once, correctly.
  char* digits = useHeap ? nullptr : stack;
  if (useHeap) {
    heap.resize(len + 24);
    digits = heap.data();
  }
  long exponent = r.exponent;
  if (exponent > kExponentClamp)
    exponent = kExponentClamp;
  if (exponent < -kExponentClamp)
    exponent = -kExponentClamp;
  char* end = digits + len;
  *end++ = 'e';
  end = std::to_chars(end, digits + len + 24, exponent).ptr;
  T result{};
  const auto [ptr, ec] = std::from_chars(digits, end, result);
  if (ec == std::errc::result_out_of_range) {
    // Too small for the type reads as zero; too large is not a number we can hold.
    const long magnitude = exponent + static_cast<long>(len);
    if (magnitude > 0)
      return false;
    result = T(0);
  } else if (ec != std::errc() || ptr != end) {
    return false;
  }
  value = r.negative ? -result : result;
  return true;
}

} // namespace

bool parseIntegerField(std::string_view field, std::int32_t& value) {
  std::size_t i = 0;
  const std::size_t n = field.size();
  while (i < n && field[i] == ' ')
    ++i;
  bool negative = false;
  if (i < n && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  // Accumulate the magnitude in 64 bits; anything past 2^31 is out of range either way.
  std::int64_t magnitude = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < n; ++i) {
    const char c = field[i];
    if (c == ' ')
      continue;
    if (!isDigit(c))
      return false;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLimit)
      return false;
  }
  if (!negative && magnitude == kLimit)
    return false;
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool parseRealField(std::string_view field, int decimals, int scale, float& value) {
  return parseReal(field, decimals, scale, value);
}

bool parseRealField(std::string_view field, int decimals, int scale, double& value) {
  return parseReal(field, decimals, scale, value);
}

} // namespace keldran
