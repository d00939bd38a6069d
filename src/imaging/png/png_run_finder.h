// The run finder: where in filtered bytes runs of one byte (and repeats one
// pixel back) start, found eight or 32 bytes at a time, and the parse into
// literals and those repeats that the run-length deflater codes. Not for
// callers.
#ifndef TESSALINE_IMAGING_PNG_PNG_RUN_FINDER_H_
#define TESSALINE_IMAGING_PNG_PNG_RUN_FINDER_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "imaging/cpu_features.h"
#include "imaging/png/png_byte_compare.h"
#include "imaging/png/png_symbol_costs.h"

namespace tessaline::imaging::png {

// Repeats one pixel back pay from this length on; shorter ones cost more
// than the literals they replace in filtered pictures.
inline constexpr size_t kMinFarLength = 6;
// Runs weighed by their cost are taken where estimated this much cheaper
// than their bytes as literals, in sixteenths of a bit.
inline constexpr uint32_t kRunMargin = 32;
// The shortest run of one byte that the candidate search finds.
inline constexpr size_t kMinVectorRun = 4;

// Where a repeat may start among p[0..7]: high bit of byte k set where a run
// of distance 1, four bytes or more, starts at p[k] (p[k - 1] == p[k] == ...
// == p[k + 3]) or where p[k..k+3] equal the four bytes `far` before. Runs
// of three are no candidates: they seldom pay in filtered pictures, and
// each candidate costs a test. Reads p[-far..10].
inline uint64_t CandidatesPlain(const uint8_t* p, size_t far) {
  const uint64_t e0 = ZeroBytes(Load64(p) ^ Load64(p - 1));
  const uint64_t e1 = ZeroBytes(Load64(p + 1) ^ Load64(p));
  const uint64_t e2 = ZeroBytes(Load64(p + 2) ^ Load64(p + 1));
  const uint64_t e3 = ZeroBytes(Load64(p + 3) ^ Load64(p + 2));
  uint64_t found = e0 & e1 & e2 & e3;
  if (far > 1) {
    found |= ZeroBytes(Load64(p) ^ Load64(p - far)) &
             ZeroBytes(Load64(p + 1) ^ Load64(p + 1 - far)) &
             ZeroBytes(Load64(p + 2) ^ Load64(p + 2 - far)) &
             ZeroBytes(Load64(p + 3) ^ Load64(p + 3 - far));
  }
  return found;
}

inline size_t NextCandidatePlain(const uint8_t* d, size_t pos, size_t end,
                                 size_t far) {
  for (; pos < end; pos += 8) {
    const uint64_t m = CandidatesPlain(d + pos, far);
    if (m != 0) return std::min(end, pos + std::countr_zero(m) / 8);
  }
  return end;
}

#ifdef TESSALINE_X86_VECTORS
// The same with AVX2, 32 bytes at a time; 35 bytes past end are readable.
// Runs of zeros shorter than `zero_run` are passed over where they end
// before `end` (see png_run_finder.cpp).
size_t NextCandidateAvx2(const uint8_t* d, size_t pos, size_t end, size_t far,
                         size_t zero_run);
// CommonLength with AVX2, 32 bytes at a time.
size_t CommonLengthAvx2(const uint8_t* a, const uint8_t* b, size_t most);
#endif

// The same, where repeats are often long: the first eight bytes are
// compared here, the rest `vector`ized where the machine allows.
inline size_t RepeatLength(const uint8_t* a, const uint8_t* b, size_t most,
                           [[maybe_unused]] bool vector) {
  if (most < 8) return CommonLength(a, b, most);
  const uint64_t x = Load64(a) ^ Load64(b);
  if (x != 0) return static_cast<size_t>(std::countr_zero(x)) / 8;
#ifdef TESSALINE_X86_VECTORS
  if (vector) return 8 + CommonLengthAvx2(a + 8, b + 8, most - 8);
#endif
  return 8 + CommonLength(a + 8, b + 8, most - 8);
}

// Whether a run of `run` bytes `value` costs less as a repeat than as
// literals, by `costs` where given.
inline bool RunPays(const SymbolCosts* costs, size_t run, uint8_t value) {
  return costs == nullptr ||
         costs->length[run] + costs->distance[0] + kRunMargin <
             run * costs->literal[value];
}

// Parses data[pos..end) into literals and repeats for `sink`: runs of one
// byte (distance 1, four bytes or more; three at the data's ends), repeats
// `far` bytes back of kMinFarLength or more, the rest literals. With `costs`, a
// run is taken only where estimated cheaper than its bytes as literals: where
// filters leave small values, short runs cost more than the literals they
// replace. A repeat may reach past `end` (up to `size`); returns where the
// parse ended.
template <typename Sink>
size_t ParseRuns(const uint8_t* data, size_t size, size_t far,
                 [[maybe_unused]] CodePath path, const SymbolCosts* costs,
                 size_t pos, size_t end, Sink& sink) {
  // Candidates are searched where every read stays inside the data.
  const size_t first = std::max<size_t>(1, far);
  const size_t fast_end = size > 35 ? size - 35 : 0;
#ifdef TESSALINE_X86_VECTORS
  const bool vector = RunsAvx2(path);
  // Runs of zeros shorter than this never pay. Not with far repeats, which
  // may start inside such a run where the test would have skipped it.
  size_t zero_run = kMinVectorRun;
  if (far <= 1) {
    while (zero_run < 32 && !RunPays(costs, zero_run, 0)) ++zero_run;
  }
#else
  constexpr bool vector = false;
#endif
  size_t literals_from = pos;
  while (pos < end) {
    size_t k = pos;
    if (pos >= first && pos < fast_end) {
      const size_t stop = std::min(end, fast_end);
#ifdef TESSALINE_X86_VECTORS
      k = vector ? NextCandidateAvx2(data, pos, stop, far, zero_run)
                 : NextCandidatePlain(data, pos, stop, far);
#else
      k = NextCandidatePlain(data, pos, stop, far);
#endif
      if (k == end) break;
    }
    // The exact test at k, whichever way it was found.
    const size_t most = std::min<size_t>(258, size - k);
    // A run too short to pay is left to the literals whole: the shorter
    // runs inside it pay still less.
    size_t literals = 1;
    if (k > 0 && most >= 3) {
      const size_t run = RepeatLength(data + k, data + k - 1, most, vector);
      if (run >= 3) literals = run;
      if (run >= 3 && RunPays(costs, run, data[k])) {
        sink.Literals(literals_from, k);
        sink.Repeat(k, run, 1);
        pos = literals_from = k + run;
        continue;
      }
    }
    if (far > 1 && k >= far) {
      const size_t length =
          RepeatLength(data + k, data + k - far, most, vector);
      if (length >= kMinFarLength) {
        sink.Literals(literals_from, k);
        sink.Repeat(k, length, far);
        pos = literals_from = k + length;
        continue;
      }
    }
    pos = k + literals;
  }
  const size_t stop = std::max(pos, end);
  sink.Literals(literals_from, stop);
  return stop;
}

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_RUN_FINDER_H_
