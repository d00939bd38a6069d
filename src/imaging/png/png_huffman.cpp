/*
 * Turns symbol counts into length-limited Huffman code lengths, canonical bit-reversed codes and
 * the run-length header of a dynamic deflate block. BuildBlockCode fills a BlockCode from the
 * literal/length and distance counts. DynamicBlockBits prices a block coded with it, and
 * WriteBlockHeader emits that header. The two must agree field for field, so a change to what the
 * header writes has to be mirrored in the bit count.
 */
#include "imaging/png/png_huffman.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace tessaline::imaging::png {
namespace {

// Code lengths of at most `limit` bits for the frequencies `freq`. Symbols
// that occur get a length; at least two symbols always do, so every code is
// complete, as strict decoders want.
void BuildLengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
  std::fill(lengths, lengths + n, 0);
  std::vector<std::pair<uint32_t, int>> used;  // (frequency, symbol)
  for (int i = 0; i < n; ++i)
    if (freq[i] > 0) used.push_back({freq[i], i});
  // Pads with the lowest-numbered unused symbols at frequency 1; with all counts zero, symbols 0
  // and 1 both get length 1.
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
    // Leaves sit sorted and merged nodes are made in rising weight, so the lightest unmerged item
    // is always at one of the two queue fronts; ties go to the leaf.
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
  // A parent's index always exceeds its children's and the root, 2m-2, has depth 0, so walking
  // down sets each parent's depth before its children's.
  for (size_t i = 2 * m - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;
  // Capping at 63 keeps count in range; everything over the limit is folded next anyway.
  for (size_t i = 0; i < m; ++i) ++count[std::min(depth[i], 63)];
  // Enforce the limit: fold longer codes into the limit, then repay the
  // Kraft excess by lengthening shorter codes.
  for (int len = limit + 1; len < 64; ++len) {
    // Kraft sum is counted in units of 2^-limit; at most 2^limit means the lengths form a valid
    // prefix code.
    count[limit] += count[len];
    count[len] = 0;
  }
  uint64_t total = 0;
  for (int len = 1; len <= limit; ++len)
    total += static_cast<uint64_t>(count[len]) << (limit - len);
  // Each pass drops one code at the limit and splits a shorter one in two, lowering the sum by
  // exactly one. Example, limit 3, counts {1,1,3}: total 9, becomes {1,0,4}, total 8.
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
  // Lengths ascend while `used` is walked from its end, pairing the shortest codes with the
  // highest frequencies; equal frequencies follow symbol order.
  for (int len = 1; len <= limit; ++len)
    for (int k = 0; k < count[len]; ++k)
      lengths[used[--i].second] = static_cast<uint8_t>(len);
}

// Code lengths of the literal/length and distance codes, as the header
// sends them: one sequence, with runs coded by symbols 16, 17 and 18.
std::vector<std::pair<uint8_t, uint8_t>> CodeLengthSymbols(const uint8_t* all,
                                                           int total) {
  std::vector<std::pair<uint8_t, uint8_t>> rl;
  for (int i = 0; i < total;) {
    const uint8_t len = all[i];
    int run = 1;
    while (i + run < total && all[i + run] == len) ++run;
    // Zeros: 3 to 10 go as 17 with run-3, 11 to 138 as 18 with run-11; a zero run of 20 is (18,
    // 9).
    if (len == 0 && run >= 3) {
      const int take = std::min(run, 138);
      rl.push_back(take >= 11 ? std::pair<uint8_t, uint8_t>{18, take - 11}
                              : std::pair<uint8_t, uint8_t>{17, take - 3});
      i += take;
    } else if (len != 0 && run >= 4) {
      // A repeated length is sent once, then 16 repeats it 3 to 6 times: nine 5s give 5, (16, 3),
      // then two single 5s.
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

}  // namespace

void BuildCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  int bl_count[kMaxBits + 1] = {0};
  for (int i = 0; i < n; ++i) ++bl_count[lengths[i]];
  bl_count[0] = 0;
  int next_code[kMaxBits + 2] = {0};
  int code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    // Canonical codes as deflate defines them: lengths {2,1,3,3} give symbol 1 code 0, symbol 0
    // code 10, symbols 2 and 3 codes 110 and 111.
    code = (code + bl_count[bits - 1]) << 1;
    next_code[bits] = code;
  }
  for (int i = 0; i < n; ++i) {
    const int len = lengths[i];
    if (len == 0) continue;
    int c = next_code[len]++;
    // Reversed because the bit writer fills from the low bit while deflate sends Huffman codes top
    // bit first; 10 becomes 01.
    int r = 0;
    for (int b = 0; b < len; ++b) {
      r = (r << 1) | (c & 1);
      c >>= 1;
    }
    codes[i] = static_cast<uint16_t>(r);
  }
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
  code.header = CodeLengthSymbols(all, code.hlit + code.hdist);
  uint32_t cl_freq[19] = {0};
  for (auto [s, e] : code.header) ++cl_freq[s];
  BuildLengths(cl_freq, 19, kMaxCodeLengthBits, code.cl_len);
  code.hclen = 19;
  // Trimmed in the header's transmission order, down to the minimum of 4.
  while (code.hclen > 4 && code.cl_len[kCodeLengthOrder[code.hclen - 1]] == 0)
    --code.hclen;
}

uint64_t DynamicBlockBits(const BlockCode& code, const uint32_t* lit_freq,
                          const uint32_t* dist_freq) {
  // 3 bits of final flag and type, the three counts, then 3 bits per sent code-length length,
  // matching WriteBlockHeader.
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

}  // namespace tessaline::imaging::png
