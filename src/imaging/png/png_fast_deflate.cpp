#include "imaging/png/png_fast_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace tessaline::imaging::png {
namespace {

// Words are loaded and stored in little-endian order, as deflate packs bits.
static_assert(std::endian::native == std::endian::little);

// Symbols are parsed in chunks; neighbouring chunks share a block while their
// merged code is estimated cheaper than two codes, so blocks follow changes in
// the picture instead of a fixed length.
constexpr size_t kChunkSymbols = 1 << 14;
constexpr size_t kMaxChunks = 8;
constexpr double kBlockHeaderBits = 400;  // a typical dynamic block header
constexpr int kMaxBits = 15;
constexpr int kMaxCodeLengthBits = 7;
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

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
constexpr std::array<LengthCode, 259> kLength = MakeLengthTable();

constexpr uint16_t kDistBase[30] = {
    1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistBits[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                   4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                   9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Distance code for distances 1..32768.
uint8_t DistCode(uint32_t d) {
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

constexpr uint8_t kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                          1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                          4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint32_t kMatchFlag = 1u << 31;

inline uint32_t MatchLength(uint32_t s) { return (s >> 16) & 0x1FF; }
inline uint32_t MatchDistance(uint32_t s) { return (s & 0xFFFF) + 1; }

// Writes bits least-significant first into `out`, which it grows in large
// steps (Reserve) instead of byte by byte.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out), pos_(out.size()) {}
  ~BitWriter() { out_.resize(pos_); }

  // Room for `bytes` more bytes of output.
  void Reserve(size_t bytes) {
    if (out_.size() < pos_ + bytes + 8)
      out_.resize(std::max(out_.size() * 2, pos_ + bytes + 8));
  }
  // Up to 32 bits; Reserve must have made room.
  void Put(uint64_t bits, int count) {
    buf_ |= bits << used_;
    used_ += count;
    if (used_ >= 32) {
      const uint32_t low = static_cast<uint32_t>(buf_);
      uint8_t* p = out_.data() + pos_;
      p[0] = static_cast<uint8_t>(low);
      p[1] = static_cast<uint8_t>(low >> 8);
      p[2] = static_cast<uint8_t>(low >> 16);
      p[3] = static_cast<uint8_t>(low >> 24);
      pos_ += 4;
      buf_ >>= 32;
      used_ -= 32;
    }
  }
  void AlignToByte() {
    Reserve(8);
    while (used_ > 0) {
      out_[pos_++] = static_cast<uint8_t>(buf_);
      buf_ >>= 8;
      used_ = used_ > 8 ? used_ - 8 : 0;
    }
    buf_ = 0;
  }
  // A copy of the writer's state in plain locals for hot loops: stores
  // through the output pointer could alias the members, so the compiler
  // would reload them after every byte. Reserve must have made room.
  struct Cursor {
    uint64_t buf;
    int used;
    uint8_t* p;
    void Put(uint64_t bits, int count) {
      buf |= bits << used;
      used += count;
      if (used >= 32) {
        const uint32_t low = static_cast<uint32_t>(buf);
        std::memcpy(p, &low, 4);
        p += 4;
        buf >>= 32;
        used -= 32;
      }
    }
  };
  Cursor Begin() { return {buf_, used_, out_.data() + pos_}; }
  void End(const Cursor& c) {
    buf_ = c.buf;
    used_ = c.used;
    pos_ = static_cast<size_t>(c.p - out_.data());
  }

  // Whole bytes; the writer must be byte-aligned.
  void Bytes(const uint8_t* data, size_t n) {
    Reserve(n);
    std::memcpy(out_.data() + pos_, data, n);
    pos_ += n;
  }

 private:
  std::vector<uint8_t>& out_;
  size_t pos_;
  uint64_t buf_ = 0;
  int used_ = 0;
};

// Code lengths of at most `limit` bits for the frequencies `freq`. Symbols
// that occur get a length; at least two symbols always do, so every code is
// complete, as strict decoders want.
void BuildLengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
  std::fill(lengths, lengths + n, 0);
  std::vector<std::pair<uint32_t, int>> used;  // (frequency, symbol)
  for (int i = 0; i < n; ++i)
    if (freq[i] > 0) used.push_back({freq[i], i});
  for (int i = 0; used.size() < 2; ++i)
    if (freq[i] == 0) used.push_back({1, i});
  std::sort(used.begin(), used.end());
  const size_t m = used.size();
  // Huffman by the two-queue method over sorted leaves.
  std::vector<uint64_t> weight(2 * m);
  std::vector<int> parent(2 * m, -1);
  for (size_t i = 0; i < m; ++i) weight[i] = used[i].first;
  size_t leaf = 0, node = m, next = m;
  auto take = [&]() {
    if (leaf < m && (node >= next || weight[leaf] <= weight[node]))
      return leaf++;
    return node++;
  };
  while (next < 2 * m - 1) {
    const size_t a = take(), b = take();
    weight[next] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<int>(next);
    ++next;
  }
  std::vector<int> depth(2 * m, 0);
  int count[64] = {0};
  for (size_t i = 2 * m - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;
  for (size_t i = 0; i < m; ++i) ++count[std::min(depth[i], 63)];
  // Enforce the limit: fold longer codes into the limit, then repay the
  // Kraft excess by lengthening shorter codes.
  for (int len = limit + 1; len < 64; ++len) {
    count[limit] += count[len];
    count[len] = 0;
  }
  uint64_t total = 0;
  for (int len = 1; len <= limit; ++len)
    total += static_cast<uint64_t>(count[len]) << (limit - len);
  while (total > (uint64_t{1} << limit)) {
    --count[limit];
    for (int len = limit - 1; len > 0; --len) {
      if (count[len] > 0) {
        --count[len];
        count[len + 1] += 2;
        break;
      }
    }
    --total;
  }
  // Shortest codes to the most frequent symbols (the end of `used`).
  size_t i = m;
  for (int len = 1; len <= limit; ++len)
    for (int k = 0; k < count[len]; ++k)
      lengths[used[--i].second] = static_cast<uint8_t>(len);
}

// Canonical codes, bit-reversed because deflate sends codes from the top bit.
void BuildCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  int bl_count[kMaxBits + 1] = {0};
  for (int i = 0; i < n; ++i) ++bl_count[lengths[i]];
  bl_count[0] = 0;
  int next_code[kMaxBits + 2] = {0};
  int code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + bl_count[bits - 1]) << 1;
    next_code[bits] = code;
  }
  for (int i = 0; i < n; ++i) {
    const int len = lengths[i];
    if (len == 0) continue;
    int c = next_code[len]++;
    int r = 0;
    for (int b = 0; b < len; ++b) {
      r = (r << 1) | (c & 1);
      c >>= 1;
    }
    codes[i] = static_cast<uint16_t>(r);
  }
}

