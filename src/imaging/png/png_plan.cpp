#include "imaging/png/png_plan.h"

#include <libdeflate.h>

#include <algorithm>
#include <vector>

#include "imaging/png/png_thread_state.h"
#include "imaging/png/png_trial_pieces.h"

namespace tessaline::imaging::png {
namespace {

using Path = EncodePlan::Path;

// Below this many filtered bytes the default effort runs both coders and
// the smaller result wins. Above it the coder is chosen on trial pieces
// spread over the whole picture: the first rows alone (a sky, a flat bar)
// may want another coder than the rest.
constexpr size_t kTryBothBelow = size_t{1} << 20;
// Run-length stripes need no dictionary, so they can be small enough to
// stay in the cache.
constexpr size_t kRunLengthStripeBytes = size_t{256} << 10;
// The run-length deflater looks for strings where the sample says they
// save this much: looking costs time where they do not pay.
constexpr double kStringsPay = 0.98;
// The parser against the run-length deflater, on trial pieces: it runs
// where it saves much, since it takes many times the run-length deflater's
// time; where it saves a little, the time is not worth it. Deep search runs
// where the parser saves most, as there it finds more still; where the
// parser saves less, deep search adds time for little. (bench/png/NOTES.md
// has the measurements behind these figures.)
constexpr double kParserPays = 0.91;
constexpr double kDeepPays = 0.87;
// Pictures that the parser shrinks to less than 1/kFlat (screenshots) keep
// to shallow search: what deep search saves them is a share of very little.
constexpr size_t kFlat = 32;

FilterMode FilterModeFor(PixelFormat format) {
  // Palette indices and packed low-depth samples are not smooth, so filters
  // only scramble them. Elsewhere each row's filter is chosen, by every
  // effort: paeth on every row saves the fast effort little time and costs
  // photographs and renders several percent.
  if (IsIndexed(format) || BitDepth(format) < 8) return FilterMode::kNone;
  return FilterMode::kAdaptive;
}

// `smooth` pictures are filtered; the others (palette indices, packed low
// depths) rely on the matcher alone. The smallest effort runs our own parser
// and, beside it, libdeflate's near-optimal parse at its first level: each
// finds what the other misses (ours in photographs, libdeflate's in
// screenshots, pixel art and photographs our parser's trial passes over),
// and the smaller file is kept. Its higher levels take several times as
// long for a little more, except on small pictures, whose time is small
// whatever the level: there its strongest level runs.
constexpr int kNearOptimalLevel = 10;
constexpr int kStrongestLevel = 12;
constexpr size_t kStrongestUpTo = size_t{1} << 20;  // filtered bytes
// On a few pixels zlib's strongest level sometimes beats both by a byte or
// two, which are much of such a file; there its time is nothing.
constexpr size_t kZlibTooUpTo = size_t{64} << 10;  // filtered bytes
// The level of the reference the default effort is held to, picture by
// picture. A sample tries the matcher against the run-length deflater at
// this level too: at a lower one the matcher finds less than the reference
// does, and where the two coders are close (sprites, terminals, some
// photographs) the trial would keep runs where the reference codes smaller.
constexpr int kReferenceLevel = 6;

// Grey rows are tried filtered and unfiltered at the matcher's quickest
// level, which keeps the trial cheap beside the coding: it is to tell scans
// and photographs, which filters flatten, from line art and text, which
// they scramble, not to weigh close cases.
constexpr int kGreyTrialLevel = 1;

int MatcherLevel(PngEffort effort, size_t filtered) {
  switch (effort) {
    case PngEffort::kFast:
      return 1;
    case PngEffort::kSmallest:
      return filtered <= kStrongestUpTo ? kStrongestLevel : kNearOptimalLevel;
    default:
      // Where the matcher stays, it runs at the level the default effort is
      // held to on every picture.
      return kReferenceLevel;
  }
}

int ZlibLevel(PngEffort effort) {
  switch (effort) {
    case PngEffort::kFast:
      return 1;
    case PngEffort::kSmallest:
      return 9;
    default:
      return 6;
  }
}

EncodePlan::Stripes StripesFor(const ImageInfo& info, const PngOptions& options,
                               bool run_length) {
  if (options.effort == PngEffort::kSmallest) {
    // The default effort's stripes, each coded by zlib's strongest level
    // too: keeping the smaller piece of each, the smallest effort is never
    // larger than the default one.
    PngOptions as_default = options;
    as_default.effort = PngEffort::kDefault;
    EncodePlan::Stripes stripes = StripesFor(info, as_default, run_length);
    stripes.second_zlib_level = stripes.zlib_level;
    stripes.zlib_level = ZlibLevel(options.effort);
    return stripes;
  }
  EncodePlan::Stripes stripes;
  stripes.run_length = run_length;
  // Weighing runs by their cost makes filtered renders smaller for a little
  // more time.
  // The fast effort looks for strings quickly (they pay in alpha pictures);
  // the default one thoroughly, unless a sample says they do not pay.
  using Strings = EncodePlan::Stripes::Strings;
  stripes.thorough = run_length;
  if (run_length) {
    stripes.strings = options.effort == PngEffort::kFast ? Strings::kQuick
                                                         : Strings::kThorough;
    stripes.one_code = options.effort == PngEffort::kFast;
  }
  stripes.zlib_level = run_length ? 0 : ZlibLevel(options.effort);
  const size_t bytes =
      run_length ? std::min(options.stripe_bytes, kRunLengthStripeBytes)
                 : options.stripe_bytes;
  const size_t stride = info.row_bytes() + 1;
  stripes.rows =
      static_cast<uint32_t>(std::clamp<size_t>(bytes / stride, 1, info.height));
  const uint32_t count = (info.height + stripes.rows - 1) / stripes.rows;
  stripes.threads =
      std::clamp<int>(options.threads, 1, static_cast<int>(count));
  return stripes;
}

// Which coder suits these filtered bytes, judged on a few parts spread over
// them: deflate's string matcher, or the run-length deflater with or without
// its string search. The matcher takes several times as long, but it stays
// wherever it codes the parts smaller: the default effort is held, picture
// by picture, to a plain encoder at the matcher's level, and the run-length
// deflater is kept only where it is at least as small (most photographs and
// renders).
enum class Coder { kMatcher, kStrings, kRuns };

Coder ChooseCoder(std::span<const uint8_t> data, int far, int level) {
  constexpr size_t kSample = size_t{128} << 10;
  constexpr int kSamples = 4;
  const size_t n = data.size();
  const size_t length = std::min(kSample, n);
  const auto part = [&](int k) {
    return data.data() + TrialPieceAt(n, length, k, kSamples);
  };
  ThreadState& st = ThisThreadState();
  libdeflate_compressor* c = st.Deflater(level);
  std::vector<uint8_t> out;
  std::vector<uint8_t> lz_out(
      libdeflate_deflate_compress_bound(nullptr, length));
  size_t runs = 0, lz = 0;
  for (int k = 0; k < kSamples; ++k) {
    out.clear();
    st.run_length.Compress(part(k), length, true, out, far, /*strings=*/false,
                           /*thorough=*/true);
    runs += out.size();
    lz += libdeflate_deflate_compress(c, part(k), length, lz_out.data(),
                                      lz_out.size());
  }
  // Where the matcher finds no more than runs alone, strings do not pay
  // either (photographs, renders): their trial is saved.
  if (lz >= runs) return Coder::kRuns;
  size_t strings = 0;
  for (int k = 0; k < kSamples; ++k) {
    out.clear();
    st.run_length.Compress(part(k), length, true, out, far, /*strings=*/true,
                           /*thorough=*/true);
    strings += out.size();
  }
  const double best = static_cast<double>(std::min(strings, runs));
  if (static_cast<double>(lz) < best) return Coder::kMatcher;
  return static_cast<double>(strings) < kStringsPay * static_cast<double>(runs)
             ? Coder::kStrings
             : Coder::kRuns;
}

}  // namespace

EncodePlan ChoosePlan(const ImageInfo& info, const PngOptions& options) {
  return ChoosePlan(info, options, FilterModeFor(info.format));
}

bool FilterIsTried(const ImageInfo& info) {
  return info.format == PixelFormat::kGray8;
}

FilterMode ChooseGreyFilter(std::span<const uint8_t> unfiltered,
                            std::span<const uint8_t> filtered) {
  ThreadState& st = ThisThreadState();
  libdeflate_compressor* c = st.Deflater(kGreyTrialLevel);
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(
      nullptr, std::max(unfiltered.size(), filtered.size())));
  const size_t plain = libdeflate_deflate_compress(
      c, unfiltered.data(), unfiltered.size(), out.data(), out.size());
  size_t smooth = libdeflate_deflate_compress(
      c, filtered.data(), filtered.size(), out.data(), out.size());
  std::vector<uint8_t> runs;
  st.run_length.Compress(filtered.data(), filtered.size(), true, runs, 1,
                         /*strings=*/false, /*thorough=*/true);
  smooth = std::min(smooth, runs.size());
  return smooth < plain ? FilterMode::kAdaptive : FilterMode::kNone;
}

