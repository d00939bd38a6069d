// The string search of the run-length deflater: repeats at any distance,
// found through a table of the last places each four bytes were seen, and
// taken only where estimated cheaper than the literals and runs they
// replace. A quick search (the last place, checked without reading the
// bytes there, runs beside) and a thorough one (one step of lazy matching).
// Not for callers.
#ifndef TESSALINE_IMAGING_PNG_PNG_STRING_SEARCH_H_
#define TESSALINE_IMAGING_PNG_PNG_STRING_SEARCH_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/cpu_features.h"
#include "imaging/png/png_byte_compare.h"
#include "imaging/png/png_deflate_blocks.h"
#include "imaging/png/png_symbol_costs.h"

namespace tessaline::imaging::png {

// Bits of the hash of four bytes that index the quick search's table.
inline constexpr int kHashBits = 15;
// The thorough search keeps the last kWays places of each hash of four
// bytes, and stops at repeats of kNiceLength bytes.
inline constexpr int kLazyHashBits = 15;
inline constexpr int kWays = 1;
inline constexpr size_t kNiceLength = 64;
inline constexpr size_t kTableEntries =
    std::max(size_t{1} << kHashBits, (size_t{1} << kLazyHashBits) * kWays);

// Where the quick search keeps the last place of four bytes `four`.
inline uint32_t QuickStringHash(uint32_t four) {
  return (four * 2654435761u) >> (32 - kHashBits);
}

// What the bytes of a stretch are estimated to cost as literals and runs,
// summed from its start, in sixteenths of a bit: repeats are weighed by
// differences of two sums instead of a loop over their bytes.
class LiteralCostSums {
 public:
  // Sums over data[from..to).
  void Reset(const SymbolCosts& costs, const uint8_t* data, size_t from,
             size_t to) {
    from_ = from;
    sum_.resize(to - from + 1);
    uint32_t total = 0;
    sum_[0] = 0;
    // Bytes inside runs of four or more are nearly free: runs code them.
    size_t i = from;
    for (; i < to && i < 3; ++i) {
      total += costs.literal[data[i]];
      sum_[i - from + 1] = total;
    }
    // Eight bytes at a time: the high bit of byte k of `run` is set where
    // byte k equals the three before it.
    for (; i + 8 <= to; i += 8) {
      const uint64_t x = Load64(data + i);
      const uint64_t run = ZeroBytes(x ^ Load64(data + i - 1)) &
                           ZeroBytes(x ^ Load64(data + i - 2)) &
                           ZeroBytes(x ^ Load64(data + i - 3));
      uint32_t* out = sum_.data() + (i - from + 1);
      for (int k = 0; k < 8; ++k) {
        const uint32_t v = static_cast<uint8_t>(x >> (8 * k));
        total += (run >> (8 * k + 7)) & 1 ? 8 : costs.literal[v];
        out[k] = total;
      }
    }
    for (; i < to; ++i) {
      const uint8_t v = data[i];
      const bool run =
          (v == data[i - 1]) & (v == data[i - 2]) & (v == data[i - 3]);
      total += run ? 8 : costs.literal[v];
      sum_[i - from + 1] = total;
    }
  }
  uint32_t Of(size_t pos, size_t n) const {
    return sum_[pos + n - from_] - sum_[pos - from_];
  }

 private:
  size_t from_ = 0;
  std::vector<uint32_t> sum_;
};

// The quick search's table: for each hash of four bytes, the low 16 bits
// of the last place they were seen and a 16-bit check of the five bytes
// there. It holds places of one stretch of data: clear it (zeros) before
// another. Each place looked up sees every place remembered before it.
inline constexpr size_t kQuickTableEntries = size_t{1} << kHashBits;

// Remembers the places [from, to) of data in `table` without parsing
// them, so that a trial piece after them finds repeats reaching back.
void RememberStrings(const uint8_t* data, size_t size, size_t from, size_t to,
                     uint32_t* table, CodePath path);

// Parses data[ch.raw_begin..] into `ch` as ParseChunk does, but looks for
// repeats at any distance too, through `table` (see kQuickTableEntries): a
// repeat of five bytes or more is taken where it is longer than the run of
// one byte at the same place and estimated cheaper than its bytes. `ahead`
// (see LooksAhead) looks up places ahead of the parse, those inside short
// repeats too; otherwise only the places the parse stops at are looked up.
void ParseChunkStrings(const uint8_t* data, size_t size, uint32_t* table,
                       CodePath path, bool ahead, const SymbolCosts& costs,
                       std::vector<Match>& matches, LiteralCounts& counts,
                       Chunk& ch, size_t bytes = kChunkBytes);

// Whether the chunk after `before` is parsed looking ahead: where the parse
// stopped at more than one place in four (a literal or a repeat each, as in
// photographs, short repeats among them), looking up every place without
// branches is quicker than a branch at every stop; where long repeats
// covered most (screenshots, alpha pictures), the places inside them would
// be looked up for little, and only the places the parse stops at are.
bool LooksAhead(const Chunk& before);

// Parses data[ch.raw_begin..] into `ch` as ParseChunkStrings does, but
// searches harder: the last kWays places each four bytes were seen are kept
// in buckets of `table`, the places inside repeats included, and of the repeats
// there the longest is taken where estimated cheaper than literals and runs.
// One step of lazy matching: a repeat found a byte later that saves more wins,
// the byte between going as a literal.
void ParseChunkLazy(const uint8_t* data, size_t size, uint32_t* table,
                    uint32_t base, const SymbolCosts& costs,
                    LiteralCostSums& sums, std::vector<Match>& matches,
                    LiteralCounts& counts, Chunk& ch,
                    size_t bytes = kChunkBytes);

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_STRING_SEARCH_H_
