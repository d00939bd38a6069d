#include "imaging/png/png_cost_driven_deflater.h"

#include <algorithm>
#include <array>

#include "imaging/png/png_bit_writer.h"
#include "imaging/png/png_byte_compare.h"
#include "imaging/png/png_deflate_blocks.h"
#include "imaging/png/png_deflate_format.h"
#include "imaging/png/png_symbol_costs.h"

namespace tessaline::imaging::png {
namespace {

// One cost model serves this many bytes: long enough for the counts to
// settle, short enough to follow the picture.
constexpr size_t kSegmentBytes = size_t{1} << 18;
constexpr int kChainHashBits = 16;
constexpr int kMaxFound = 16;  // repeats kept per position
// Tree walks stop at a repeat this long, and no repeats are looked for
// inside it: looking inside shorter ones pays (the cheapest path often
// leaves a repeat early for a better one), and longer ones are rare.
constexpr size_t kParserNiceLength = 96;
// Past the first lengths, the parse weighs only the last length of each
// length code and the longest: within a code every length costs the same.
constexpr size_t kEveryLengthUpTo = 10;

// The longest length with the same length code as `n`.
constexpr std::array<uint16_t, 259> MakeCodeEnd() {
  std::array<uint16_t, 259> t{};
  for (int n = 3; n <= 258; ++n) {
    int m = n;
    while (m < 258 && kLength[m + 1].symbol == kLength[n].symbol) ++m;
    t[n] = static_cast<uint16_t>(m);
  }
  return t;
}
constexpr std::array<uint16_t, 259> kCodeEnd = MakeCodeEnd();

// The segment's chunks as blocks, merged where one code serves; the last
// block is final when the segment is the data's last.
void WriteChunks(BitWriter& w, const uint8_t* data,
                 const std::vector<Chunk>& chunks,
                 const std::vector<DeflateMatch>& matches, bool last) {
  for (size_t i = 0; i < chunks.size();) {
    Chunk block;
    const size_t j = MergeChunks(chunks.data(), i, chunks.size(), block);
    WriteBlock(w, data, block.raw_begin, block.raw_end,
               matches.data() + block.match_begin,
               block.match_end - block.match_begin, last && j == chunks.size(),
               block.lit, block.dist);
    i = j;
  }
}

}  // namespace

// What symbols cost, in sixteenths of a bit.
struct CostDrivenDeflater::Costs {
  uint32_t literal[256];
  uint32_t length[259];   // by match length, extra bits included
  uint32_t distance[30];  // by distance code, extra bits included