EncodePlan ChoosePlan(const ImageInfo& info, const PngOptions& options,
                      FilterMode filter) {
  EncodePlan plan;
  plan.filter = filter;
  // Filtered photographs and renders suit the run-length deflater; palette
  // indices and packed low-depth samples need the string matcher.
  const bool smooth = plan.filter != FilterMode::kNone;
  const size_t filtered =
      (info.row_bytes() + 1) * static_cast<size_t>(info.height);
  // The run-length deflater needs no look at the whole picture, so fast
  // encodes stream through small buffers: fresh memory is slow to touch.
  const bool stream = smooth && options.effort == PngEffort::kFast;
  if (stream || filtered > options.whole_image_limit) {
    plan.path = Path::kStripes;
    plan.stripes = StripesFor(info, options, smooth);
    return plan;
  }
  plan.path = Path::kWhole;
  plan.whole.matcher_level = MatcherLevel(options.effort, filtered);
  if (options.effort == PngEffort::kSmallest) {
    // Palette indices repeat as whole strings, which shallow search finds:
    // deep search would add much time for little.
    using Parser = EncodePlan::Whole::Parser;
    plan.whole.parser = smooth ? Parser::kBySample : Parser::kShallow;
    plan.whole.run_length = smooth;
    plan.whole.classic_filter_trial = smooth;
    if (filtered <= kZlibTooUpTo)
      plan.whole.zlib_level = ZlibLevel(options.effort);
    return plan;
  }
  if (!smooth) return plan;
  // The reference's filter rule beats the estimate on some pictures (a few
  // photographs, sprites, icons) by more than the default effort may lose.
  plan.whole.classic_filter_trial = true;
  if (filtered < kTryBothBelow) {
    plan.whole.run_length = true;
  } else {
    plan.whole.sample_bytes = filtered;
    plan.stripes = StripesFor(info, options, /*run_length=*/true);
  }
  return plan;
}

