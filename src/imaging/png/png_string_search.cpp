#include "imaging/png/png_string_search.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if TESSALINE_X86_VECTORS
#include <immintrin.h>
#endif

#include "imaging/png/png_deflate_format.h"

namespace tessaline::imaging::png {
namespace {

// Runs of one byte shorter than this are left to the literals: a short run
// taken where a longer repeat starts would stand in its way.
constexpr size_t kMinRun = 4;
constexpr uint32_t kRepeatMargin = 16 * 8;

// Whether a repeat of the n bytes at p, `distance` back, is estimated to
// cost less than them as literals and runs.
// p[0..7] must be readable.
inline bool Cheaper(const SymbolCosts& costs, const uint8_t* p, size_t n,
                    size_t distance) {
  const uint32_t repeat =
      costs.length[n] +
      costs.distance[DistCode(static_cast<uint32_t>(distance))] + kRepeatMargin;
  // Bytes inside runs of four or more are nearly free: runs code them. The
  // first eight without a branch per byte, which short repeats would
  // mispredict: the high bit of byte k of `run` is set where byte k, from
  // the fourth on, equals the three before it.
  const uint64_t x = Load64(p);
  const uint64_t run = ZeroBytes(x ^ x << 8) & ZeroBytes(x ^ x << 16) &
                       ZeroBytes(x ^ x << 24) & ~uint64_t{0xFFFFFF};
  const size_t first = std::min<size_t>(n, 8);
  uint32_t literals = 0;
  for (size_t k = 0; k < 8; ++k) {
    const uint32_t cost = (run >> (8 * k + 7)) & 1
                              ? 8
                              : costs.literal[static_cast<uint8_t>(x >> 8 * k)];
    literals += k < first ? cost : 0;
  }
  // The rest of a long repeat: the sum only grows, so it is done once it
  // passes the repeat's cost.
  for (size_t i = 8; i < n && literals <= repeat; ++i) {
    const bool in_run =
        (p[i] == p[i - 1]) & (p[i] == p[i - 2]) & (p[i] == p[i - 3]);
    literals += in_run ? 8 : costs.literal[p[i]];
  }
  return repeat < literals;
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

namespace {

// A 16-bit check of the five bytes at a place, kept beside it in the quick
// search's table: places whose four bytes share a hash rarely share it, so
// the search knows a repeat without reading the bytes it points at (a load
// that waits on the table's, at every place).
inline uint32_t QuickCheck(uint32_t four, uint32_t fifth) {
  return (four * 0x85EBCA6Bu + fifth * 0xC2B2AE35u) >> 16;
}

// Whether the place `distance` back from pos may start a repeat: within the
// window and within the data.
inline bool Reachable(uint32_t distance, size_t pos) {
  return distance >= 2 && distance <= std::min<size_t>(pos, 32768);
}

// What the table says of a place: how far back the repeat it points at
// starts (0 where none), and whether the place starts a run of the byte
// before it.
struct LookedUp {
  uint32_t back = 0;
  bool run = false;
};

// Looks place pos up in the quick search's table and remembers it there.
inline LookedUp LookUpAndRemember(const uint8_t* data, size_t pos,
                                  uint32_t* table) {
  const uint32_t four = Load32(data + pos);
  const uint32_t check = QuickCheck(four, data[pos + 4]);
  uint32_t& entry = table[QuickStringHash(four)];
  const uint32_t seen = entry;
  entry = check << 16 | static_cast<uint32_t>(pos & 0xFFFF);
  const uint32_t distance = (static_cast<uint32_t>(pos) - seen) & 0xFFFF;
  const bool repeat = (seen >> 16) == check && Reachable(distance, pos);
  return {repeat ? distance : 0,
          ((Load32(data + pos - 1) ^ four) & 0xFFFFFF) == 0};
}

// Looks up and remembers n places from g (n at most 8), one after
// another. Returns a bit for each place that may start a run or a repeat;
// back[j] is the distance of the repeat found for place g + j, or 0.
uint32_t FindGroupPlain(const uint8_t* data, size_t g, size_t n,
                        uint32_t* table, uint16_t* back) {
  uint32_t mask = 0;
  for (size_t j = 0; j < n; ++j) {
    const LookedUp place = LookUpAndRemember(data, g + j, table);
    back[j] = static_cast<uint16_t>(place.back);
    mask |= static_cast<uint32_t>(place.back != 0 || place.run) << j;
  }
  return mask;
}

#if TESSALINE_X86_VECTORS
// FindGroupPlain for eight places, with AVX2; the bytes g - 1 to g + 15
// must be readable.
__attribute__((target("avx2"), always_inline)) inline uint32_t FindGroupAvx2(
    const uint8_t* data, size_t g, uint32_t* table, uint16_t* back) {
  // Byte k of `bytes` is data[g - 1 + k], in both halves.
  const __m256i bytes = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + g - 1)));
  // Place j's four bytes, the four before them shifted by one, and its
  // fifth byte, one place to a 32-bit lane.
  const __m256i four = _mm256_shuffle_epi8(
      bytes, _mm256_setr_epi8(1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6, 7, 5,
                              6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10, 8, 9, 10, 11));
  const __m256i before = _mm256_shuffle_epi8(
      bytes, _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6, 4,
                              5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10));
  constexpr char kNone = -128;
  const __m256i fifth = _mm256_shuffle_epi8(
      bytes, _mm256_setr_epi8(5, kNone, kNone, kNone, 6, kNone, kNone, kNone, 7,
                              kNone, kNone, kNone, 8, kNone, kNone, kNone, 9,
                              kNone, kNone, kNone, 10, kNone, kNone, kNone, 11,
                              kNone, kNone, kNone, 12, kNone, kNone, kNone));
  const __m256i hash = _mm256_srli_epi32(
      _mm256_mullo_epi32(four,
                         _mm256_set1_epi32(static_cast<int>(2654435761u))),
      32 - kHashBits);
  const __m256i check = _mm256_srli_epi32(
      _mm256_add_epi32(
          _mm256_mullo_epi32(four,
                             _mm256_set1_epi32(static_cast<int>(0x85EBCA6Bu))),
          _mm256_mullo_epi32(fifth,
                             _mm256_set1_epi32(static_cast<int>(0xC2B2AE35u)))),
      16);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i pos =
      _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(g)), lanes);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  alignas(32) uint32_t where[8], entry[8], was[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(where), hash);
  const __m256i mine = _mm256_or_si256(_mm256_slli_epi32(check, 16),
                                       _mm256_and_si256(pos, low16));
  _mm256_store_si256(reinterpret_cast<__m256i*>(entry), mine);
  // One place after another, so that each sees the places of its group
  // before it with the same hash, as the plain search does: the processor
  // forwards a store to the load after it where they meet, which is
  // seldom, and that is quicker than settling the meetings in registers.
  for (int j = 0; j < 8; ++j) {
    was[j] = table[where[j]];
    table[where[j]] = entry[j];
  }
  const __m256i seen = _mm256_load_si256(reinterpret_cast<const __m256i*>(was));
  const __m256i distance = _mm256_and_si256(_mm256_sub_epi32(pos, seen), low16);
  // Reachable: 2 <= distance <= min(place, 32768).
  const __m256i limit = _mm256_min_epi32(
      _mm256_add_epi32(
          _mm256_set1_epi32(static_cast<int>(std::min<size_t>(g, 32768))),
          lanes),
      _mm256_set1_epi32(32768));
  const __m256i reachable =
      _mm256_andnot_si256(_mm256_cmpgt_epi32(distance, limit),
                          _mm256_cmpgt_epi32(distance, _mm256_set1_epi32(1)));
  const __m256i repeat = _mm256_and_si256(
      reachable, _mm256_cmpeq_epi32(_mm256_srli_epi32(seen, 16), check));
  const __m256i run =
      _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_xor_si256(four, before),
                                          _mm256_set1_epi32(0xFFFFFF)),
                         _mm256_setzero_si256());
  const __m256i found = _mm256_and_si256(distance, repeat);
  const __m256i packed =
      _mm256_permute4x64_epi64(_mm256_packus_epi32(found, found), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(back),
                   _mm256_castsi256_si128(packed));
  return static_cast<uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(repeat, run))));
}

