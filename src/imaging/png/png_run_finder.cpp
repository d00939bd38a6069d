#include "imaging/png/png_run_finder.h"

#ifdef TESSALINE_X86_VECTORS
#include <immintrin.h>
#endif

namespace tessaline::imaging::png {
namespace {

#ifdef TESSALINE_X86_VECTORS
__attribute__((target("avx2"))) inline __m256i load(const uint8_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// The same for p[0..31], one bit per byte. Reads p[-far..34].
__attribute__((target("avx2"))) inline uint32_t CandidatesAvx2(const uint8_t* p,
                                                               size_t far) {
  const __m256i v0 = load(p), v1 = load(p + 1), v2 = load(p + 2);
  __m256i found =
      _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v0, load(p - 1)),
                                        _mm256_cmpeq_epi8(v1, v0)),
                       _mm256_and_si256(_mm256_cmpeq_epi8(v2, v1),
                                        _mm256_cmpeq_epi8(load(p + 3), v2)));
  if (far > 1) {
    const __m256i f = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(v0, load(p - far)),
                         _mm256_cmpeq_epi8(v1, load(p + 1 - far))),
        _mm256_and_si256(_mm256_cmpeq_epi8(v2, load(p + 2 - far)),
                         _mm256_cmpeq_epi8(load(p + 3), load(p + 3 - far))));
    found = _mm256_or_si256(found, f);
  }
  return static_cast<uint32_t>(_mm256_movemask_epi8(found));
}

// Bit k set where bits k..k+n-1 of `z` are all set, bits past 63 counting
// as set.
inline uint64_t SetRunsOf(uint64_t z, size_t n) {
  const auto shifted = [](uint64_t x, size_t by) {
    return (x >> by) | ~(~uint64_t{0} >> by);
  };
  size_t covered = 1;
  for (; 2 * covered <= n; covered *= 2) z &= shifted(z, covered);
  if (covered < n) z &= shifted(z, n - covered);
  return z;
}

// Bit k set where p[k] is zero, for p[0..63]; bits from `known` on (bytes not
// to be looked at) are set as well. Reads p[32..63] only where known > 32.
__attribute__((target("avx2"))) inline uint64_t ZeroBits(const uint8_t* p,
                                                         size_t known) {
  const __m256i zero = _mm256_setzero_si256();
  uint64_t z = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p), zero)));
  if (known > 32) {
    z |= uint64_t{static_cast<uint32_t>(
             _mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p + 32), zero)))}
         << 32;
  }
  if (known < 64) z |= ~uint64_t{0} << known;
  return z;
}
#endif

}  // namespace

#ifdef TESSALINE_X86_VECTORS
// The first position in [pos, end) where a repeat may start, or end; pos is
// at least `far` (and 1), and 35 bytes past end are readable. Runs of zeros
// shorter than `zero_run` are passed over where they end before `end`: in
// renders most runs found are such, and would only be tested and left to
// the literals. Passing over them leaves the parse as it was, since it
// would skip the whole run after the test.
__attribute__((target("avx2"))) size_t NextCandidateAvx2(const uint8_t* d,
                                                         size_t pos, size_t end,
                                                         size_t far,
                                                         size_t zero_run) {
  for (; pos < end; pos += 32) {
    uint32_t m = CandidatesAvx2(d + pos, far);
    if (m != 0 && zero_run > kMinVectorRun) {
      const uint64_t z = ZeroBits(d + pos, end - pos);
      m &= ~static_cast<uint32_t>(z & ~SetRunsOf(z, zero_run));
    }
    if (m != 0) return std::min(end, pos + std::countr_zero(m));
  }
  return end;
}

// Bytes equal in a[0..] and b[0..], up to `most`, 32 at a time: runs in
// flat parts of renders reach hundreds of bytes.
__attribute__((target("avx2"))) size_t CommonLengthAvx2(const uint8_t* a,
                                                        const uint8_t* b,
                                                        size_t most) {
  size_t n = 0;
  for (; n + 32 <= most; n += 32) {
    const uint32_t same = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(load(a + n), load(b + n))));
    if (same != 0xFFFFFFFFu) return n + std::countr_one(same);
  }
  for (; n < most && a[n] == b[n]; ++n) {
  }
  return n;
}
#endif

}  // namespace tessaline::imaging::png