bool ThoroughStringsPay(std::span<const uint8_t> data, int far) {
  RunLengthDeflater& run_length = ThisThreadState().run_length;
  std::vector<uint8_t> with, without;
  run_length.Compress(data.data(), data.size(), true, with, far,
                      /*strings=*/true,
                      /*thorough=*/true);
  run_length.Compress(data.data(), data.size(), true, without, far,
                      /*strings=*/false, /*thorough=*/true);
  return static_cast<double>(with.size()) <
         kStringsPay * static_cast<double>(without.size());
}

// ChooseMatcherFilter's trial: pieces spread over the picture.
constexpr size_t kFilterTrialPiece = size_t{64} << 10;
constexpr int kFilterTrialPieces = 4;

size_t FilterTrialPieceAt(size_t size, int k) {
  return TrialPieceAt(size, kFilterTrialPiece, k, kFilterTrialPieces);
}

bool InMatcherFilterTrial(size_t size, size_t from, size_t to) {
  if (size <= kFilterTrialPieces * kFilterTrialPiece) return true;
  for (int k = 0; k < kFilterTrialPieces; ++k) {
    const size_t at = FilterTrialPieceAt(size, k);
    if (from < at + kFilterTrialPiece && at < to) return true;
  }
  return false;
}

MatcherFilter ChooseMatcherFilter(std::span<const uint8_t> adaptive,
                                  std::span<const uint8_t> classic, int level) {
  constexpr size_t kPiece = kFilterTrialPiece;
  constexpr int kPieces = kFilterTrialPieces;
  // The classic rows win the trial by this much before the matcher takes
  // them: the pieces see a share of the picture, and a narrow win there
  // does not always hold for the whole.
  constexpr double kClassicPays = 0.99;
  const size_t n = adaptive.size();
  if (n <= kPieces * kPiece) return MatcherFilter::kBoth;
  libdeflate_compressor* c = ThisThreadState().Deflater(level);
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, kPiece));
  size_t sizes[2] = {0, 0};
  for (int k = 0; k < kPieces; ++k) {
    const size_t at = FilterTrialPieceAt(n, k);
    for (int f = 0; f < 2; ++f) {
      const uint8_t* rows = (f == 0 ? adaptive : classic).data();
      sizes[f] += libdeflate_deflate_compress(c, rows + at, kPiece, out.data(),
                                              out.size());
    }
  }
  return static_cast<double>(sizes[1]) <
                 kClassicPays * static_cast<double>(sizes[0])
             ? MatcherFilter::kClassic
             : MatcherFilter::kAdaptive;
}

