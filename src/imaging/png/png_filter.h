// PNG row filtering with a per-row choice of filter type. Qt-free.
#ifndef TESSALINE_IMAGING_PNG_PNG_FILTER_H_
#define TESSALINE_IMAGING_PNG_PNG_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaline::imaging::png {

enum class FilterMode {
  kNone,      // every row unfiltered (best for palette and low-depth images)
  kAdaptive,  // per row, the one of sub, up, average and paeth whose output
              // has the lowest byte entropy
};

// Filters rows of one image. Buffers live as long as the object, so one
// filter serves every row of an image without fresh allocations.
class RowFilter {
 public:
  // `bytes_per_pixel` is the filter distance: bytes of one pixel, at least 1.
  RowFilter(size_t row_bytes, int bytes_per_pixel, FilterMode mode);

  // Writes the filter type byte and the filtered row (row_bytes + 1 bytes) to
  // `out`. `prev` is the previous raw row, or nullptr for the first row.
  void Filter(const uint8_t* row, const uint8_t* prev, uint8_t* out);

  size_t row_bytes() const { return row_bytes_; }

 private:
  size_t row_bytes_;
  int bpp_;
  FilterMode mode_;
  std::vector<uint8_t> zero_row_;
  std::vector<uint8_t> candidate_;  // one filtered row per type, back to back
  std::vector<float> weight_;       // c * log2(c) for counts 0..row_bytes
};

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_FILTER_H_