void WriteStored(BitWriter& w, const uint8_t* data, size_t n, bool final) {
  do {
    const size_t chunk = std::min<size_t>(n, 65535);
    n -= chunk;
    w.Reserve(8);
    w.Put((final && n == 0) ? 1 : 0, 3);
    w.AlignToByte();
    const uint8_t head[4] = {
        static_cast<uint8_t>(chunk), static_cast<uint8_t>(chunk >> 8),
        static_cast<uint8_t>(~chunk), static_cast<uint8_t>(~chunk >> 8)};
    w.Bytes(head, 4);
    w.Bytes(data, chunk);
    data += chunk;
  } while (n > 0);
}

// A block's dynamic Huffman code and the header that describes it.
struct BlockCode {
  uint8_t lit_len[286];
  uint8_t dist_len[30];
  int hlit = 0, hdist = 0, hclen = 0;
  // The code lengths in run-length form: symbols 0..18 with the extra value
  // of 16 (repeat), 17 and 18 (zeros).
  std::vector<std::pair<uint8_t, uint8_t>> header;
  uint8_t cl_len[19];  // the code of `header`'s symbols
};

constexpr int kHeaderExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 2, 3, 7};

// Code lengths of the literal/length and distance codes, as the header
// sends them: one sequence, with runs coded by symbols 16, 17 and 18.
std::vector<std::pair<uint8_t, uint8_t>> RunLengthHeader(const uint8_t* all,
                                                         int total) {
  std::vector<std::pair<uint8_t, uint8_t>> rl;
  for (int i = 0; i < total;) {
    const uint8_t len = all[i];
    int run = 1;
    while (i + run < total && all[i + run] == len) ++run;
    if (len == 0 && run >= 3) {
      const int take = std::min(run, 138);
      rl.push_back(take >= 11 ? std::pair<uint8_t, uint8_t>{18, take - 11}
                              : std::pair<uint8_t, uint8_t>{17, take - 3});
      i += take;
    } else if (len != 0 && run >= 4) {
      rl.push_back({len, 0});
      const int take = std::min(run - 1, 6);
      rl.push_back({16, static_cast<uint8_t>(take - 3)});
      i += 1 + take;
    } else {
      rl.push_back({len, 0});
      ++i;
    }
  }
  return rl;
}

