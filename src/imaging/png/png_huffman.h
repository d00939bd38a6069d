// Huffman codes for deflate blocks: code lengths from symbol counts, the
// dynamic block header that describes them, and writing symbols with them.
// Shared by the deflaters; not for callers.
#ifndef TESSALINE_IMAGING_PNG_PNG_HUFFMAN_H_
#define TESSALINE_IMAGING_PNG_PNG_HUFFMAN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "imaging/png/png_bit_writer.h"
#include "imaging/png/png_deflate_format.h"

namespace tessaline::imaging::png {

// Literal and length codes are kept this short so that four literals fit in
// one write of the bit writer.
inline constexpr int kMaxLiteralBits = 14;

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

// Canonical codes, bit-reversed because deflate sends codes from the top bit.
void BuildCodes(const uint8_t* lengths, int n, uint16_t* codes);

// The code for a block with these symbol counts, and its header.
void BuildBlockCode(const uint32_t* lit_freq, const uint32_t* dist_freq,
                    BlockCode& code);

// Bits of the block coded with `code`, header included.
uint64_t DynamicBlockBits(const BlockCode& code, const uint32_t* lit_freq,
                          const uint32_t* dist_freq);

// The block's first bits: final flag, type and the code's description.
void WriteBlockHeader(BitWriter& w, const BlockCode& code, bool final);

// A literal's code in the low 16 bits and its length above.
using LiteralTable = std::array<uint32_t, 256>;

// Literals data[from..to) four per flush, as no literal code is longer than
// kMaxLiteralBits, while four are left; returns where it stopped.
inline size_t PutLiteralFours(WideBits& w, const LiteralTable& t,
                              const uint8_t* data, size_t from, size_t to) {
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
  return i;
}

// Literals data[from..to).
inline void PutLiterals(WideBits& w, const LiteralTable& t, const uint8_t* data,
                        size_t from, size_t to) {
  for (size_t i = PutLiteralFours(w, t, data, from, to); i < to; ++i) {
    const uint32_t e = t[data[i]];
    w.Add(e & 0xFFFF, e >> 16);
  }
  w.Flush();
}

// The same where a repeat of three bytes or more starts at `to`: the last
// literals go without a loop, whose end photographs' short stretches would
// mispredict, reading the repeat's first bytes and writing none of them.
inline void PutLiteralsBeforeRepeat(WideBits& w, const LiteralTable& t,
                                    const uint8_t* data, size_t from,
                                    size_t to) {
  const size_t i = PutLiteralFours(w, t, data, from, to);
  const size_t left = to - i;
  const uint32_t e0 = left > 0 ? t[data[i]] : 0;
  const uint32_t e1 = left > 1 ? t[data[i + 1]] : 0;
  const uint32_t e2 = left > 2 ? t[data[i + 2]] : 0;
  const unsigned n0 = e0 >> 16, n1 = e1 >> 16;
  w.Add((e0 & 0xFFFF) | uint64_t{e1 & 0xFFFF} << n0 |
            uint64_t{e2 & 0xFFFF} << (n0 + n1),
        n0 + n1 + (e2 >> 16));
  w.Flush();
}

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
  // Literals data[from..to) where a repeat of three bytes or more starts at
  // `to`.
  void LiteralsBeforeRepeat(WideBits& b, const uint8_t* data, size_t from,
                            size_t to) const {
    PutLiteralsBeforeRepeat(b, literals_, data, from, to);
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

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_HUFFMAN_H_