int ChooseParserDepth(std::span<const uint8_t> data, int far) {
  constexpr size_t kPiece = size_t{64} << 10;
  constexpr int kPieces = 4;
  const size_t n = data.size();
  // Small pictures: the trials would cost about as much as the parse.
  if (n <= kPieces * kPiece) return CostDrivenDeflater::kDeep;
  ThreadState& st = ThisThreadState();
  std::vector<uint8_t> out;
  size_t run_length = 0, parsed = 0;
  for (int k = 0; k < kPieces; ++k) {
    const uint8_t* part = data.data() + TrialPieceAt(n, kPiece, k, kPieces);
    out.clear();
    st.run_length.Compress(part, kPiece, true, out, far,
                           RunLengthDeflater::StringsPay(part, kPiece, far));
    run_length += out.size();
    out.clear();
    // With the window before the piece, as the whole picture would have.
    st.cost_driven.Compress(part, kPiece, out, far, CostDrivenDeflater::kDeep,
                            static_cast<size_t>(part - data.data()));
    parsed += out.size();
  }
  const double ratio =
      static_cast<double>(parsed) / static_cast<double>(run_length);
  if (ratio >= kParserPays) return 0;
  // Search time goes with the input, what it saves with the output.
  const bool flat = parsed * kFlat < kPieces * kPiece;
  return ratio < kDeepPays && !flat ? CostDrivenDeflater::kDeep
                                    : CostDrivenDeflater::kShallow;
}

EncodePlan ChooseCoderFromSample(const EncodePlan& plan,
                                 std::span<const uint8_t> sample, int far) {
  EncodePlan chosen = plan;
  chosen.whole.sample_bytes = 0;
  const Coder coder = ChooseCoder(sample, far, kReferenceLevel);
  if (coder == Coder::kMatcher) {
    chosen.stripes = {};
  } else {
    chosen.path = Path::kStripes;
    chosen.whole = {};
    chosen.stripes.strings = coder == Coder::kStrings
                                 ? EncodePlan::Stripes::Strings::kThorough
                                 : EncodePlan::Stripes::Strings::kNone;
    chosen.stripes.strings_pay = coder == Coder::kStrings;
  }
  return chosen;
}

}  // namespace tessaline::imaging::png
