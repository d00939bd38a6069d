#include "imaging/png/png_string_search.h"

#include <bit>
#include <cstring>

#include "imaging/png/png_deflate_format.h"

namespace tessaline::imaging::png {
namespace {

// Runs of one byte shorter than this are left to the literals: a short run
// taken where a longer repeat starts would stand in its way.
constexpr size_t kMinRun = 4;
constexpr uint32_t kRepeatMargin = 16 * 8;

// Whether a repeat of the n bytes at p, `distance` back, is estimated to
// cost less than them as literals and runs.
inline bool Cheaper(const SymbolCosts& costs, const uint8_t* p, size_t n,
                    size_t distance) {
  // Bytes inside runs of four or more are nearly free: runs code them.
  uint32_t literals = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool run =
        i >= 3 && p[i] == p[i - 1] && p[i] == p[i - 2] && p[i] == p[i - 3];
    literals += run ? 8 : costs.literal[p[i]];
  }
  return costs.length[n] +
             costs.distance[DistCode(static_cast<uint32_t>(distance))] +
             kRepeatMargin <
         literals;
}

// The estimated saving of coding the n bytes at pos as one repeat
// `distance` back instead of as literals and runs, in sixteenths of a bit;
// negative where the repeat costs more.
inline int32_t Gain(const SymbolCosts& costs, const LiteralCostSums& sums,
                    size_t pos, size_t n, size_t distance) {
  const uint32_t repeat =
      costs.length[n] +
      costs.distance[DistCode(static_cast<uint32_t>(distance))] +
      (distance > 1 ? kRepeatMargin : 0);
  return static_cast<int32_t>(sums.Of(pos, n)) - static_cast<int32_t>(repeat);
}

inline uint32_t LazyHash(uint32_t four) {
  return (four * 2654435761u) >> (32 - kLazyHashBits);
}

// Puts `entry` first in its bucket; the oldest entry falls out.
inline void Remember(uint32_t* bucket, uint32_t entry) {
  for (int w = kWays - 1; w > 0; --w) bucket[w] = bucket[w - 1];
  bucket[0] = entry;
}

// The best repeat found at one position.
struct Found {
  uint32_t length = 0;
  uint32_t distance = 0;
  int32_t gain = 0;
};

// Looks up the repeats of data[pos..] in its bucket of `table`, puts pos
// into the bucket, and returns the longest repeat found (or the run of one
// byte there) if it is estimated to pay. pos must be at least 1 and below
// size - 8.
// Inlined by force: the compiler leaves a function called from two places
// out of line, and its result would then come back through memory on every
// step of the search.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((always_inline))
#endif
inline Found
FindRepeat(const uint8_t* data, size_t size, size_t pos, uint32_t* table,
           uint32_t base, const SymbolCosts& costs,
           const LiteralCostSums& sums) {
  const uint8_t* p = data + pos;
  const uint64_t here = Load64(p);
  uint32_t* bucket =
      table + size_t{LazyHash(static_cast<uint32_t>(here))} * kWays;
  uint32_t seen[kWays];
  std::memcpy(seen, bucket, sizeof seen);
  Remember(bucket, base + static_cast<uint32_t>(pos) + 1);
  const size_t most = std::min<size_t>(258, size - pos);
  // The first eight bytes of every candidate without branches, which
  // photographs would mispredict; only candidates that match all eight are
  // followed further.
  size_t run = SameBytes(here, Load64(p - 1));
  size_t length = 0, distance = 0;
  size_t whole = 0;  // candidates matching all eight bytes, a bit each
  size_t back[kWays];
  for (int w = 0; w < kWays; ++w) {
    // Entries from earlier data (at or below `base`) are no use.
    const bool live = seen[w] > base;
    back[w] = live ? pos + base + 1 - seen[w] : 1;
    const bool usable = back[w] >= 2 && back[w] <= 32768;
    const size_t n = usable ? SameBytes(here, Load64(p - back[w])) : 0;
    whole |= size_t{n == 8} << w;
    const bool longer = n > length;
    length = longer ? n : length;
    distance = longer ? back[w] : distance;
  }
  if (run == 8) run = 8 + CommonLength(p + 8, p + 7, most - 8);
  run = std::min(run, most);
  for (; whole != 0; whole &= whole - 1) {
    const int w = std::countr_zero(whole);
    const size_t n = 8 + CommonLength(p + 8, p - back[w] + 8, most - 8);
    if (n > length) {
      length = n;
      distance = back[w];
    }
  }
  length = std::min(length, most);
  Found found;
  if (run >= kMinRun)
    found = {static_cast<uint32_t>(run), 1, Gain(costs, sums, pos, run, 1)};
  if (length >= 4 && length > run) {
    const int32_t gain = Gain(costs, sums, pos, length, distance);
    if (gain > 0 && gain > found.gain)
      found = {static_cast<uint32_t>(length), static_cast<uint32_t>(distance),
               gain};
  }
  return found;
}

}  // namespace