void BuildBlockCode(const uint32_t* lit_freq, const uint32_t* dist_freq,
                    BlockCode& code) {
  BuildLengths(lit_freq, 286, kMaxBits, code.lit_len);
  BuildLengths(dist_freq, 30, kMaxBits, code.dist_len);
  code.hlit = 286;
  while (code.hlit > 257 && code.lit_len[code.hlit - 1] == 0) --code.hlit;
  code.hdist = 30;
  while (code.hdist > 1 && code.dist_len[code.hdist - 1] == 0) --code.hdist;
  uint8_t all[288];
  std::memcpy(all, code.lit_len, code.hlit);
  std::memcpy(all + code.hlit, code.dist_len, code.hdist);
  code.header = RunLengthHeader(all, code.hlit + code.hdist);
  uint32_t cl_freq[19] = {0};
  for (auto [s, e] : code.header) ++cl_freq[s];
  BuildLengths(cl_freq, 19, kMaxCodeLengthBits, code.cl_len);
  code.hclen = 19;
  while (code.hclen > 4 && code.cl_len[kCodeLengthOrder[code.hclen - 1]] == 0)
    --code.hclen;
}

// Bits of the block coded with `code`, header included.
uint64_t DynamicBlockBits(const BlockCode& code, const uint32_t* lit_freq,
                          const uint32_t* dist_freq) {
  uint64_t bits = 3 + 5 + 5 + 4 + 3 * code.hclen;
  for (auto [s, e] : code.header) bits += code.cl_len[s] + kHeaderExtraBits[s];
  for (int s = 0; s < 286; ++s)
    bits += static_cast<uint64_t>(lit_freq[s]) * code.lit_len[s];
  for (int d = 0; d < 30; ++d)
    bits +=
        static_cast<uint64_t>(dist_freq[d]) * (code.dist_len[d] + kDistBits[d]);
  for (int l = 257; l < 286; ++l)
    bits += static_cast<uint64_t>(lit_freq[l]) * kLengthExtraBits[l - 257];
  return bits;
}

void WriteBlockHeader(BitWriter& w, const BlockCode& code, bool final) {
  uint16_t cl_code[19] = {0};
  BuildCodes(code.cl_len, 19, cl_code);
  w.Put(final ? 1 : 0, 1);
  w.Put(2, 2);  // dynamic Huffman
  w.Put(code.hlit - 257, 5);
  w.Put(code.hdist - 1, 5);
  w.Put(code.hclen - 4, 4);
  for (int i = 0; i < code.hclen; ++i)
    w.Put(code.cl_len[kCodeLengthOrder[i]], 3);
  for (auto [s, e] : code.header) {
    w.Put(cl_code[s], code.cl_len[s]);
    if (kHeaderExtraBits[s] > 0) w.Put(e, kHeaderExtraBits[s]);
  }
}

