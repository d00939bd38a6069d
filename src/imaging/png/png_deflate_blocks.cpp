/*
 * Writes the deflate blocks for a parser's matches: MergeChunks groups neighbouring chunks into
 * blocks, and WriteBlock builds a dynamic code from a block's symbol counts, then writes that
 * code's header and symbols, or stored blocks where the estimated coded size exceeds the raw bytes
 * and their stored headers. The empty blocks end a stream or a piece.
 */
#include "imaging/png/png_deflate_blocks.h"

#include <algorithm>

#include "imaging/png/png_huffman.h"

namespace tessaline::imaging::png {
namespace {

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
    symbols.LiteralsBeforeRepeat(b, data, pos, m.pos);
    symbols.Repeat(b, m.length, m.distance);
    // The next literals start right after the repeat's last byte.
    pos = m.pos + m.length;
  }
  symbols.Literals(b, data, pos, raw_end);
  symbols.End(b);
  w.End(b);
}

}  // namespace

void WriteStored(BitWriter& w, const uint8_t* data, size_t n, bool final) {
  do {
    // A stored block holds at most 65535 bytes: 70000 bytes give one of 65535 and one of 4465, and
    // n of 0 still writes one empty block.
    const size_t chunk = std::min<size_t>(n, 65535);
    n -= chunk;
    w.Reserve(8);
    // BFINAL is set only on the stream's last piece, and the type bits are 00 for stored.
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

void WriteBlock(BitWriter& w, const uint8_t* data, size_t raw_begin,
                size_t raw_end, const Match* matches, size_t count, bool final,
                uint32_t* lit_freq, const uint32_t* dist_freq) {
  // This is set rather than added, since the end code is sent exactly once per block.
  lit_freq[256] = 1;  // the end code
  BlockCode code;
  BuildBlockCode(lit_freq, dist_freq, code);
  const uint64_t bits = DynamicBlockBits(code, lit_freq, dist_freq);
  const size_t raw_size = raw_end - raw_begin;
  // Each stored block costs about five bytes beside its data, its header bits and LEN/NLEN, so the
  // bound counts one per 65535 bytes.
  if (bits / 8 > raw_size + 5 * (raw_size / 65535 + 1)) {
    WriteStored(w, data + raw_begin, raw_size, final);
    return;
  }
  w.Reserve(bits / 8 + 32);
  WriteBlockHeader(w, code, final);
  WriteSymbols(w, data, raw_begin, raw_end, matches, count, code);
}

size_t MergeChunks(const Chunk* chunks, size_t i, size_t n, Chunk& block) {
  block = chunks[i];
  double cost = block.EstimatedBits();
  size_t j = i + 1;
  for (; j < n; ++j) {
    Chunk merged = block;
    merged.Add(chunks[j]);
    const double merged_cost = merged.EstimatedBits();
    // Merging stops where one code for both costs more than the two codes apart.
    if (merged_cost > cost + chunks[j].EstimatedBits()) break;
    block = merged;
    cost = merged_cost;
  }
  return j;
}

void WriteEmptyFinalBlock(BitWriter& w) {
  w.Reserve(4);
  w.Put(1, 1);
  // Type 01 selects the fixed code, in which the end code 256 is seven zero bits.
  w.Put(1, 2);
  w.Put(0, 7);
}

void WriteEmptyStoredBlock(BitWriter& w) {
  w.Reserve(8);
  w.Put(0, 3);
  w.AlignToByte();
  const uint8_t head[4] = {0, 0, 0xFF, 0xFF};
  w.Bytes(head, 4);
}

}  // namespace tessaline::imaging::png
