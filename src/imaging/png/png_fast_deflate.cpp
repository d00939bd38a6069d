#include "imaging/png/png_fast_deflate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaline::imaging::png {
namespace {

// Words are loaded and stored in little-endian order, as deflate packs bits.
static_assert(std::endian::native == std::endian::little);

// The data are parsed in chunks; neighbouring chunks share a block while
// their merged code is estimated cheaper than two codes, so blocks follow
// changes in the picture instead of a fixed length.
constexpr size_t kChunkBytes = 1 << 14;
constexpr size_t kMaxChunks = 8;
// Repeats one pixel back pay from this length on; shorter ones cost more
// than the literals they replace in filtered pictures.
constexpr size_t kMinFarLength = 6;
// Literal and length codes are kept this short so that four literals fit in
// one write of the bit writer.
constexpr int kMaxLiteralBits = 14;
// Repeats further back, found through a table of the last place each four
// bytes were seen, pay from this length on.
constexpr size_t kMinStringLength = 4;
constexpr int kHashBits = 15;
// The thorough search keeps the last kWays places of each hash of four
// bytes, and stops at repeats of kNiceLength bytes.
constexpr int kLazyHashBits = 15;
constexpr int kWays = 1;
constexpr size_t kNiceLength = 64;
// Runs of one byte shorter than this are left to the literals: in filtered
// renders three-byte runs stood in the way of longer repeats.
constexpr size_t kMinRun = 4;
// Runs weighed by their cost are taken where estimated this much cheaper
// than their bytes as literals, in sixteenths of a bit.
constexpr uint32_t kRunMargin = 32;
// The thorough search is kept for a group of kGroupChunks chunks where, on
// the group's first chunk, it is estimated to code in this share of the
// bits of runs alone; elsewhere runs alone save its time.
constexpr double kThoroughPays = 0.97;
constexpr size_t kGroupChunks = 16;
constexpr size_t kTableEntries =
    std::max(size_t{1} << kHashBits, (size_t{1} << kLazyHashBits) * kWays);
constexpr uint32_t kRepeatMargin = 16 * 8;
// Strings are worth looking for when trial pieces come out this much
// smaller with them: the search costs several times as much as runs alone
// and pays only in some pictures (repeating patterns, alpha).
constexpr double kStringsPay = 0.96;
constexpr size_t kTrialBytes = 8192;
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

// Bits least-significant first, flushed eight bytes at a time: after Flush at
// most 7 bits wait, so up to 56 more can be added before the next Flush. The
// output needs 8 bytes of room past the last byte written.
struct WideBits {
  uint64_t buf;
  unsigned used;
  uint8_t* p;
  void Add(uint64_t bits, unsigned count) {
    buf |= bits << used;
    used += count;
  }
  void Flush() {
    std::memcpy(p, &buf, 8);
    p += used >> 3;
    buf = (used & 56) == 0 ? buf : buf >> (used & 56);
    used &= 7;
  }
};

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
  // The writer's state in plain locals for hot loops (WideBits): stores
  // through the output pointer could alias the members, so the compiler
  // would reload them after every byte. Reserve must have made room.
  WideBits Begin() {
    return {buf_, static_cast<unsigned>(used_), out_.data() + pos_};
  }
  void End(const WideBits& b) {
    buf_ = b.buf;
    used_ = static_cast<int>(b.used);
    pos_ = static_cast<size_t>(b.p - out_.data());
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
  BuildLengths(lit_freq, 286, kMaxLiteralBits, code.lit_len);
  BuildLengths(dist_freq, 30, kMaxBits, code.dist_len);
  code.hlit = 286;
  while (code.hlit > 257 && code.lit_len[code.hlit - 1] == 0) --code.hlit;
  code.hdist = 30;
  while (code.hdist > 1 && code.dist_len[code.hdist - 1] == 0) --code.hdist;
  uint8_t all[286 + 30];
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

// A literal's code in the low 16 bits and its length above.
using LiteralTable = std::array<uint32_t, 256>;

// Literals data[from..to): four per flush, as no literal code is longer than
// kMaxLiteralBits.
inline void PutLiterals(WideBits& w, const LiteralTable& t, const uint8_t* data,
                        size_t from, size_t to) {
  size_t i = from;
  for (; i + 4 <= to; i += 4) {
    const uint32_t e0 = t[data[i]], e1 = t[data[i + 1]], e2 = t[data[i + 2]],
                   e3 = t[data[i + 3]];
    const unsigned n0 = e0 >> 16, n1 = e1 >> 16, n2 = e2 >> 16;
    const uint64_t bits = (e0 & 0xFFFF) | uint64_t{e1 & 0xFFFF} << n0 |
                          uint64_t{e2 & 0xFFFF} << (n0 + n1) |
                          uint64_t{e3 & 0xFFFF} << (n0 + n1 + n2);
    w.Add(bits, n0 + n1 + n2 + (e3 >> 16));
    w.Flush();
  }
  for (; i < to; ++i) {
    const uint32_t e = t[data[i]];
    w.Add(e & 0xFFFF, e >> 16);
  }
  w.Flush();
}

using Match = DeflateMatch;

// Writes a block's symbols with its code.
class SymbolWriter {
 public:
  explicit SymbolWriter(const BlockCode& code)
      : lit_len_(code.lit_len), dist_len_(code.dist_len) {
    BuildCodes(code.lit_len, 286, lit_code_);
    BuildCodes(code.dist_len, 30, dist_code_);
    for (int v = 0; v < 256; ++v)
      literals_[v] = lit_code_[v] | uint32_t{code.lit_len[v]} << 16;
  }
  void Literals(WideBits& b, const uint8_t* data, size_t from,
                size_t to) const {
    PutLiterals(b, literals_, data, from, to);
  }
  void Repeat(WideBits& b, size_t length, size_t distance) const {
    const LengthCode& lc = kLength[length];
    b.Add(lit_code_[lc.symbol] | (uint64_t{lc.extra} << lit_len_[lc.symbol]),
          lit_len_[lc.symbol] + lc.extra_bits);
    const int dc = DistCode(static_cast<uint32_t>(distance));
    b.Add(dist_code_[dc] | (static_cast<uint64_t>(distance - kDistBase[dc])
                            << dist_len_[dc]),
          dist_len_[dc] + kDistBits[dc]);
    b.Flush();
  }
  void End(WideBits& b) const {
    b.Add(lit_code_[256], lit_len_[256]);
    b.Flush();
  }

 private:
  uint16_t lit_code_[286] = {0};
  uint16_t dist_code_[30] = {0};
  LiteralTable literals_;
  const uint8_t* lit_len_;
  const uint8_t* dist_len_;
};

// The block's data: literals between its matches, the matches, the end code.
void WriteSymbols(BitWriter& w, const uint8_t* data, size_t raw_begin,
                  size_t raw_end, const Match* matches, size_t count,
                  const BlockCode& code) {
  const SymbolWriter symbols(code);
  WideBits b = w.Begin();
  b.Flush();
  size_t pos = raw_begin;
  for (size_t k = 0; k < count; ++k) {
    const Match& m = matches[k];
    symbols.Literals(b, data, pos, m.pos);
    symbols.Repeat(b, m.length, m.distance);
    pos = m.pos + m.length;
  }
  symbols.Literals(b, data, pos, raw_end);
  symbols.End(b);
  w.End(b);
}

// One block for raw[raw_begin..raw_end) holding `count` matches, with
// dynamic Huffman codes, or stored where that is smaller. `lit_freq` and
// `dist_freq` count the symbols, as the parser tallied them.
void WriteBlock(BitWriter& w, const uint8_t* data, size_t raw_begin,
                size_t raw_end, const Match* matches, size_t count, bool final,
                uint32_t* lit_freq, const uint32_t* dist_freq) {
  lit_freq[256] = 1;  // the end code
  BlockCode code;
  BuildBlockCode(lit_freq, dist_freq, code);
  const uint64_t bits = DynamicBlockBits(code, lit_freq, dist_freq);
  const size_t raw_size = raw_end - raw_begin;
  if (bits / 8 > raw_size + 5 * (raw_size / 65535 + 1)) {
    WriteStored(w, data + raw_begin, raw_size, final);
    return;
  }
  w.Reserve(bits / 8 + 32);
  WriteBlockHeader(w, code, final);
  WriteSymbols(w, data, raw_begin, raw_end, matches, count, code);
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

// The shortest run of one byte that the candidate search finds.
constexpr size_t kMinVectorRun = 4;

// Where a repeat may start among p[0..7]: high bit of byte k set where a run
// of distance 1, four bytes or more, starts at p[k] (p[k - 1] == p[k] == ...
// == p[k + 3]) or where p[k..k+3] equal the four bytes `far` before. Runs
// of three seldom pay in filtered pictures, and each candidate costs a test:
// photos coded 10% faster without them, 0.03% larger. Reads p[-far..10].
inline uint64_t CandidatesPlain(const uint8_t* p, size_t far) {
  const uint64_t e0 = ZeroBytes(Load64(p) ^ Load64(p - 1));
  const uint64_t e1 = ZeroBytes(Load64(p + 1) ^ Load64(p));
  const uint64_t e2 = ZeroBytes(Load64(p + 2) ^ Load64(p + 1));
  const uint64_t e3 = ZeroBytes(Load64(p + 3) ^ Load64(p + 2));
  uint64_t found = e0 & e1 & e2 & e3;
  if (far > 1) {
    found |= ZeroBytes(Load64(p) ^ Load64(p - far)) &
             ZeroBytes(Load64(p + 1) ^ Load64(p + 1 - far)) &
             ZeroBytes(Load64(p + 2) ^ Load64(p + 2 - far)) &
             ZeroBytes(Load64(p + 3) ^ Load64(p + 3 - far));
  }
  return found;
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define TESSALINE_DEFLATE_AVX2 1

__attribute__((target("avx2"))) inline __m256i load(const uint8_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// The same for p[0..31], one bit per byte. Reads p[-far..34].
__attribute__((target("avx2"))) inline uint32_t CandidatesAvx2(const uint8_t* p,
                                                               size_t far) {
  const __m256i v0 = load(p), v1 = load(p + 1), v2 = load(p + 2);
  __m256i found =
      _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v0, load(p - 1)),
                                        _mm256_cmpeq_epi8(v1, v0)),
                       _mm256_and_si256(_mm256_cmpeq_epi8(v2, v1),
                                        _mm256_cmpeq_epi8(load(p + 3), v2)));
  if (far > 1) {
    const __m256i f = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(v0, load(p - far)),
                         _mm256_cmpeq_epi8(v1, load(p + 1 - far))),
        _mm256_and_si256(_mm256_cmpeq_epi8(v2, load(p + 2 - far)),
                         _mm256_cmpeq_epi8(load(p + 3), load(p + 3 - far))));
    found = _mm256_or_si256(found, f);
  }
  return static_cast<uint32_t>(_mm256_movemask_epi8(found));
}

