// PNG row filtering with a per-row choice of filter type. Qt-free.
#ifndef TESSALINE_IMAGING_PNG_PNG_FILTER_H_
#define TESSALINE_IMAGING_PNG_PNG_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/cpu_features.h"

namespace tessaline::imaging::png {

// The prediction of PNG filter `type` (0 none, 1 sub, 2 up, 3 average,
// 4 paeth) from the bytes left (a), above (b) and upper left (c); a filtered
// byte is the raw byte minus it, modulo 256.
inline int Predict(int type, int a, int b, int c) {
  switch (type) {
    case 1:
      return a;
    case 2:
      return b;
    case 3:
      return (a + b) >> 1;
    case 4: {
      const int pa = b > c ? b - c : c - b;
      const int pb = a > c ? a - c : c - a;
      const int pc = a + b - 2 * c > 0 ? a + b - 2 * c : 2 * c - a - b;
      return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    }
    default:
      return 0;
  }
}

enum class FilterMode {
  kNone,      // every row unfiltered (best for palette and low-depth images)
  kAdaptive,  // per row, the one of sub, up, average and paeth whose output
              // is estimated to code in the fewest bits
  kClassic,   // per row, the one of the five filters whose bytes, taken as
              // signed, have the least sum of magnitudes (the rule most
              // encoders follow; the first of equal sums)
};

// Filters rows of one image. Buffers live as long as the object, so one
// filter serves every row of an image without fresh allocations.
class RowFilter {
 public:
  // `bytes_per_pixel` is the filter distance: bytes of one pixel, at least 1.
  RowFilter(size_t row_bytes, int bytes_per_pixel, FilterMode mode,
            CodePath path = CodePath::kFastest);

  // Writes the filter type byte and the filtered row (row_bytes + 1 bytes) to
  // `out`. `prev` is the previous raw row, or nullptr for the first row.
  void Filter(const uint8_t* row, const uint8_t* prev, uint8_t* out);

  size_t row_bytes() const { return row_bytes_; }

 private:
  size_t row_bytes_;
  int bpp_;
  FilterMode mode_;
  CodePath path_;
  std::vector<uint8_t> zero_row_;
  std::vector<uint8_t> trial_;  // kClassic: the candidate being summed
};

// The estimated bits of each filter type (1 sub .. 4 paeth) on one row, in
// cost[1..4]; cost[0] is left alone. The vector code and the plain code give
// the same numbers, so the choice never depends on the processor.
void EstimateFilterCosts(const uint8_t* row, const uint8_t* prev, size_t n,
                         int bpp, uint32_t cost[5],
                         CodePath path = CodePath::kFastest);

// Writes row `row` filtered with `type` (1..4) to `out`.
void ApplyFilter(int type, const uint8_t* row, const uint8_t* prev, size_t n,
                 int bpp, uint8_t* out, CodePath path = CodePath::kFastest);

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_FILTER_H_
