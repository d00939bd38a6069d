// A deflate encoder for filtered image data: runs of one byte become
// distance-1 matches, everything else literals, coded with per-block dynamic
// Huffman tables (stored blocks where those would be larger). In filtered
// photographs matches elsewhere mostly cost more than the literals they
// replace, so this gives output as small as a full matcher's, or smaller, at
// many times its speed. (Probing for long repeats further back was tried and
// made the corpus of the benchmark larger.)
#ifndef TESSALINE_IMAGING_PNG_PNG_FAST_DEFLATE_H_
#define TESSALINE_IMAGING_PNG_PNG_FAST_DEFLATE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaline::imaging::png {

class FastDeflater {
 public:
  // Appends a raw deflate stream piece for `data` to `out`. With `final` the
  // last block is marked final; otherwise the piece ends byte-aligned with an
  // empty stored block, so pieces made independently concatenate into one
  // valid stream.
  void Compress(const uint8_t* data, size_t size, bool final,
                std::vector<uint8_t>& out);

 private:
  // A literal (< 256), or 1 << 31 | length << 16 | (distance - 1).
  std::vector<uint32_t> symbols_;
};

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_FAST_DEFLATE_H_
