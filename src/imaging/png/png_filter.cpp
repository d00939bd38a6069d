#include "imaging/png/png_filter.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "imaging/cpu_features.h"

#ifdef TESSALINE_X86_VECTORS
#include <immintrin.h>
#endif

namespace tessaline::imaging::png {
namespace {

// The estimated bits of a filtered byte, by its distance from zero as a
// signed byte (x = min(v, 256 - v)): lengths a Huffman code gives typical
// filtered photographs, renders and screenshots. Distances below 16 are
// looked up one by one, larger ones by their sixteen; two 16-entry tables,
// so the vector code looks them up with byte shuffles. Each byte is priced
// by a lookup rather than each candidate row by the entropy of its
// histogram: the tables already hold what a typical code charges, at far
// less work a row.
constexpr uint8_t kNearCost[16] = {1, 3, 4, 4, 5, 5, 6, 6,
                                   6, 7, 7, 7, 7, 7, 8, 8};
constexpr uint8_t kFarCost[16] = {0,  8,  9,  10, 10, 11, 11, 11,
                                  11, 11, 11, 11, 11, 11, 11, 11};

constexpr std::array<uint8_t, 256> MakeByteCost() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    const int x = v < 128 ? v : 256 - v;
    t[v] = x < 16 ? kNearCost[x] : kFarCost[x >> 4];
  }
  return t;
}
constexpr std::array<uint8_t, 256> kByteCost = MakeByteCost();

// The filtered byte i of a row for each type, for any i; a and c are 0 left
// of the row.
inline uint8_t FilteredByte(int type, const uint8_t* r, const uint8_t* p,
                            size_t i, size_t bpp) {
  const int a = i >= bpp ? r[i - bpp] : 0;
  const int b = p[i];
  const int c = i >= bpp ? p[i - bpp] : 0;
  const int pred = Predict(type, a, b, c);
  return static_cast<uint8_t>(r[i] - pred);
}

// Plain costs of bytes [from, to) of the row.
void PlainCosts(const uint8_t* r, const uint8_t* p, size_t from, size_t to,
                size_t bpp, uint32_t cost[5]) {
  for (int t = 1; t <= 4; ++t) {
    uint32_t sum = 0;
    for (size_t i = from; i < to; ++i)
      sum += kByteCost[FilteredByte(t, r, p, i, bpp)];
    cost[t] += sum;
  }
}

// The plain filters only write their output, in loops the compiler
// vectorises. The distance is a template argument so the loops compile to
// tight code for the common pixel sizes.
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

#ifdef TESSALINE_X86_VECTORS

// All four filters of 32 bytes, from the row at r and the one before at p;
// reads r[-bpp..31] and p[-bpp..31].
struct Four {
  __m256i sub, up, avg, paeth;
};

__attribute__((target("avx2"))) inline __m256i AbsDiff(__m256i u, __m256i v) {
  return _mm256_or_si256(_mm256_subs_epu8(u, v), _mm256_subs_epu8(v, u));
}

// u <= v, bytes unsigned.
__attribute__((target("avx2"))) inline __m256i AtMost(__m256i u, __m256i v) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(u, v), u);
}

__attribute__((target("avx2"))) inline Four FilterFour(const uint8_t* r,
                                                       const uint8_t* p,
                                                       size_t bpp) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
  const __m256i a =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r - bpp));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i c =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - bpp));
  // floor((a + b) / 2): the rounded-up average less the dropped half.
  const __m256i avg = _mm256_sub_epi8(
      _mm256_avg_epu8(a, b),
      _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
  // Paeth's distances in bytes: pa = |b - c| and pb = |a - c| fit, and
  // pc = |(b - c) + (a - c)| is pa + pb where the two differences have one
  // sign, |pa - pb| where not. pa + pb may pass 255; saturated, it still
  // compares as the true sum does with pa and pb, which are at most 255.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i pa = AbsDiff(b, c);
  const __m256i pb = AbsDiff(a, c);
  const __m256i one_sign =
      _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(c, b), zero),
                        _mm256_cmpeq_epi8(_mm256_subs_epu8(c, a), zero));
  const __m256i pc =
      _mm256_blendv_epi8(AbsDiff(pa, pb), _mm256_adds_epu8(pa, pb), one_sign);
  const __m256i ma = _mm256_and_si256(AtMost(pa, pb), AtMost(pa, pc));
  const __m256i mb = AtMost(pb, pc);
  const __m256i pred = _mm256_blendv_epi8(_mm256_blendv_epi8(c, b, mb), a, ma);
  return {_mm256_sub_epi8(x, a), _mm256_sub_epi8(x, b), _mm256_sub_epi8(x, avg),
          _mm256_sub_epi8(x, pred)};
}

// The summed byte costs of 32 filtered bytes, in four 64-bit lanes.
__attribute__((target("avx2"))) inline __m256i Cost32(__m256i v) {
  const __m256i near = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNearCost)));
  const __m256i far = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFarCost)));
  const __m256i x = _mm256_abs_epi8(v);
  const __m256i sixteens =
      _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi8(0x0F));
  const __m256i small = _mm256_cmpeq_epi8(sixteens, _mm256_setzero_si256());
  const __m256i c = _mm256_blendv_epi8(_mm256_shuffle_epi8(far, sixteens),
                                       _mm256_shuffle_epi8(near, x), small);
  return _mm256_sad_epu8(c, _mm256_setzero_si256());
}

