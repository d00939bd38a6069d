// Deflate blocks: the parsed data in chunks with their symbol counts, chunks
// merged into blocks where one code serves, and each block written with a
// dynamic code or stored. Shared by the deflaters; not for callers.
#ifndef TESSALINE_IMAGING_PNG_PNG_DEFLATE_BLOCKS_H_
#define TESSALINE_IMAGING_PNG_PNG_DEFLATE_BLOCKS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/png/png_bit_writer.h"
#include "imaging/png/png_deflate_format.h"
#include "imaging/png/png_deflate_match.h"

namespace tessaline::imaging::png {

// The data are parsed in chunks; neighbouring chunks share a block while
// their merged code is estimated cheaper than two codes, so blocks follow
// changes in the picture instead of a fixed length.
inline constexpr size_t kChunkBytes = 1 << 14;
// What a typical dynamic block header costs, in bits.
inline constexpr double kBlockHeaderBits = 400;

using Match = DeflateMatch;

// A parsed stretch of the data with its symbol counts.
struct Chunk {
  size_t raw_begin = 0, raw_end = 0;
  size_t match_begin = 0, match_end = 0;
  uint32_t lit[286];
  uint32_t dist[30];

  void Clear() {
    std::memset(lit, 0, sizeof lit);
    std::memset(dist, 0, sizeof dist);
  }
  // Appends the chunk that follows this one.
  void Add(const Chunk& next) {
    for (int k = 0; k < 286; ++k) lit[k] += next.lit[k];
    for (int k = 0; k < 30; ++k) dist[k] += next.dist[k];
    raw_end = next.raw_end;
    match_end = next.match_end;
  }
  // Entropy of the symbols plus a block header: close enough to the real
  // Huffman cost to decide where blocks end.
  double EstimatedBits() const {
    return Entropy(lit, 286) + Entropy(dist, 30) + kBlockHeaderBits;
  }
  // The extra bits its lengths and distances carry beside their codes.
  double ExtraBits() const {
    double bits = 0;
    for (int s = 257; s < 286; ++s)
      bits += static_cast<double>(lit[s]) * kLengthExtraBits[s - 257];
    for (int d = 0; d < 30; ++d)
      bits += static_cast<double>(dist[d]) * kDistBits[d];
    return bits;
  }
  static double Entropy(const uint32_t* f, int n) {
    double total = 0, sum = 0;
    for (int k = 0; k < n; ++k) total += f[k];
    for (int k = 0; k < n; ++k)
      if (f[k] > 1) sum += f[k] * FastLog2(static_cast<float>(f[k]));
    return total > 1 ? total * FastLog2(static_cast<float>(total)) - sum : 0;
  }
  // log2 to about 1e-4, by the exponent and a polynomial of the mantissa:
  // block decisions take many logarithms, and the library's is slow enough
  // to show in the coding time; this one also gives the same on every
  // machine.
  static double FastLog2(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const int exponent = static_cast<int>(bits >> 23) - 127;
    const float m = std::bit_cast<float>((bits & 0x7FFFFF) | 0x3F800000);
    const float p = -1.7417939f +
                    (2.8212026f +
                     (-1.4699568f + (0.44717955f - 0.056570851f * m) * m) * m) *
                        m;
    return exponent + 1.4426950408889634 * static_cast<double>(p);  // p is ln m
  }
};

// Counts of literals, four tables so that runs of one value do not make
// each count wait for the one before.
struct LiteralCounts {
  uint32_t h[4][256];
  void Clear() { std::memset(h, 0, sizeof h); }
  // Bytes d[from..to) four at a time while four are left; returns where
  // it stopped.
  size_t CountFours(const uint8_t* d, size_t from, size_t to) {
    size_t i = from;
    for (; i + 4 <= to; i += 4) {
      ++h[0][d[i]];
      ++h[1][d[i + 1]];
      ++h[2][d[i + 2]];
      ++h[3][d[i + 3]];
    }
    return i;
  }
  void Count(const uint8_t* d, size_t from, size_t to) {
    for (size_t i = CountFours(d, from, to); i < to; ++i) ++h[0][d[i]];
  }
  // The same where a repeat of three bytes or more starts at `to`: the last
  // bytes are counted without a loop, whose end photographs' short stretches
  // would mispredict, reading the repeat's first bytes and counting them 0.
  void CountBeforeRepeat(const uint8_t* d, size_t from, size_t to) {
    const size_t i = CountFours(d, from, to);
    const size_t left = to - i;
    h[0][d[i]] += left > 0;
    h[1][d[i + 1]] += left > 1;
    h[2][d[i + 2]] += left > 2;
  }
  void AddTo(uint32_t* lit) const {
    for (int v = 0; v < 256; ++v)
      lit[v] += h[0][v] + h[1][v] + h[2][v] + h[3][v];
  }
};

// Merges chunks[i], chunks[i + 1], ... into `block` while one code for the
// merged symbols is estimated cheaper than separate codes; returns the index
// of the first chunk not merged.
size_t MergeChunks(const Chunk* chunks, size_t i, size_t n, Chunk& block);

// One block for raw[raw_begin..raw_end) holding `count` matches, with
// dynamic Huffman codes, or stored where that is smaller. `lit_freq` and
// `dist_freq` count the symbols, as the parser tallied them.
void WriteBlock(BitWriter& w, const uint8_t* data, size_t raw_begin,
                size_t raw_end, const Match* matches, size_t count, bool final,
                uint32_t* lit_freq, const uint32_t* dist_freq);

// Stored blocks for data[0..n), the last one final with `final`.
void WriteStored(BitWriter& w, const uint8_t* data, size_t n, bool final);

// A final fixed-Huffman block holding only its end code: the whole stream
// of no data.
void WriteEmptyFinalBlock(BitWriter& w);

// An empty stored block, which ends a piece on a byte boundary so that the
// next piece can follow it.
void WriteEmptyStoredBlock(BitWriter& w);

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_DEFLATE_BLOCKS_H_
