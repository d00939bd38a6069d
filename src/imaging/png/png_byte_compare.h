// Loading and comparing bytes a word at a time, as the deflaters' searches
// do. Not for callers.
#ifndef TESSALINE_IMAGING_PNG_PNG_BYTE_COMPARE_H_
#define TESSALINE_IMAGING_PNG_PNG_BYTE_COMPARE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessaline::imaging::png {

// High bit of byte k set exactly where byte k of `x` is zero.
inline uint64_t ZeroBytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Bytes equal in a[0..] and b[0..], up to `most`.
inline size_t CommonLength(const uint8_t* a, const uint8_t* b, size_t most) {
  size_t n = 0;
  while (n + 8 <= most) {
    const uint64_t x = Load64(a + n), y = Load64(b + n);
    if (x != y) return n + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
    n += 8;
  }
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

// Bytes equal at the start of two 8-byte words, 0 to 8.
inline size_t SameBytes(uint64_t x, uint64_t y) {
  const uint64_t d = x ^ y;
  return d == 0 ? 8 : static_cast<size_t>(std::countr_zero(d)) / 8;
}

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_BYTE_COMPARE_H_