__attribute__((target("avx2"))) inline uint32_t Sum64(__m256i v) {
  const __m128i s =
      _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1));
}

// Bytes [bpp, end) go 32 at a time; returns end.
size_t VectorEnd(size_t n, size_t bpp) {
  return n < bpp + 32 ? bpp : bpp + (n - bpp) / 32 * 32;
}

__attribute__((target("avx2"))) void EstimateAvx2(const uint8_t* r,
                                                  const uint8_t* p, size_t n,
                                                  size_t bpp,
                                                  uint32_t cost[5]) {
  const size_t head = bpp < n ? bpp : n;
  const size_t end = VectorEnd(n, bpp);
  PlainCosts(r, p, 0, head, bpp, cost);
  __m256i s[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(),
                  _mm256_setzero_si256(), _mm256_setzero_si256()};
  for (size_t i = head; i < end; i += 32) {
    const Four f = FilterFour(r + i, p + i, bpp);
    s[0] = _mm256_add_epi64(s[0], Cost32(f.sub));
    s[1] = _mm256_add_epi64(s[1], Cost32(f.up));
    s[2] = _mm256_add_epi64(s[2], Cost32(f.avg));
    s[3] = _mm256_add_epi64(s[3], Cost32(f.paeth));
  }
  for (int t = 0; t < 4; ++t) cost[t + 1] += Sum64(s[t]);
  PlainCosts(r, p, end > head ? end : head, n, bpp, cost);
}

__attribute__((target("avx2"))) void ApplyAvx2(int type, const uint8_t* r,
                                               const uint8_t* p, size_t n,
                                               size_t bpp, uint8_t* out) {
  const size_t head = bpp < n ? bpp : n;
  const size_t end = VectorEnd(n, bpp);
  for (size_t i = 0; i < head; ++i) out[i] = FilteredByte(type, r, p, i, bpp);
  for (size_t i = head; i < end; i += 32) {
    const Four f = FilterFour(r + i, p + i, bpp);
    const __m256i v = type == 1   ? f.sub
                      : type == 2 ? f.up
                      : type == 3 ? f.avg
                                  : f.paeth;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
  }
  for (size_t i = end > head ? end : head; i < n; ++i)
    out[i] = FilteredByte(type, r, p, i, bpp);
}

#endif

}  // namespace

void EstimateFilterCosts(const uint8_t* row, const uint8_t* prev, size_t n,
                         int bpp, uint32_t cost[5], CodePath path) {
  for (int t = 1; t <= 4; ++t) cost[t] = 0;
#ifdef TESSALINE_X86_VECTORS
  if (RunsAvx2(path)) return EstimateAvx2(row, prev, n, bpp, cost);
#endif
  PlainCosts(row, prev, 0, n, static_cast<size_t>(bpp), cost);
}

void ApplyFilter(int type, const uint8_t* row, const uint8_t* prev, size_t n,
                 int bpp, uint8_t* out, CodePath path) {
#ifdef TESSALINE_X86_VECTORS
  if (RunsAvx2(path)) return ApplyAvx2(type, row, prev, n, bpp, out);
#endif
  FiltersForDistance(bpp).f[type - 1](row, prev, n, out);
}

RowFilter::RowFilter(size_t row_bytes, int bytes_per_pixel, FilterMode mode,
                     CodePath path)
    : row_bytes_(row_bytes), bpp_(bytes_per_pixel), mode_(mode), path_(path) {
  if (mode_ != FilterMode::kNone) zero_row_.assign(row_bytes, 0);
  if (mode_ == FilterMode::kClassic) trial_.resize(row_bytes);
}

namespace {

uint64_t SignedMagnitudes(const uint8_t* bytes, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int v = static_cast<int8_t>(bytes[i]);
    sum += static_cast<uint64_t>(v < 0 ? -v : v);
  }
  return sum;
}

}  // namespace

void RowFilter::Filter(const uint8_t* row, const uint8_t* prev, uint8_t* out) {
  const size_t n = row_bytes_;
  if (mode_ == FilterMode::kNone) {
    out[0] = 0;
    std::memcpy(out + 1, row, n);
    return;
  }
  if (prev == nullptr) prev = zero_row_.data();
  if (mode_ == FilterMode::kClassic) {
    out[0] = 0;
    std::memcpy(out + 1, row, n);
    uint64_t best = SignedMagnitudes(row, n);
    for (int t = 1; t < 5; ++t) {
      ApplyFilter(t, row, prev, n, bpp_, trial_.data(), path_);
      const uint64_t sum = SignedMagnitudes(trial_.data(), n);
      if (sum < best) {
        best = sum;
        out[0] = static_cast<uint8_t>(t);
        std::memcpy(out + 1, trial_.data(), n);
      }
    }
    return;
  }
  // No filter at all is not a candidate: on smooth pictures one of the four
  // always scores better, and each candidate costs a pass over the row.
  // The costs are estimated without writing any candidate out; only the
  // chosen filter writes its row.
  uint32_t cost[5];
  EstimateFilterCosts(row, prev, n, bpp_, cost, path_);
  int best = 1;
  for (int t = 2; t < 5; ++t)
    if (cost[t] < cost[best]) best = t;
  out[0] = static_cast<uint8_t>(best);
  ApplyFilter(best, row, prev, n, bpp_, out + 1, path_);
}

}  // namespace tessaline::imaging::png