void ParseChunkStrings(const uint8_t* data, size_t size, uint32_t* table,
                       uint32_t base, const SymbolCosts& costs,
                       std::vector<Match>& matches, LiteralCounts& counts,
                       Chunk& ch, size_t bytes) {
  size_t pos = ch.raw_begin;
  const size_t end = std::min(size, pos + bytes);
  const size_t hashed_end = size >= 8 ? size - 8 : 0;
  counts.Clear();
  size_t literals = pos;  // where the literals not yet counted begin
  while (pos < end) {
    if (pos >= hashed_end || pos == 0) {
      ++pos;
      continue;
    }
    const uint32_t v = Load32(data + pos);
    const uint32_t h = QuickStringHash(v);
    const uint32_t seen = table[h];
    table[h] = base + static_cast<uint32_t>(pos) + 1;
    // Entries from earlier data (at or below `base`) are no use.
    const size_t back = seen > base ? pos - (seen - base - 1) : 0;
    // Most places start neither a run nor a repeat that could be taken (five
    // bytes or more: see `later` below); they are told apart by one test
    // instead of several, which photographs would mispredict.
    const bool in_window = back - 2 < 32767;
    const bool repeat =
        in_window &
        (((Load64(data + pos - (in_window ? back : 1)) ^ Load64(data + pos)) &
          0xFFFFFFFFFFull) == 0);
    const bool run = ((Load32(data + pos - 1) ^ v) & 0xFFFFFF) == 0;
    if (!(repeat | run)) {
      ++pos;
      continue;
    }
    const size_t most = std::min<size_t>(258, size - pos);
    size_t length = 0, distance = 0;
    if (run) {
      length = 3 + CommonLength(data + pos + 3, data + pos + 2, most - 3);
      distance = 1;
    }
    if (repeat) {
      const size_t n =
          4 + CommonLength(data + pos + 4, data + pos - back + 4, most - 4);
      // A run of one byte starting a byte later (one literal, then a
      // distance-1 repeat) is the cheaper way to say the same.
      const size_t later =
          length == 0 && data[pos + 1] == data[pos] &&
                  Load32(data + pos + 1) == v
              ? 1 + CommonLength(data + pos + 1, data + pos, most - 1)
              : 0;
      if (n >= kMinStringLength && n > length && n > later + 4 &&
          Cheaper(costs, data + pos, n, back)) {
        length = n;
        distance = back;
      }
    }
    if (length == 0) {
      ++pos;
      continue;
    }
    counts.Count(data, literals, pos);
    matches.push_back(
        {pos, static_cast<uint16_t>(length), static_cast<uint16_t>(distance)});
    ++ch.lit[kLength[length].symbol];
    ++ch.dist[DistCode(static_cast<uint32_t>(distance))];
    pos += length;
    literals = pos;
  }
  counts.Count(data, literals, std::max(literals, pos));
  counts.AddTo(ch.lit);
  ch.raw_end = pos;
  ch.match_end = matches.size();
}

void ParseChunkLazy(const uint8_t* data, size_t size, uint32_t* table,
                    uint32_t base, const SymbolCosts& costs,
                    LiteralCostSums& sums, std::vector<Match>& matches,
                    LiteralCounts& counts, Chunk& ch, size_t bytes) {
  size_t pos = ch.raw_begin;
  const size_t end = std::min(size, pos + bytes);
  // Repeats start before `end` and reach at most 258 bytes on.
  sums.Reset(costs, data, pos, std::min(size, end + 258));
  const size_t hashed_end = size >= 8 ? size - 8 : 0;
  counts.Clear();
  size_t literals = pos;  // where the literals not yet counted begin
  if (pos == 0) pos = 1;
  Found cur;
  bool have = false;  // whether `cur` is the search result at pos
  while (pos < end) {
    if (pos >= hashed_end) {
      pos = end;
      break;
    }
    if (!have) cur = FindRepeat(data, size, pos, table, base, costs, sums);
    have = false;
    if (cur.length == 0) {
      ++pos;
      continue;
    }
    if (cur.length < kNiceLength && pos + 1 < end && pos + 1 < hashed_end) {
      const Found next =
          FindRepeat(data, size, pos + 1, table, base, costs, sums);
      if (next.gain > cur.gain + 0) {
        ++pos;
        cur = next;
        have = true;
        continue;
      }
    }
    counts.Count(data, literals, pos);
    matches.push_back({pos, static_cast<uint16_t>(cur.length),
                       static_cast<uint16_t>(cur.distance)});
    ++ch.lit[kLength[cur.length].symbol];
    ++ch.dist[DistCode(cur.distance)];
    // The bytes inside the repeat are remembered too, except inside runs,
    // where every place looks alike.
    const size_t stop = std::min(pos + cur.length, hashed_end);
    if (cur.distance > 1) {
      for (size_t i = pos + 2; i < stop; ++i)
        Remember(table + size_t{LazyHash(Load32(data + i))} * kWays,
                 base + static_cast<uint32_t>(i) + 1);
    }
    pos += cur.length;
    literals = pos;
  }
  counts.Count(data, literals, std::max(literals, pos));
  counts.AddTo(ch.lit);
  ch.raw_end = pos;
  ch.match_end = matches.size();
}

}  // namespace tessaline::imaging::png
