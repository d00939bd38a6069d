#include "imaging/png/png_filter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessaline::imaging::png {
namespace {

// Each filter writes its output and counts the output bytes in `hist`; the
// distance is a template argument so the loops compile to tight code for the
// common pixel sizes.
template <int B>
void Sub(const uint8_t* r, size_t n, uint8_t* o, uint32_t* hist) {
  for (size_t i = 0; i < B && i < n; ++i) {
    o[i] = r[i];
    ++hist[o[i]];
  }
  for (size_t i = B; i < n; ++i) {
    o[i] = static_cast<uint8_t>(r[i] - r[i - B]);
    ++hist[o[i]];
  }
}

void Up(const uint8_t* r, const uint8_t* p, size_t n, uint8_t* o, uint32_t* hist) {
  for (size_t i = 0; i < n; ++i) {
    o[i] = static_cast<uint8_t>(r[i] - p[i]);
    ++hist[o[i]];
  }
}

template <int B>
void Average(const uint8_t* r, const uint8_t* p, size_t n, uint8_t* o, uint32_t* hist) {
  for (size_t i = 0; i < B && i < n; ++i) {
    o[i] = static_cast<uint8_t>(r[i] - (p[i] >> 1));
    ++hist[o[i]];
  }
  for (size_t i = B; i < n; ++i) {
    o[i] = static_cast<uint8_t>(r[i] - ((r[i - B] + p[i]) >> 1));
    ++hist[o[i]];
  }
}

inline int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

template <int B>
void Paeth(const uint8_t* r, const uint8_t* p, size_t n, uint8_t* o, uint32_t* hist) {
  for (size_t i = 0; i < B && i < n; ++i) {
    o[i] = static_cast<uint8_t>(r[i] - p[i]);
    ++hist[o[i]];
  }
  for (size_t i = B; i < n; ++i) {
    o[i] = static_cast<uint8_t>(r[i] - PaethPredictor(r[i - B], p[i], p[i - B]));
    ++hist[o[i]];
  }
}

struct Filters {
  void (*sub)(const uint8_t*, size_t, uint8_t*, uint32_t*);
  void (*average)(const uint8_t*, const uint8_t*, size_t, uint8_t*, uint32_t*);
  void (*paeth)(const uint8_t*, const uint8_t*, size_t, uint8_t*, uint32_t*);
};

template <int B>
constexpr Filters FiltersFor() {
  return {&Sub<B>, &Average<B>, &Paeth<B>};
}

Filters FiltersForDistance(int bpp) {
  switch (bpp) {
    case 1: return FiltersFor<1>();
    case 2: return FiltersFor<2>();
    case 3: return FiltersFor<3>();
    case 4: return FiltersFor<4>();
    case 6: return FiltersFor<6>();
    default: return FiltersFor<8>();
  }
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
  uint32_t hist[5][256];
  std::memset(hist, 0, sizeof hist);
  uint8_t* cand = candidate_.data();
  std::memcpy(cand, row, n);
  for (size_t i = 0; i < n; ++i) ++hist[0][row[i]];
  f.sub(row, n, cand + n, hist[1]);
  Up(row, prev, n, cand + 2 * n, hist[2]);
  f.average(row, prev, n, cand + 3 * n, hist[3]);
  f.paeth(row, prev, n, cand + 4 * n, hist[4]);
  int best = 0;
  float best_score = -1;
  for (int t = 0; t < 5; ++t) {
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
