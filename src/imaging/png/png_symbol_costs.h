// What the run-length deflater's parsers estimate each symbol to cost, learnt
// from the chunk parsed before. Not for callers.
#ifndef TESSALINE_IMAGING_PNG_PNG_SYMBOL_COSTS_H_
#define TESSALINE_IMAGING_PNG_PNG_SYMBOL_COSTS_H_

#include <algorithm>
#include <bit>
#include <cstdint>

#include "imaging/png/png_deflate_blocks.h"
#include "imaging/png/png_deflate_format.h"
#include "imaging/png/png_huffman.h"

namespace tessaline::imaging::png {

// 16 * log2(x) for x >= 1, in whole sixteenths, by integers alone so that
// every machine decides alike.
inline uint32_t Log2x16(uint32_t x) {
  const int top = std::bit_width(x) - 1;
  const uint32_t frac =
      top >= 4 ? (x >> (top - 4)) & 15 : (x << (4 - top)) & 15;
  // 16 * log2(1 + f / 16) for f = 0..15.
  static constexpr uint8_t kFrac[16] = {0,  1,  3,  4,  6,  7,  8,  9,
                                        11, 12, 13, 14, 15, 16, 17, 17};
  return 16 * static_cast<uint32_t>(top) + kFrac[frac];
}

// What symbols are estimated to cost, in sixteenths of a bit, from the
// counts of the chunk parsed before: the parser takes a repeat only where
// it is cheaper than the literals it stands for.
struct SymbolCosts {
  uint32_t literal[256];
  uint32_t length[259];   // by match length, extra bits included
  uint32_t distance[30];  // by distance code, extra bits included

  // Before any counts: literals by their distance from zero, as filtered
  // bytes are spread, and middling lengths and distances.
  SymbolCosts() {
    for (int v = 0; v < 256; ++v) {
      const int x = v < 128 ? v : 256 - v;
      literal[v] = 16 * static_cast<uint32_t>(
                            2 + std::bit_width(static_cast<unsigned>(x)));
    }
    for (int n = 3; n <= 258; ++n)
      length[n] = 16 * (7 + uint32_t{kLength[n].extra_bits});
    for (int d = 0; d < 30; ++d)
      distance[d] = 16 * (5 + uint32_t{kDistBits[d]});
  }
  // What the symbols cost with `code`.
  void Take(const BlockCode& code) {
    for (int v = 0; v < 256; ++v) literal[v] = 16 * uint32_t{code.lit_len[v]};
    for (int n = 3; n <= 258; ++n)
      length[n] = 16 * (uint32_t{code.lit_len[kLength[n].symbol]} +
                        kLength[n].extra_bits);
    for (int d = 0; d < 30; ++d)
      distance[d] = 16 * (uint32_t{code.dist_len[d]} + kDistBits[d]);
  }
  void Learn(const Chunk& ch) {
    uint32_t lit_total = 0, dist_total = 0;
    for (int k = 0; k < 286; ++k) lit_total += ch.lit[k];
    for (int k = 0; k < 30; ++k) dist_total += ch.dist[k];
    const uint32_t lt = Log2x16(lit_total + 1), dt = Log2x16(dist_total + 1);
    // Symbols not seen cost as much as one seen once more.
    const auto cost = [](uint32_t total, uint32_t count) {
      return std::max<uint32_t>(16, total - Log2x16(count + 1) + 8);
    };
    for (int v = 0; v < 256; ++v) literal[v] = cost(lt, ch.lit[v]);
    for (int n = 3; n <= 258; ++n)
      length[n] = cost(lt, ch.lit[kLength[n].symbol]) +
                  16 * uint32_t{kLength[n].extra_bits};
    for (int d = 0; d < 30; ++d)
      distance[d] = cost(dt, ch.dist[d]) + 16 * uint32_t{kDistBits[d]};
  }
};

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_SYMBOL_COSTS_H_