// The block's symbols and its end code.
void WriteSymbols(BitWriter& w, const uint32_t* sym, size_t count,
                  const BlockCode& code) {
  uint16_t lit_code[286] = {0};
  BuildCodes(code.lit_len, 286, lit_code);
  uint16_t dist_code[30] = {0};
  BuildCodes(code.dist_len, 30, dist_code);
  const uint8_t* lit_len = code.lit_len;
  const uint8_t* dist_len = code.dist_len;
  BitWriter::Cursor c = w.Begin();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t s = sym[i];
    if (s < 256) {
      c.Put(lit_code[s], lit_len[s]);
    } else {
      const LengthCode& lc = kLength[MatchLength(s)];
      c.Put(lit_code[lc.symbol] | (uint64_t{lc.extra} << lit_len[lc.symbol]),
            lit_len[lc.symbol] + lc.extra_bits);
      const uint32_t d = MatchDistance(s);
      const int dc = DistCode(d);
      c.Put(dist_code[dc] | (uint64_t{d - kDistBase[dc]} << dist_len[dc]),
            dist_len[dc] + kDistBits[dc]);
    }
  }
  w.End(c);
  w.Put(lit_code[256], lit_len[256]);
}

// One block of `count` symbols standing for raw[0..raw_size), with dynamic
// Huffman codes, or stored where that is smaller. `lit_freq` and
// `dist_freq` count the symbols, as the parser tallied them.
void WriteBlock(BitWriter& w, const uint32_t* sym, size_t count,
                const uint8_t* raw, size_t raw_size, bool final,
                uint32_t* lit_freq, const uint32_t* dist_freq) {
  lit_freq[256] = 1;  // the end code
  BlockCode code;
  BuildBlockCode(lit_freq, dist_freq, code);
  const uint64_t bits = DynamicBlockBits(code, lit_freq, dist_freq);
  if (bits / 8 > raw_size + 5 * (raw_size / 65535 + 1)) {
    WriteStored(w, raw, raw_size, final);
    return;
  }
  w.Reserve(bits / 8 + 16);
  WriteBlockHeader(w, code, final);
  WriteSymbols(w, sym, count, code);
}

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

// For p[0..7]: high bit of byte k set where a run of distance 1 starts at
// p[k], i.e. p[k - 1] == p[k] == p[k + 1] == p[k + 2]. Reads p[-1..9].
inline uint64_t RunStarts(const uint8_t* p) {
  // Byte k of each mask: p[k-1] == p[k], p[k] == p[k+1], p[k+1] == p[k+2].
  const uint64_t eq0 = ZeroBytes(Load64(p) ^ Load64(p - 1));
  const uint64_t eq2 = ZeroBytes(Load64(p + 2) ^ Load64(p + 1));
  const uint64_t eq1 = eq0 >> 8 | (eq2 & (uint64_t{0x80} << 48)) << 8;
  return eq0 & eq1 & eq2;
}

// A run of parsed symbols with their counts.
struct Chunk {
  size_t sym_begin = 0, sym_end = 0, raw_begin = 0, raw_end = 0;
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
    sym_end = next.sym_end;
    raw_end = next.raw_end;
  }
  // Entropy of the symbols plus a block header: close enough to the real
  // Huffman cost to decide where blocks end.
  double EstimatedBits() const {
    return Entropy(lit, 286) + Entropy(dist, 30) + kBlockHeaderBits;
  }
  static double Entropy(const uint32_t* f, int n) {
    double total = 0, sum = 0;
    for (int k = 0; k < n; ++k) total += f[k];
    for (int k = 0; k < n; ++k)
      if (f[k] != 0) sum += f[k] * std::log2(static_cast<double>(f[k]));
    return total > 0 ? total * std::log2(total) - sum : 0;
  }
};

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