// FindGroupAvx2 over the whole groups of [from, to); returns where it
// stopped.
__attribute__((target("avx2"))) size_t FindGroupsAvx2(const uint8_t* data,
                                                      size_t from, size_t to,
                                                      uint32_t* table,
                                                      uint16_t* back,
                                                      uint64_t* bits) {
  size_t g = from;
  for (; g + 8 <= to; g += 8) {
    const size_t k = g - from;
    bits[k / 64] |=
        static_cast<uint64_t>(FindGroupAvx2(data, g, table, back + k))
        << (k % 64);
  }
  return g;
}
#endif

// The places of a stretch of data that may start a run or a repeat, found
// ahead of the parse a group of eight at a time: a bit each, and for
// repeats how far back. Looking up every place without branches, and
// letting the parse jump from one such place to the next, saves the
// mispredicted branch at each place that photographs would cost.
struct Candidates {
  static constexpr size_t kPlaces = 512;
  size_t begin = 0, end = 0;  // the places covered
  uint64_t bits[kPlaces / 64];
  uint16_t back[kPlaces + 8];  // 0 where no repeat was found

  // Looks up and remembers the places [from, to), at most kPlaces of them;
  // from must be at least 1 and to at most size - 8.
  void Find(const uint8_t* data, size_t from, size_t to, uint32_t* table,
            CodePath path) {
    begin = from;
    end = std::min(to, from + kPlaces);
    std::memset(bits, 0, sizeof bits);
    size_t g = begin;
#if TESSALINE_X86_VECTORS
    // The groups read eight bytes past their last place: to is at most
    // size - 8.
    if (RunsAvx2(path)) g = FindGroupsAvx2(data, begin, end, table, back, bits);
#endif
    for (; g < end; g += 8) {
      const size_t k = g - begin;
      const uint64_t mask = FindGroupPlain(
          data, g, std::min<size_t>(8, end - g), table, back + k);
      bits[k / 64] |= mask << (k % 64);
    }
  }

