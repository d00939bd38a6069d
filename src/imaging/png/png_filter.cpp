#include "imaging/png/png_filter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessaline::imaging::png {
namespace {

// The filters only write their output, in loops the compiler vectorises; the
// byte counts are taken afterwards. The distance is a template argument so
// the loops compile to tight code for the common pixel sizes.
template <int B>
void Sub(const uint8_t* r, const uint8_t*, size_t n, uint8_t* o) {
  for (size_t i = 0; i < B && i < n; ++i) o[i] = r[i];
  for (size_t i = B; i < n; ++i) o[i] = static_cast<uint8_t>(r[i] - r[i - B]);
}

template <int B>
void Up(const uint8_t* r, const uint8_t* p, size_t n, uint8_t* o) {
  for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(r[i] - p[i]);
}

template <int B>
void Average(const uint8_t* r, const uint8_t* p, size_t n, uint8_t* o) {
  for (size_t i = 0; i < B && i < n; ++i)
    o[i] = static_cast<uint8_t>(r[i] - (p[i] >> 1));
  for (size_t i = B; i < n; ++i)
    o[i] = static_cast<uint8_t>(
        r[i] - ((static_cast<unsigned>(r[i - B]) + p[i]) >> 1));
}

template <int B>
void Paeth(const uint8_t* r, const uint8_t* p, size_t n, uint8_t* o) {
  for (size_t i = 0; i < B && i < n; ++i)
    o[i] = static_cast<uint8_t>(r[i] - p[i]);
  for (size_t i = B; i < n; ++i) {
    const int16_t a = r[i - B], b = p[i], c = p[i - B];
    const int16_t pa0 = static_cast<int16_t>(b - c),
                  pb0 = static_cast<int16_t>(a - c);
    const int16_t pa = pa0 < 0 ? static_cast<int16_t>(-pa0) : pa0;
    const int16_t pb = pb0 < 0 ? static_cast<int16_t>(-pb0) : pb0;
    const int16_t pc0 = static_cast<int16_t>(pa0 + pb0);
    const int16_t pc = pc0 < 0 ? static_cast<int16_t>(-pc0) : pc0;
    const int16_t bc = pb <= pc ? b : c;
    const int16_t pred = (pa <= pb && pa <= pc) ? a : bc;
    o[i] = static_cast<uint8_t>(r[i] - pred);
  }
}

using FilterFn = void (*)(const uint8_t*, const uint8_t*, size_t, uint8_t*);

struct Filters {
  FilterFn f[4];  // sub, up, average, paeth
};

template <int B>
constexpr Filters FiltersFor() {
  return {{&Sub<B>, &Up<B>, &Average<B>, &Paeth<B>}};
}

Filters FiltersForDistance(int bpp) {
  switch (bpp) {
    case 1:
      return FiltersFor<1>();
    case 2:
      return FiltersFor<2>();
    case 3:
      return FiltersFor<3>();
    case 4:
      return FiltersFor<4>();
    case 6:
      return FiltersFor<6>();
    default:
      return FiltersFor<8>();
  }
}

// Counts of every second byte: as good a guide to the filter choice as all
// of them, at half the cost.
void Histogram(const uint8_t* d, size_t n, uint32_t* hist) {
  // Four tables, so that runs of one value (common after filtering) do not
  // make each count wait for the previous one.
  uint32_t h[3][256] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    ++hist[d[i]];
    ++h[0][d[i + 2]];
    ++h[1][d[i + 4]];
    ++h[2][d[i + 6]];
  }
  for (; i < n; i += 2) ++hist[d[i]];
  for (int v = 0; v < 256; ++v) hist[v] += h[0][v] + h[1][v] + h[2][v];
}

}  // namespace

RowFilter::RowFilter(size_t row_bytes, int bytes_per_pixel, FilterMode mode)
    : row_bytes_(row_bytes), bpp_(bytes_per_pixel), mode_(mode) {
  if (mode_ == FilterMode::kAdaptive) {
    zero_row_.assign(row_bytes, 0);
    candidate_.resize(5 * row_bytes);
    weight_.resize(row_bytes + 1);
    for (size_t c = 1; c <= row_bytes; ++c)
      weight_[c] = static_cast<float>(c * std::log2(static_cast<double>(c)));
  }
}

void RowFilter::Filter(const uint8_t* row, const uint8_t* prev, uint8_t* out) {
  const size_t n = row_bytes_;
  if (mode_ == FilterMode::kNone) {
    out[0] = 0;
    std::memcpy(out + 1, row, n);
    return;
  }
  if (prev == nullptr) prev = zero_row_.data();
  const Filters f = FiltersForDistance(bpp_);
  // Lowest entropy of the filtered bytes is the same as the largest sum of
  // c*log2(c) over the byte counts c, which needs no division.
  // No filter at all is not a candidate: on smooth pictures one of the four
  // always scores better, and each candidate costs a pass over the row.
  uint32_t hist[5][256];
  std::memset(hist, 0, sizeof hist);
  uint8_t* cand = candidate_.data();
  for (int t = 1; t < 5; ++t) {
    f.f[t - 1](row, prev, n, cand + t * n);
    Histogram(cand + t * n, n, hist[t]);
  }
  int best = 1;
  float best_score = -1;
  for (int t = 1; t < 5; ++t) {
    float score = 0;
    for (int v = 0; v < 256; ++v) score += weight_[hist[t][v]];
    if (score > best_score) {
      best_score = score;
      best = t;
    }
  }
  out[0] = static_cast<uint8_t>(best);
  std::memcpy(out + 1, cand + best * n, n);
}

}  // namespace tessaline::imaging::png
