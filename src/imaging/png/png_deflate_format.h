// The deflate format's fixed tables: length and distance codes with their
// extra bits, the order of a block header's code lengths. Shared by the
// deflaters; not for callers.
#ifndef TESSALINE_IMAGING_PNG_PNG_DEFLATE_FORMAT_H_
#define TESSALINE_IMAGING_PNG_PNG_DEFLATE_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessaline::imaging::png {

// The window: repeats reach at most this far back.
inline constexpr size_t kWindowSize = 32768;
// Longest code of the literal/length and distance codes, and of the code
// that sends their lengths.
inline constexpr int kMaxBits = 15;
inline constexpr int kMaxCodeLengthBits = 7;
// The order in which a block header sends the code length code's lengths.
inline constexpr uint8_t kCodeLengthOrder[19] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Extra bits of the code length symbols 16 (repeat), 17 and 18 (zeros).
inline constexpr int kHeaderExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 2, 3, 7};

// Length code (257..285) and its extra bits for match lengths 3..258.
struct LengthCode {
  uint16_t symbol;
  uint8_t extra_bits;
  uint16_t extra;
};

constexpr std::array<LengthCode, 259> MakeLengthTable() {
  constexpr uint16_t base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                 15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr uint8_t bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::array<LengthCode, 259> t{};
  for (int len = 3; len <= 258; ++len) {
    int code = 28;
    while (base[code] > len) --code;
    t[len] = {static_cast<uint16_t>(257 + code), bits[code],
              static_cast<uint16_t>(len - base[code])};
  }
  return t;
}
inline constexpr std::array<LengthCode, 259> kLength = MakeLengthTable();

inline constexpr uint16_t kDistBase[30] = {
    1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kDistBits[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                          4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                          9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Distance code for distances 1..32768.
inline uint8_t DistCode(uint32_t d) {
  static const std::array<uint8_t, 32769> table = [] {
    std::array<uint8_t, 32769> t{};
    int code = 0;
    for (uint32_t dist = 1; dist <= 32768; ++dist) {
      while (code < 29 && kDistBase[code + 1] <= dist) ++code;
      t[dist] = static_cast<uint8_t>(code);
    }
    return t;
  }();
  return table[d];
}

inline constexpr uint8_t kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                                 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Bits least-significant first, flushed eight bytes at a time: after Flush at
// most 7 bits wait, so up to 56 more can be added before the next Flush. The

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_DEFLATE_FORMAT_H_