// Parses data[ch.raw_begin..] into `ch` until it holds kChunkSymbols symbols
// or the data end; the symbols go to sym[ch.sym_begin..].
void ParseChunk(const uint8_t* data, size_t size, uint32_t* sym, Chunk& ch) {
  size_t pos = ch.raw_begin;
  size_t count = ch.sym_begin;
  const size_t limit = count + kChunkSymbols;
  while (pos < size && count < limit) {
    // Eight literals at once where no run starts among them, which is most
    // of a photograph.
    if (pos > 0 && pos + 10 <= size && count + 8 <= limit) {
      const int literals = std::countr_zero(RunStarts(data + pos)) / 8;
      for (int k = 0; k < literals; ++k) {
        const uint8_t v = data[pos + k];
        sym[count++] = v;
        ++ch.lit[v];
      }
      pos += literals;
      if (literals == 8) continue;
    }
    const uint8_t v = data[pos];
    // A run needs three equal bytes; most positions fail at the first.
    if (pos > 0 && v == data[pos - 1] && pos + 2 < size && data[pos + 1] == v &&
        data[pos + 2] == v) {
      const size_t run =
          3 + CommonLength(data + pos + 3, data + pos + 2,
                           std::min<size_t>(258, size - pos) - 3);
      sym[count++] = kMatchFlag | static_cast<uint32_t>(run) << 16;
      ++ch.lit[kLength[run].symbol];
      ++ch.dist[0];
      pos += run;
    } else {
      sym[count++] = v;
      ++ch.lit[v];
      ++pos;
    }
  }
  ch.sym_end = count;
  ch.raw_end = pos;
}

// Parses up to kMaxChunks chunks from data[pos..] into `chunks`, their
// symbols into `sym`; returns how many, with `pos` moved past them.
size_t ParseChunks(const uint8_t* data, size_t size, size_t& pos, uint32_t* sym,
                   Chunk* chunks) {
  size_t n = 0;
  size_t count = 0;
  while (pos < size && n < kMaxChunks) {
    Chunk& ch = chunks[n++];
    ch.Clear();
    ch.sym_begin = count;
    ch.raw_begin = pos;
    ParseChunk(data, size, sym, ch);
    count = ch.sym_end;
    pos = ch.raw_end;
  }
  return n;
}

// Merges chunks[i], chunks[i + 1], ... into `block` while one code for the
// merged symbols is estimated cheaper than separate codes; returns the index
// of the first chunk not merged.
size_t MergeChunks(const Chunk* chunks, size_t i, size_t n, Chunk& block) {
  block = chunks[i];
  double cost = block.EstimatedBits();
  size_t j = i + 1;
  for (; j < n; ++j) {
    Chunk merged = block;
    merged.Add(chunks[j]);
    const double merged_cost = merged.EstimatedBits();
    if (merged_cost > cost + chunks[j].EstimatedBits()) break;
    block = merged;
    cost = merged_cost;
  }
  return j;
}

// Writes parsed chunks as blocks, the last one marked final when `final`.
void WriteChunks(BitWriter& w, const uint8_t* data, const uint32_t* sym,
                 const Chunk* chunks, size_t n, bool final) {
  for (size_t i = 0; i < n;) {
    Chunk block;
    const size_t j = MergeChunks(chunks, i, n, block);
    WriteBlock(w, sym + block.sym_begin, block.sym_end - block.sym_begin,
               data + block.raw_begin, block.raw_end - block.raw_begin,
               final && j == n, block.lit, block.dist);
    i = j;
  }
}

// A final fixed-Huffman block holding only its end code: the whole stream
// of no data.
void WriteEmptyFinalBlock(BitWriter& w) {
  w.Reserve(4);
  w.Put(1, 1);
  w.Put(1, 2);
  w.Put(0, 7);
}

// An empty stored block, which ends a piece on a byte boundary so that the
// next piece can follow it.
void WriteEmptyStoredBlock(BitWriter& w) {
  w.Reserve(8);
  w.Put(0, 3);
  w.AlignToByte();
  const uint8_t head[4] = {0, 0, 0xFF, 0xFF};
  w.Bytes(head, 4);
}

}  // namespace

void FastDeflater::Compress(const uint8_t* data, size_t size, bool final,
                            std::vector<uint8_t>& out) {
  BitWriter w(out);
  if (size == 0 && final) WriteEmptyFinalBlock(w);
  symbols_.resize(kChunkSymbols * kMaxChunks);
  Chunk chunks[kMaxChunks];
  size_t pos = 0;
  while (pos < size) {
    const size_t n = ParseChunks(data, size, pos, symbols_.data(), chunks);
    WriteChunks(w, data, symbols_.data(), chunks, n, final && pos == size);
  }
  if (final) {
    w.AlignToByte();
  } else {
    WriteEmptyStoredBlock(w);
  }
}

}  // namespace tessaline::imaging::png