// Bit k set where bits k..k+n-1 of `z` are all set, bits past 63 counting
// as set.
inline uint64_t SetRunsOf(uint64_t z, size_t n) {
  const auto shifted = [](uint64_t x, size_t by) {
    return (x >> by) | ~(~uint64_t{0} >> by);
  };
  size_t covered = 1;
  for (; 2 * covered <= n; covered *= 2) z &= shifted(z, covered);
  if (covered < n) z &= shifted(z, n - covered);
  return z;
}

// Bit k set where p[k] is zero, for p[0..63]; bits from `known` on (bytes not
// to be looked at) are set as well. Reads p[32..63] only where known > 32.
__attribute__((target("avx2"))) inline uint64_t ZeroBits(const uint8_t* p,
                                                         size_t known) {
  const __m256i zero = _mm256_setzero_si256();
  uint64_t z = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p), zero)));
  if (known > 32) {
    z |= uint64_t{static_cast<uint32_t>(
             _mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p + 32), zero)))}
         << 32;
  }
  if (known < 64) z |= ~uint64_t{0} << known;
  return z;
}

// The first position in [pos, end) where a repeat may start, or end; pos is
// at least `far` (and 1), and 35 bytes past end are readable. Runs of zeros
// shorter than `zero_run` are passed over where they end before `end`: in
// renders most runs found are such, and would only be tested and left to
// the literals. Passing over them leaves the parse as it was, since it
// would skip the whole run after the test.
__attribute__((target("avx2"))) size_t NextCandidateAvx2(const uint8_t* d,
                                                         size_t pos, size_t end,
                                                         size_t far,
                                                         size_t zero_run) {
  for (; pos < end; pos += 32) {
    uint32_t m = CandidatesAvx2(d + pos, far);
    if (m != 0 && zero_run > kMinVectorRun) {
      const uint64_t z = ZeroBits(d + pos, end - pos);
      m &= ~static_cast<uint32_t>(z & ~SetRunsOf(z, zero_run));
    }
    if (m != 0) return std::min(end, pos + std::countr_zero(m));
  }
  return end;
}

