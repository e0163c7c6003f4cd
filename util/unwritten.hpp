// The mark of memory that nothing has written yet.
#pragma once

#include <cstdint>
#include <cstring>

namespace keldran {

// The bit pattern of every cell of a fresh work array: a quiet NaN as a 32-bit real, a NaN
// again when two cells are read as a 64-bit real, and 2146936229 as an integer. A value
// that nothing wrote shows up as a number that is none, never as what memory held.
inline constexpr std::uint32_t kUnwrittenCell = 0x7FF7A5A5u;

template <class T> bool isUnwritten(const T& value) {
  static_assert(sizeof(T) == 4);
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits == kUnwrittenCell;
}

} // namespace keldran
