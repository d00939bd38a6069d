// A deflate encoder for filtered image data: runs of one byte become
// distance-1 matches, everything else literals, coded with per-block dynamic
// Huffman tables (stored blocks where those would be larger). Photographs
// and renders leave deflate's string matcher little to find after filtering,
// so this gives output close to a full matcher's at many times its speed.
#ifndef TESSALINE_IMAGING_PNG_PNG_RLE_DEFLATE_H_
#define TESSALINE_IMAGING_PNG_PNG_RLE_DEFLATE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaline::imaging::png {

class RleDeflater {
 public:
  // Appends a raw deflate stream piece for `data` to `out`. With `final` the
  // last block is marked final; otherwise the piece ends byte-aligned with an
  // empty stored block, so pieces made independently concatenate into one
  // valid stream.
  void Compress(const uint8_t* data, size_t size, bool final, std::vector<uint8_t>& out);

 private:
  std::vector<uint32_t> symbols_;  // literal (< 256) or (length << 16 | 256)
};

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_RLE_DEFLATE_H_