// Bytes equal in a[0..] and b[0..], up to `most`, 32 at a time: runs in
// flat parts of renders reach hundreds of bytes.
__attribute__((target("avx2"))) size_t CommonLengthAvx2(const uint8_t* a,
                                                        const uint8_t* b,
                                                        size_t most) {
  size_t n = 0;
  for (; n + 32 <= most; n += 32) {
    const uint32_t same = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(load(a + n), load(b + n))));
    if (same != 0xFFFFFFFFu) return n + std::countr_one(same);
  }
  for (; n < most && a[n] == b[n]; ++n) {
  }
  return n;
}
#endif

std::atomic<bool> g_plain_parse{false};

size_t NextCandidatePlain(const uint8_t* d, size_t pos, size_t end,
                          size_t far) {
  for (; pos < end; pos += 8) {
    const uint64_t m = CandidatesPlain(d + pos, far);
    if (m != 0) return std::min(end, pos + std::countr_zero(m) / 8);
  }
  return end;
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

// The same, where repeats are often long: the first eight bytes are
// compared here, the rest `vector`ized where the machine allows.
inline size_t RepeatLength(const uint8_t* a, const uint8_t* b, size_t most,
                           [[maybe_unused]] bool vector) {
  if (most < 8) return CommonLength(a, b, most);
  const uint64_t x = Load64(a) ^ Load64(b);
  if (x != 0) return static_cast<size_t>(std::countr_zero(x)) / 8;
#ifdef TESSALINE_DEFLATE_AVX2
  if (vector) return 8 + CommonLengthAvx2(a + 8, b + 8, most - 8);
#endif
  return 8 + CommonLength(a + 8, b + 8, most - 8);
}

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
  static double Entropy(const uint32_t* f, int n) {
    double total = 0, sum = 0;
    for (int k = 0; k < n; ++k) total += f[k];
    for (int k = 0; k < n; ++k)
      if (f[k] > 1) sum += f[k] * FastLog2(static_cast<float>(f[k]));
    return total > 1 ? total * FastLog2(static_cast<float>(total)) - sum : 0;
  }
  // log2 to about 1e-4, by the exponent and a polynomial of the mantissa:
  // many times quicker than the library's, which took a tenth of the coding
  // time for block decisions, and the same on every machine.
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
  void Count(const uint8_t* d, size_t from, size_t to) {
    size_t i = from;
    for (; i + 4 <= to; i += 4) {
      ++h[0][d[i]];
      ++h[1][d[i + 1]];
      ++h[2][d[i + 2]];
      ++h[3][d[i + 3]];
    }
    for (; i < to; ++i) ++h[0][d[i]];
  }
  void AddTo(uint32_t* lit) const {
    for (int v = 0; v < 256; ++v)
      lit[v] += h[0][v] + h[1][v] + h[2][v] + h[3][v];
  }
};

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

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