  // The first candidate at or after pos, or `end` where none is left.
  size_t Next(size_t pos) const {
    const size_t k = pos - begin;
    const size_t n = end - begin;
    if (k >= n) return end;
    const uint64_t word = bits[k / 64] >> (k % 64);
    if (word != 0) return pos + static_cast<size_t>(std::countr_zero(word));
    for (size_t w = k / 64 + 1; w * 64 < n; ++w)
      if (bits[w] != 0)
        return begin + w * 64 + static_cast<size_t>(std::countr_zero(bits[w]));
    return end;
  }
};

}  // namespace

void RememberStrings(const uint8_t* data, size_t size, size_t from, size_t to,
                     uint32_t* table, CodePath path) {
  Candidates found;
  from = std::max<size_t>(from, 1);
  to = std::min(to, size >= 8 ? size - 8 : 0);
  while (from < to) {
    found.Find(data, from, to, table, path);
    from = found.end;
  }
}

namespace {

// The run or repeat to take at pos, where the table found a place `back`
// bytes before with the same check (0 where none): its length and
// distance, or a length of 0 where neither is worth taking.
struct Take {
  size_t length = 0;
  size_t distance = 1;
};

inline Take ChooseAt(const uint8_t* data, size_t size, size_t pos, size_t back,
                     const SymbolCosts& costs) {
  const uint8_t* p = data + pos;
  const uint64_t here = Load64(p);
  const size_t most = std::min<size_t>(258, size - pos);
  Take take;
  // The byte before repeated: a run of three or more is taken.
  size_t run = SameBytes(here, Load64(p - 1));
  if (run == 8) run = 8 + CommonLength(p + 8, p + 7, most - 8);
  take.length = run >= 3 ? std::min(run, most) : 0;
  if (back == 0) return take;
  // The check is 16 bits: the bytes say whether the repeat is there.
  size_t n = SameBytes(here, Load64(p - back));
  if (n == 8) n = 8 + CommonLength(p + 8, p - back + 8, most - 8);
  n = std::min(n, most);
  // A run of one byte starting a byte later (one literal, then a
  // distance-1 repeat) is the cheaper way to say the same.
  const size_t later = take.length == 0 && (here & 0xFFFFFFFFFFull) ==
                                               (here & 0xFF) * 0x0101010101ull
                           ? 1 + CommonLength(p + 1, p, most - 1)
                           : 0;
  if (n >= 5 && n > take.length && n > later + 4 && Cheaper(costs, p, n, back))
    take = {n, back};
  return take;
}

}  // namespace

bool LooksAhead(const Chunk& before) {
  // Literals and lengths: the end code is no stop.
  uint32_t stops = 0;
  for (int v = 0; v < 286; ++v) stops += v == 256 ? 0 : before.lit[v];
  return 4 * size_t{stops} > before.raw_end - before.raw_begin;
}

void ParseChunkStrings(const uint8_t* data, size_t size, uint32_t* table,
                       CodePath path, bool ahead, const SymbolCosts& costs,
                       std::vector<Match>& matches, LiteralCounts& counts,
                       Chunk& ch, size_t bytes) {
  size_t pos = ch.raw_begin;
  const size_t end = std::min(size, pos + bytes);
  // Places are looked up up to eight bytes before the data's end.
  const size_t looked_end = size >= 8 ? std::min(end, size - 8) : 0;
  counts.Clear();
  size_t literals = pos;  // where the literals not yet counted begin
  const auto emit = [&](const Take& take) {
    counts.CountBeforeRepeat(data, literals, pos);
    matches.push_back({pos, static_cast<uint16_t>(take.length),
                       static_cast<uint16_t>(take.distance)});
    ++ch.lit[kLength[take.length].symbol];
    ++ch.dist[DistCode(static_cast<uint32_t>(take.distance))];
    pos += take.length;
    literals = pos;
  };
  if (ahead) {
    Candidates found;
    found.begin = found.end = std::max<size_t>(pos, 1);
    while (pos < looked_end) {
      if (pos >= found.end) {
        if (found.end >= looked_end) break;
        // Places inside a repeat that reaches past those looked up are
        // skipped.
        found.Find(data, std::max(found.end, pos), looked_end, table, path);
        continue;
      }
      pos = found.Next(std::max(pos, found.begin));
      if (pos >= found.end) continue;
      const Take take =
          ChooseAt(data, size, pos, found.back[pos - found.begin], costs);
      if (take.length == 0) {
        ++pos;
      } else {
        emit(take);
      }
    }
  } else {
    // Place by place, as long repeats leave few places to look up.
    if (pos == 0) pos = 1;
    while (pos < looked_end) {
      const LookedUp place = LookUpAndRemember(data, pos, table);
      if (place.back == 0 && !place.run) {
        ++pos;
        continue;
      }
      const Take take = ChooseAt(data, size, pos, place.back, costs);
      if (take.length == 0) {
        ++pos;
      } else {
        emit(take);
      }
    }
  }
  // The last bytes, not looked up, go as literals.
  pos = std::max(pos, end);
  counts.Count(data, literals, pos);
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