  // From the counts of a parse.
  void Learn(const uint32_t* lit, const uint32_t* dist) {
    uint32_t lit_total = 0, dist_total = 0;
    for (int k = 0; k < 286; ++k) lit_total += lit[k];
    for (int k = 0; k < 30; ++k) dist_total += dist[k];
    const uint32_t lt = Log2x16(lit_total + 1), dt = Log2x16(dist_total + 1);
    // Symbols not seen cost as much as one seen once more: the next parse
    // may still find them worth it.
    const auto cost = [](uint32_t total, uint32_t count) {
      return std::max<uint32_t>(16, total - Log2x16(count + 1) + 8);
    };
    for (int v = 0; v < 256; ++v) literal[v] = cost(lt, lit[v]);
    for (int n = 3; n <= 258; ++n)
      length[n] = cost(lt, lit[kLength[n].symbol]) +
                  16 * uint32_t{kLength[n].extra_bits};
    for (int d = 0; d < 30; ++d)
      distance[d] = cost(dt, dist[d]) + 16 * uint32_t{kDistBits[d]};
  }
  // Before any parse: literals as the bytes are spread, middling lengths
  // and distances.
  void Guess(const uint8_t* data, size_t n) {
    uint32_t lit[286] = {0}, dist[30] = {0};
    for (size_t i = 0; i < n; ++i) ++lit[data[i]];
    Learn(lit, dist);
    for (int k = 3; k <= 258; ++k)
      length[k] = 16 * (6 + uint32_t{kLength[k].extra_bits});
    for (int d = 0; d < 30; ++d)
      distance[d] = 16 * (5 + uint32_t{kDistBits[d]});
  }
  // From the counts of the steps in `path`, which start at `from`.
  void LearnPath(const std::vector<uint32_t>& path, const uint8_t* from) {
    uint32_t lit[286] = {0}, dist[30] = {0};
    for (const uint32_t s : path) {
      if (s == 0) {
        ++lit[*from++];
      } else {
        ++lit[kLength[s >> 16].symbol];
        ++dist[DistCode(s & 0xFFFF)];
        from += s >> 16;
      }
    }
    lit[256] = 1;
    Learn(lit, dist);
  }
  // From the counts of a segment's chunks.
  void LearnChunks(const std::vector<Chunk>& chunks) {
    Chunk all = chunks[0];
    for (size_t i = 1; i < chunks.size(); ++i) all.Add(chunks[i]);
    all.lit[256] = 1;
    Learn(all.lit, all.dist);
  }
};

CostDrivenDeflater::CostDrivenDeflater() = default;
CostDrivenDeflater::~CostDrivenDeflater() = default;

void CostDrivenDeflater::FindRepeats(const uint8_t* data, size_t size,
                                     size_t begin, size_t end, size_t pixel) {
  // Tree walks read up to 258 bytes on.
  const size_t hashed_end = size >= 258 ? size - 258 : 0;
  size_t skip = 0;
  size_t used = 0;
  for (size_t pos = begin; pos < end; ++pos) {
    // Lists follow each other, so that the parse reads them in one sweep.
    uint32_t* list = found_.data() + used;
    int count = 0;
    const size_t most = std::min<size_t>(258, end - pos);
    const bool hashed = pos < hashed_end;
    const uint32_t h =
        hashed ? (Load32(data + pos) * 2654435761u) >> (32 - kChainHashBits)
               : 0;
    bool searched = false;
    if (skip > 0) {
      --skip;
    } else if (most >= 3) {
      size_t best = 2;
      // The byte before and the pixel before first: their repeats are
      // cheap to code, and only there are repeats of three bytes found.
      for (size_t d = 1;; d = pixel) {
        if (pos >= d) {
          const size_t n = CommonLength(data + pos, data + pos - d, most);
          if (n > best) {
            list[count++] = static_cast<uint32_t>(n << 16 | d);
            best = n;
          }
        }
        if (d == pixel) break;
      }
      if (hashed) {
        best = SearchTree(data, pos, h, most, best, list, count);
        searched = true;
      }
      if (best >= kParserNiceLength) skip = best - 1;
    }
    found_count_[pos - begin] = static_cast<uint8_t>(count);
    used += static_cast<size_t>(count);
    if (hashed && !searched) {
      // Inside a long repeat: the position joins the tree, nothing is kept.
      int none = 0;
      SearchTree(data, pos, h, 258, 258, nullptr, none);
    }
  }
  found_used_ = used;
}

size_t CostDrivenDeflater::SearchTree(const uint8_t* data, size_t pos,
                                      uint32_t h, size_t most, size_t best,
                                      uint32_t* list, int& count) {
  // A binary tree per hash of the positions before, ordered by the bytes
  // that follow them, newest at the root: walking down from the root meets
  // the longest repeats among the newest, and the walk puts `pos` at the
  // root, splitting the tree by its bytes on the way.
  constexpr size_t kMask = kWindowSize - 1;
  uint32_t cand = head_[h];
  head_[h] = static_cast<uint32_t>(pos + 1);
  uint32_t* less = &tree_[2 * (pos & kMask)];
  uint32_t* more = less + 1;
  size_t less_len = 0, more_len = 0, len = 0;
  const uint8_t* in = data + pos;
  for (int depth = depth_;; --depth) {
    // A position a whole window back shares its slot with `pos`.
    if (cand == 0 || pos - (cand - 1) >= kWindowSize || depth == 0) {
      *less = *more = 0;
      return best;
    }
    const size_t c = cand - 1;
    const uint8_t* m = data + c;
    uint32_t* kids = &tree_[2 * (c & kMask)];
    if (m[len] == in[len]) {
      // The walk compares no more than kParserNiceLength bytes, so that every
      // insertion orders the tree alike.
      len =
          len + 1 +
          CommonLength(in + len + 1, m + len + 1, kParserNiceLength - len - 1);
      if (list != nullptr) {
        const size_t n =
            len < kParserNiceLength
                ? len
                : std::min(most,
                           len + CommonLength(in + len, m + len, 258 - len));
        if (n > best) {
          if (count == kMaxFound) --count;
          list[count++] =
              static_cast<uint32_t>(std::min(n, most) << 16 | (pos - c));
          best = std::min(n, most);
        }
      }
      if (len >= kParserNiceLength) {
        // As long as the walk looks: `pos` takes the place of c.
        *less = kids[0];
        *more = kids[1];
        return best;
      }
    }
    if (m[len] < in[len]) {
      *less = cand;
      less = &kids[1];
      cand = *less;
      less_len = len;
    } else {
      *more = cand;
      more = &kids[0];
      cand = *more;
      more_len = len;
    }
    len = std::min(less_len, more_len);
  }
}

void CostDrivenDeflater::Parse(const uint8_t* data, size_t n,
                               const Costs& costs) {
  // From the end back: the cheapest way from each position to the end,
  // read from the positions after it, with no stores to wait for. Locals:
  // stores to the arrays would otherwise make the compiler reload every
  // pointer.
  uint32_t* cost = cost_.data();
  uint32_t* step = step_.data();
  const uint8_t* found_count = found_count_.data();
  const uint32_t* found = found_.data() + found_used_;
  cost[n] = 0;
  for (size_t i = n; i-- > 0;) {
    uint32_t best = costs.literal[data[i]] + cost[i + 1];
    uint32_t choice = 0;
    const int count = found_count[i];
    found -= count;
    size_t len = 3;
    for (int k = 0; k < count; ++k) {
      const size_t longest = found[k] >> 16;
      const uint32_t dist = found[k] & 0xFFFF;
      const uint32_t base = costs.distance[DistCode(dist)];
      for (; len <= longest; ++len) {
        if (len > kEveryLengthUpTo)
          len = std::min<size_t>(kCodeEnd[len], longest);
        const uint32_t v = base + costs.length[len] + cost[i + len];
        if (v < best) {
          best = v;
          choice = static_cast<uint32_t>(len << 16 | dist);
        }
      }
    }
    cost[i] = best;
    step[i] = choice;
  }
  // The steps, first to last.
  path_.clear();
  for (size_t i = 0; i < n;) {
    const uint32_t s = step[i];
    path_.push_back(s);
    i += s == 0 ? 1 : s >> 16;
  }
}

bool CostDrivenDeflater::Compress(const uint8_t* data, size_t size,
                                  std::vector<uint8_t>& out, int far, int depth,
                                  size_t history,
                                  const std::atomic<bool>* stop) {
  depth_ = std::max(1, depth);
  BitWriter w(out);
  if (size == 0) {
    WriteEmptyFinalBlock(w);
    w.AlignToByte();
    return true;
  }
  const size_t pixel = far > 1 ? static_cast<size_t>(far) : 1;
  // From here on, positions count from the first byte of history.
  history = std::min(history, kWindowSize);
  data -= history;
  size += history;
  PrimeWindow(data, size, history);
  const size_t segment = std::min(size - history, kSegmentBytes);
  MakeRoom(segment);
  Costs costs;
  costs.Guess(data + history, segment);
  std::vector<Chunk> chunks;
  for (size_t begin = history; begin < size;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    const size_t end = std::min(size, begin + segment);
    FindRepeats(data, size, begin, end, pixel);
    ParseSegment(data + begin, end - begin, begin == history, costs);
    CutIntoChunks(data, begin, chunks);
    // Their counts teach the next segment.
    costs.LearnChunks(chunks);
    WriteChunks(w, data, chunks, matches_, end == size);
    begin = end;
  }
  w.AlignToByte();
  return true;
}

void CostDrivenDeflater::PrimeWindow(const uint8_t* data, size_t size,
                                     size_t history) {
  head_.assign(size_t{1} << kChainHashBits, 0);
  tree_.assign(2 * kWindowSize, 0);
  for (size_t pos = history > kWindowSize ? history - kWindowSize : 0;
       pos < history && pos + 258 <= size; ++pos) {
    int none = 0;
    const uint32_t h =
        (Load32(data + pos) * 2654435761u) >> (32 - kChainHashBits);
    SearchTree(data, pos, h, 258, 258, nullptr, none);
  }
}

void CostDrivenDeflater::MakeRoom(size_t segment) {
  found_.resize(segment * kMaxFound);
  found_count_.resize(segment);
  cost_.resize(segment + 1);
  step_.resize(segment + 1);
}

void CostDrivenDeflater::ParseSegment(const uint8_t* data, size_t n, bool first,
                                      Costs& costs) {
  // One parse under the costs learnt from the segment before: a second
  // parse under its own costs saves too little for its time. The first
  // segment has only guessed costs, so it is parsed once more under those
  // of its first parse.
  for (int pass = first ? 2 : 1; pass > 0; --pass) {
    Parse(data, n, costs);
    if (pass > 1) costs.LearnPath(path_, data);
  }
}

void CostDrivenDeflater::CutIntoChunks(const uint8_t* data, size_t begin,
                                       std::vector<Chunk>& chunks) {
  matches_.clear();
  chunks.clear();
  size_t pos = begin;
  for (const uint32_t s : path_) {
    if (chunks.empty() || pos >= chunks.back().raw_begin + kChunkBytes) {
      if (!chunks.empty()) {
        chunks.back().raw_end = pos;
        chunks.back().match_end = matches_.size();
      }
      chunks.emplace_back();
      chunks.back().Clear();
      chunks.back().raw_begin = pos;
      chunks.back().match_begin = matches_.size();
    }
    Chunk& ch = chunks.back();
    if (s == 0) {
      ++ch.lit[data[pos++]];
    } else {
      const uint16_t len = static_cast<uint16_t>(s >> 16);
      const uint16_t d = static_cast<uint16_t>(s & 0xFFFF);
      matches_.push_back({pos, len, d});
      ++ch.lit[kLength[len].symbol];
      ++ch.dist[DistCode(d)];
      pos += len;
    }
  }
  chunks.back().raw_end = pos;
  chunks.back().match_end = matches_.size();
}

}  // namespace tessaline::imaging::png