// Parses data[ch.raw_begin..] into `ch` as ParseChunk does, but looks for
// repeats at any distance too: the last place each four bytes were seen is
// kept in `table`, and a repeat there of kMinStringLength bytes or more is
// taken when it is longer than the run of one byte at the same place.
void ParseChunkStrings(const uint8_t* data, size_t size, uint32_t* table,
                       uint32_t base, const SymbolCosts& costs,
                       std::vector<Match>& matches, LiteralCounts& counts,
                       Chunk& ch, size_t bytes = kChunkBytes) {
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
    const uint32_t h = (v * 2654435761u) >> (32 - kHashBits);
    const uint32_t seen = table[h];
    table[h] = base + static_cast<uint32_t>(pos) + 1;
    // Entries from earlier data (at or below `base`) are no use.
    const size_t back = seen > base ? pos - (seen - base - 1) : 0;
    const size_t most = std::min<size_t>(258, size - pos);
    size_t length = 0, distance = 0;
    if (data[pos - 1] == data[pos] && data[pos + 1] == data[pos] &&
        data[pos + 2] == data[pos]) {
      length = 3 + CommonLength(data + pos + 3, data + pos + 2, most - 3);
      distance = 1;
    }
    if (back > 1 && back <= 32768 && Load32(data + pos - back) == v) {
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

// Bytes equal at the start of two 8-byte words, 0 to 8.
inline size_t SameBytes(uint64_t x, uint64_t y) {
  const uint64_t d = x ^ y;
  return d == 0 ? 8 : static_cast<size_t>(std::countr_zero(d)) / 8;
}

// Looks up the repeats of data[pos..] in its bucket of `table`, puts pos
// into the bucket, and returns the longest repeat found (or the run of one
// byte there) if it is estimated to pay. pos must be at least 1 and below
// size - 8.
// Inlined by force: called from two places, it was not, and handing its
// result back through the stack stalled every search.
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
                    size_t bytes = kChunkBytes) {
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

// Whether a run of `run` bytes `value` costs less as a repeat than as
// literals, by `costs` where given.
inline bool RunPays(const SymbolCosts* costs, size_t run, uint8_t value) {
  return costs == nullptr ||
         costs->length[run] + costs->distance[0] + kRunMargin <
             run * costs->literal[value];
}

// Parses data[pos..end) into literals and repeats for `sink`: runs of one
// byte (distance 1, four bytes or more; three at the data's ends), repeats
// `far` bytes back of kMinFarLength or more, the rest literals. With `costs`, a
// run is taken only where estimated cheaper than its bytes as literals: where
// filters leave small values, short runs cost more than the literals they
// replace (renders came out 5% smaller). A repeat may reach past `end` (up to
// `size`); returns where the parse ended.
template <typename Sink>
size_t ParseRuns(const uint8_t* data, size_t size, size_t far,
                 const SymbolCosts* costs, size_t pos, size_t end, Sink& sink) {
  // Candidates are searched where every read stays inside the data.
  const size_t first = std::max<size_t>(1, far);
  const size_t fast_end = size > 35 ? size - 35 : 0;
#ifdef TESSALINE_DEFLATE_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const bool vector = avx2 && !g_plain_parse.load(std::memory_order_relaxed);
  // Runs of zeros shorter than this never pay. Not with far repeats, which
  // may start inside such a run where the test would have skipped it.
  size_t zero_run = kMinVectorRun;
  if (far <= 1) {
    while (zero_run < 32 && !RunPays(costs, zero_run, 0)) ++zero_run;
  }
#else
  constexpr bool vector = false;
#endif
  size_t literals_from = pos;
  while (pos < end) {
    size_t k = pos;
    if (pos >= first && pos < fast_end) {
      const size_t stop = std::min(end, fast_end);
#ifdef TESSALINE_DEFLATE_AVX2
      k = vector ? NextCandidateAvx2(data, pos, stop, far, zero_run)
                 : NextCandidatePlain(data, pos, stop, far);
#else
      k = NextCandidatePlain(data, pos, stop, far);
#endif
      if (k == end) break;
    }
    // The exact test at k, whichever way it was found.
    const size_t most = std::min<size_t>(258, size - k);
    // A run too short to pay is left to the literals whole: the shorter
    // runs inside it pay still less.
    size_t literals = 1;
    if (k > 0 && most >= 3) {
      const size_t run = RepeatLength(data + k, data + k - 1, most, vector);
      if (run >= 3) literals = run;
      if (run >= 3 && RunPays(costs, run, data[k])) {
        sink.Literals(literals_from, k);
        sink.Repeat(k, run, 1);
        pos = literals_from = k + run;
        continue;
      }
    }
    if (far > 1 && k >= far) {
      const size_t length =
          RepeatLength(data + k, data + k - far, most, vector);
      if (length >= kMinFarLength) {
        sink.Literals(literals_from, k);
        sink.Repeat(k, length, far);
        pos = literals_from = k + length;
        continue;
      }
    }
    pos = k + literals;
  }
  const size_t stop = std::max(pos, end);
  sink.Literals(literals_from, stop);
  return stop;
}

// Parses data[ch.raw_begin..] into `ch` with ParseRuns until `bytes` are
// covered or the data end; matches go to `matches`.
void ParseChunk(const uint8_t* data, size_t size, size_t far,
                const SymbolCosts* costs, std::vector<Match>& matches,
                LiteralCounts& counts, Chunk& ch, size_t bytes = kChunkBytes) {
  struct Tally {
    const uint8_t* data;
    std::vector<Match>& matches;
    LiteralCounts& counts;
    Chunk& ch;
    void Literals(size_t from, size_t to) { counts.Count(data, from, to); }
    void Repeat(size_t pos, size_t length, size_t distance) {
      matches.push_back({pos, static_cast<uint16_t>(length),
                         static_cast<uint16_t>(distance)});
      ++ch.lit[kLength[length].symbol];
      ++ch.dist[DistCode(static_cast<uint32_t>(distance))];
    }
  } tally{data, matches, counts, ch};
  counts.Clear();
  ch.raw_end = ParseRuns(data, size, far, costs, ch.raw_begin,
                         std::min(size, ch.raw_begin + bytes), tally);
  counts.AddTo(ch.lit);
  ch.match_end = matches.size();
}

// Where the thorough search stands in the data: groups of kGroupChunks
// chunks are parsed alike, as a look at the group's first chunk chose. The
// data's first chunk is searched for strings without a look: with nothing
// before it to repeat, a look there would miss repeats from further back
// than a chunk, which the table then holds for the next.
struct ThoroughGroup {
  size_t left = 1;          // chunks of the group still to parse
  bool strings = true;      // whether the group is searched for strings
  std::vector<Match> runs;  // the first chunk's matches for runs alone
};

// Parses data[ch.raw_begin..] into `ch` with the thorough search or for runs
// alone, whichever the group's first chunk found cheaper: parsed both ways,
// it keeps the smaller estimate.
void ParseChunkThorough(const uint8_t* data, size_t size, size_t far,
                        uint32_t* table, uint32_t base, SymbolCosts& costs,
                        LiteralCostSums& sums, std::vector<Match>& matches,
                        LiteralCounts& counts, ThoroughGroup& group,
                        Chunk& ch) {
  if (group.left == 0) {
    group.left = kGroupChunks;
    ParseChunkLazy(data, size, table, base, costs, sums, matches, counts, ch);
    costs.Learn(ch);
    Chunk runs;
    runs.Clear();
    runs.raw_begin = ch.raw_begin;
    group.runs.clear();
    ParseChunk(data, size, far, &costs, group.runs, counts, runs);
    group.strings = ch.EstimatedBits() < kThoroughPays * runs.EstimatedBits();
    if (!group.strings) {
      matches.resize(ch.match_begin);
      matches.insert(matches.end(), group.runs.begin(), group.runs.end());
      runs.match_begin = ch.match_begin;
      runs.match_end = matches.size();
      ch = runs;
    }
  } else if (group.strings) {
    ParseChunkLazy(data, size, table, base, costs, sums, matches, counts, ch);
    costs.Learn(ch);
  } else {
    ParseChunk(data, size, far, &costs, matches, counts, ch);
    costs.Learn(ch);
  }
  --group.left;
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

bool FastDeflater::ForcePlainCodeForTests(bool plain) {
  return g_plain_parse.exchange(plain);
}

void FastDeflater::CompressWithOneCode(const uint8_t* data, size_t size,
                                       bool final, std::vector<uint8_t>& out,
                                       int far) {
  BitWriter w(out);
  const size_t distance = far > 1 ? static_cast<size_t>(far) : 1;
  // The code from a few pieces spread over the data, parsed as the whole
  // will be; every symbol the parse may use gets a code.
  constexpr int kPieces = 8;
  constexpr size_t kPieceBytes = 2048;
  Chunk sample;
  sample.Clear();
  SymbolCosts costs;
  LiteralCounts counts;
  const size_t piece = std::min(size, kPieceBytes);
  const int pieces = size > kPieces * kPieceBytes ? kPieces : 1;
  for (int k = 0; k < pieces; ++k) {
    Chunk ch;
    ch.Clear();
    ch.raw_begin =
        pieces == 1 ? 0 : (size - piece) * (2 * k + 1) / (2 * kPieces);
    matches_.clear();
    ParseChunk(data, size, distance, &costs, matches_, counts, ch,
               pieces == 1 ? size : piece);
    costs.Learn(ch);
    for (int s = 0; s < 286; ++s) sample.lit[s] += ch.lit[s];
    for (int d = 0; d < 30; ++d) sample.dist[d] += ch.dist[d];
  }
  for (int s = 0; s < 286; ++s) sample.lit[s] = 2 * sample.lit[s] + 1;
  sample.dist[0] = 2 * sample.dist[0] + 1;
  if (distance > 1) {
    uint32_t& d = sample.dist[DistCode(static_cast<uint32_t>(distance))];
    d = 2 * d + 1;
  }
  BlockCode code;
  BuildBlockCode(sample.lit, sample.dist, code);
  costs.Take(code);
  // Where the sample says the code would not beat the bytes as they are
  // (noise), they are stored.
  const uint64_t sampled = pieces == 1 ? size : kPieces * piece;
  if (size == 0 ||
      DynamicBlockBits(code, sample.lit, sample.dist) / 2 >= 8 * sampled) {
    if (size == 0 && final) {
      WriteEmptyFinalBlock(w);
    } else if (size > 0) {
      WriteStored(w, data, size, final);
    }
    if (final) {
      w.AlignToByte();
    } else {
      WriteEmptyStoredBlock(w);
    }
    return;
  }
  w.Reserve(1024);
  WriteBlockHeader(w, code, final);
  const SymbolWriter symbols(code);
  struct Emit {
    const uint8_t* data;
    const SymbolWriter& symbols;
    WideBits b;
    void Literals(size_t from, size_t to) {
      if (from < to) symbols.Literals(b, data, from, to);
    }
    void Repeat(size_t, size_t length, size_t distance) {
      symbols.Repeat(b, length, distance);
    }
  };
  // In steps, each with room for its bytes as the longest literals, and
  // for the run that may reach past it.
  constexpr size_t kStep = size_t{1} << 14;
  size_t pos = 0;
  while (pos < size) {
    const size_t end = std::min(size, pos + kStep);
    w.Reserve(2 * (end - pos + 258) + 64);
    Emit emit{data, symbols, w.Begin()};
    emit.b.Flush();
    pos = ParseRuns(data, size, distance, &costs, pos, end, emit);
    w.End(emit.b);
  }
  w.Reserve(16);
  WideBits b = w.Begin();
  symbols.End(b);
  w.End(b);
  if (final) {
    w.AlignToByte();
  } else {
    WriteEmptyStoredBlock(w);
  }
}

bool FastDeflater::StringsPay(const uint8_t* data, size_t size, int far) {
  const size_t distance = far > 1 ? static_cast<size_t>(far) : 1;
  std::vector<uint32_t> table(kTableEntries, 0);
  std::vector<Match> matches;
  LiteralCounts counts;
  SymbolCosts costs;
  double with = 0, without = 0;
  const size_t piece = std::min(size, kTrialBytes);
  // One piece for a stripe, a few spread over larger data.
  const int trials = size >= (size_t{1} << 20) ? 3 : 1;
  for (int k = 0; k < trials && piece > 0; ++k) {
    const size_t at = (size - piece) * (2 * k + 1) / (2 * trials);
    Chunk trial[2];
    for (Chunk& t : trial) {
      t.Clear();
      t.raw_begin = at;
    }
    // The window before the piece goes into the table first, so that
    // repeats from further back than the piece count too.
    for (size_t p = at > 32768 ? at - 32768 : 0; p < at && p + 8 <= size; ++p)
      table[(Load32(data + p) * 2654435761u) >> (32 - kHashBits)] =
          static_cast<uint32_t>(p + 1);
    ParseChunkStrings(data, at + piece, table.data(), 0, costs, matches, counts,
                      trial[0], piece);
    ParseChunk(data, at + piece, distance, nullptr, matches, counts, trial[1],
               piece);
    with += trial[0].EstimatedBits();
    without += trial[1].EstimatedBits();
    matches.clear();
  }
  return with < kStringsPay * without;
}

void FastDeflater::Compress(const uint8_t* data, size_t size, bool final,
                            std::vector<uint8_t>& out, int far, bool strings,
                            bool thorough) {
  BitWriter w(out);
  if (size == 0 && final) WriteEmptyFinalBlock(w);
  const size_t distance = far > 1 ? static_cast<size_t>(far) : 1;
  if (strings) {
    // The table is kept from call to call; positions are counted on from
    // the last call's, and it is cleared only when the count would wrap.
    if (table_.empty() || size >= UINT32_MAX - 1 - base_) {
      table_.assign(kTableEntries, 0);
      base_ = 0;
    }
  }
  LiteralCounts counts;
  SymbolCosts costs;
  LiteralCostSums sums;
  ThoroughGroup group;
  Chunk chunks[kMaxChunks];
  size_t pos = 0;
  while (pos < size) {
    matches_.clear();
    size_t n = 0;
    while (pos < size && n < kMaxChunks) {
      Chunk& ch = chunks[n++];
      ch.Clear();
      ch.raw_begin = pos;
      ch.match_begin = matches_.size();
      if (strings && thorough) {
        ParseChunkThorough(data, size, distance, table_.data(), base_, costs,
                           sums, matches_, counts, group, ch);
      } else if (thorough) {
        ParseChunk(data, size, distance, &costs, matches_, counts, ch);
        costs.Learn(ch);
      } else if (strings) {
        ParseChunkStrings(data, size, table_.data(), base_, costs, matches_,
                          counts, ch);
        costs.Learn(ch);
      } else {
        ParseChunk(data, size, distance, nullptr, matches_, counts, ch);
      }
      pos = ch.raw_end;
    }
    for (size_t i = 0; i < n;) {
      Chunk block;
      const size_t j = MergeChunks(chunks, i, n, block);
      WriteBlock(w, data, block.raw_begin, block.raw_end,
                 matches_.data() + block.match_begin,
                 block.match_end - block.match_begin,
                 final && j == n && pos == size, block.lit, block.dist);
      i = j;
    }
  }
  if (strings) base_ += static_cast<uint32_t>(size);
  if (final) {
    w.AlignToByte();
  } else {
    WriteEmptyStoredBlock(w);
  }
}

// ---- The cost-driven parser.

namespace {

// One cost model serves this many bytes: long enough for the counts to
// settle, short enough to follow the picture.
constexpr size_t kSegmentBytes = size_t{1} << 18;
constexpr int kChainHashBits = 16;
constexpr size_t kWindowSize = 32768;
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

}  // namespace

// What symbols cost, in sixteenths of a bit.
struct OptimalDeflater::Costs {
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
};

OptimalDeflater::OptimalDeflater() = default;
OptimalDeflater::~OptimalDeflater() = default;

void OptimalDeflater::FindRepeats(const uint8_t* data, size_t size,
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

size_t OptimalDeflater::SearchTree(const uint8_t* data, size_t pos, uint32_t h,
                                   size_t most, size_t best, uint32_t* list,
                                   int& count) {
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

void OptimalDeflater::Parse(const uint8_t* data, size_t n, const Costs& costs) {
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

bool OptimalDeflater::Compress(const uint8_t* data, size_t size,
                               std::vector<uint8_t>& out, int far, int depth,
                               size_t history, const std::atomic<bool>* stop) {
  depth_ = std::max(1, depth);
  BitWriter w(out);
  if (size == 0) {
    WriteEmptyFinalBlock(w);
    w.AlignToByte();
    return true;
  }
  const size_t pixel = far > 1 ? static_cast<size_t>(far) : 1;
  head_.assign(size_t{1} << kChainHashBits, 0);
  tree_.assign(2 * kWindowSize, 0);
  // From here on, positions count from the first byte of history.
  history = std::min(history, kWindowSize);
  data -= history;
  size += history;
  for (size_t pos = history > kWindowSize ? history - kWindowSize : 0;
       pos < history && pos + 258 <= size; ++pos) {
    int none = 0;
    const uint32_t h =
        (Load32(data + pos) * 2654435761u) >> (32 - kChainHashBits);
    SearchTree(data, pos, h, 258, 258, nullptr, none);
  }
  const size_t segment = std::min(size - history, kSegmentBytes);
  found_.resize(segment * kMaxFound);
  found_count_.resize(segment);
  cost_.resize(segment + 1);
  step_.resize(segment + 1);
  Costs costs;
  costs.Guess(data + history, segment);
  // Costs from the counts of the steps in path_, which start at `from`.
  const auto learn = [&](const uint8_t* from) {
    uint32_t lit[286] = {0}, dist[30] = {0};
    for (const uint32_t s : path_) {
      if (s == 0) {
        ++lit[*from++];
      } else {
        ++lit[kLength[s >> 16].symbol];
        ++dist[DistCode(s & 0xFFFF)];
        from += s >> 16;
      }
    }
    lit[256] = 1;
    costs.Learn(lit, dist);
  };
  std::vector<Chunk> chunks;
  for (size_t begin = history; begin < size;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    const size_t end = std::min(size, begin + segment);
    const size_t n = end - begin;
    FindRepeats(data, size, begin, end, pixel);
    // One parse under the costs learnt from the segment before: a second
    // parse under its own costs saved 0.1% on the benchmark's renders, for a
    // third more time. The first segment has only guessed costs, so it is
    // parsed once more under those of its first parse.
    for (int pass = begin == history ? 2 : 1; pass > 0; --pass) {
      Parse(data + begin, n, costs);
      if (pass > 1) learn(data + begin);
    }
    // Chunks of the parse, merged into blocks where one code serves.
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
    // Their counts teach the next segment.
    Chunk all = chunks[0];
    for (size_t i = 1; i < chunks.size(); ++i) all.Add(chunks[i]);
    all.lit[256] = 1;
    costs.Learn(all.lit, all.dist);
    for (size_t i = 0; i < chunks.size();) {
      Chunk block;
      const size_t j = MergeChunks(chunks.data(), i, chunks.size(), block);
      WriteBlock(w, data, block.raw_begin, block.raw_end,
                 matches_.data() + block.match_begin,
                 block.match_end - block.match_begin,
                 end == size && j == chunks.size(), block.lit, block.dist);
      i = j;
    }
    begin = end;
  }
  w.AlignToByte();
  return true;
}

}  // namespace tessaline::imaging::png
