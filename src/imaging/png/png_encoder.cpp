#include "imaging/png/png_encoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "imaging/png/png_buffer.h"
#include "imaging/png/png_cost_driven_deflater.h"
#include "imaging/png/png_filter.h"
#include "imaging/png/png_plan.h"
#include "imaging/png/png_thread_state.h"
#include "imaging/png/png_trial_pieces.h"
#include "imaging/work_pool.h"
#include "platform/error.h"

namespace tessaline::imaging {
namespace {

using png::Buffer;
using png::EncodePlan;
using png::FilterMode;
using png::RowFilter;

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kMaxIdatChunk = size_t{1} << 20;
constexpr size_t kWindow = 32768;  // deflate's dictionary size

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

class ChunkWriter {
 public:
  explicit ChunkWriter(ByteSink& sink) : sink_(sink) {}

  void Signature() { sink_.Write(kSignature, sizeof kSignature); }

  // One chunk whose data come in pieces (e.g. a zlib header, a stripe).
  void Begin(const char type[4], size_t length) {
    uint8_t head[8];
    PutBe32(head, static_cast<uint32_t>(length));
    std::memcpy(head + 4, type, 4);
    sink_.Write(head, 8);
    crc_ = libdeflate_crc32(0, head + 4, 4);
  }
  void Data(const uint8_t* data, size_t size) {
    if (size == 0) return;
    sink_.Write(data, size);
    crc_ = libdeflate_crc32(crc_, data, size);
  }
  void End() {
    uint8_t tail[4];
    PutBe32(tail, crc_);
    sink_.Write(tail, 4);
  }
  void Chunk(const char type[4], const uint8_t* data, size_t size) {
    Begin(type, size);
    Data(data, size);
    End();
  }

 private:
  ByteSink& sink_;
  uint32_t crc_ = 0;
};

// The two bytes that open a zlib stream, with the level hint PNG readers show.
void ZlibHeader(int zlib_level, uint8_t out[2]) {
  const int flevel = zlib_level <= 1   ? 0
                     : zlib_level <= 5 ? 1
                     : zlib_level == 6 ? 2
                                       : 3;
  const unsigned cmf = 0x78;
  unsigned flg = static_cast<unsigned>(flevel) << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  out[0] = static_cast<uint8_t>(cmf);
  out[1] = static_cast<uint8_t>(flg);
}

int FilterDistance(PixelFormat format) {
  return std::max(1, BitsPerPixel(format) / 8);
}

// How far back the run-length deflater looks for repeats besides runs of one
// byte: a pixel where there is alpha, whose flat channel beside changing
// colours leaves repeats of whole pixels that the filters do not turn into
// runs. Photographs and renders without alpha have none worth coding, so
// there the search would only cost time.
int RepeatDistance(PixelFormat format) {
  return HasAlpha(format) ? FilterDistance(format) : 1;
}

// Whether an indexed picture's palette holds nothing but the grey levels of
// its depth, in order and opaque: its indices are then grey samples of that
// depth, and written as such the file needs no palette. Not where a colour
// profile comes along: a profile for colour does not describe grey samples.
bool IsGreyLevels(const ImageInfo& info) {
  if (!IsIndexed(info.format) || info.color_space == ColorSpace::kIccProfile)
    return false;
  const uint32_t top = (1u << BitDepth(info.format)) - 1;
  for (size_t i = 0; i < info.palette.size(); ++i) {
    const uint8_t level = static_cast<uint8_t>(i * 255 / top);
    const PaletteEntry& e = info.palette[i];
    if (e.r != level || e.g != level || e.b != level || e.a != 255)
      return false;
  }
  return true;
}

uint8_t ColorType(PixelFormat format) {
  if (IsIndexed(format)) return 3;
  switch (format) {
    case PixelFormat::kGray8:
    case PixelFormat::kGray16:
      return 0;
    case PixelFormat::kRgba8:
    case PixelFormat::kRgba16:
      return 6;
    default:
      return 2;
  }
}

void Validate(const ImageInfo& info) {
  constexpr uint32_t kMaxSide = 0x7FFFFFFF;
  if (info.width == 0 || info.height == 0)
    throw Error(errnum::kInvalidPicture, "the picture has no pixels");
  if (info.width > kMaxSide || info.height > kMaxSide)
    throw Error(errnum::kInvalidPicture, "the picture is too large for PNG");
  if (info.row_bytes() + 1 > std::numeric_limits<uint32_t>::max())
    throw Error(errnum::kInvalidPicture,
                "the picture's rows are too long for PNG");
  if (IsIndexed(info.format)) {
    const size_t most = size_t{1} << BitDepth(info.format);
    if (info.palette.empty() || info.palette.size() > most)
      throw Error(errnum::kInvalidPicture,
                  "the picture's palette does not fit its pixel depth");
  }
}

void WriteHeaderChunks(const ImageInfo& info, ChunkWriter& out) {
  out.Signature();
  uint8_t ihdr[13];
  PutBe32(ihdr, info.width);
  PutBe32(ihdr + 4, info.height);
  ihdr[8] = static_cast<uint8_t>(BitDepth(info.format));
  const bool grey = IsGreyLevels(info);
  ihdr[9] = grey ? 0 : ColorType(info.format);
  ihdr[10] = ihdr[11] = ihdr[12] =
      0;  // deflate, adaptive filtering, no interlace
  out.Chunk("IHDR", ihdr, sizeof ihdr);

  if (info.color_space == ColorSpace::kIccProfile &&
      !info.icc_profile.empty()) {
    static constexpr char kName[] = "ICC Profile";
    std::vector<uint8_t> iccp(kName, kName + sizeof kName);  // name and its NUL
    iccp.push_back(0);                                       // deflate
    libdeflate_compressor* c = png::ThisThreadState().Deflater(9);
    const size_t bound =
        libdeflate_zlib_compress_bound(c, info.icc_profile.size());
    const size_t head = iccp.size();
    iccp.resize(head + bound);
    const size_t n = libdeflate_zlib_compress(c, info.icc_profile.data(),
                                              info.icc_profile.size(),
                                              iccp.data() + head, bound);
    if (n == 0)
      throw Error(errnum::kInvalidPicture,
                  "the colour profile could not be compressed");
    iccp.resize(head + n);
    out.Chunk("iCCP", iccp.data(), iccp.size());
  } else if (info.color_space == ColorSpace::kSrgb) {
    const uint8_t intent = 0;  // perceptual
    out.Chunk("sRGB", &intent, 1);
  }

  if (info.x_pixels_per_metre != 0 && info.y_pixels_per_metre != 0) {
    uint8_t phys[9];
    PutBe32(phys, info.x_pixels_per_metre);
    PutBe32(phys + 4, info.y_pixels_per_metre);
    phys[8] = 1;  // metres
    out.Chunk("pHYs", phys, sizeof phys);
  }

  if (IsIndexed(info.format) && !grey) {
    std::vector<uint8_t> plte;
    size_t alpha_count = 0;
    for (size_t i = 0; i < info.palette.size(); ++i) {
      const PaletteEntry& e = info.palette[i];
      plte.insert(plte.end(), {e.r, e.g, e.b});
      if (e.a != 255) alpha_count = i + 1;
    }
    out.Chunk("PLTE", plte.data(), plte.size());
    if (alpha_count > 0) {
      std::vector<uint8_t> trns(alpha_count);
      for (size_t i = 0; i < alpha_count; ++i) trns[i] = info.palette[i].a;
      out.Chunk("tRNS", trns.data(), trns.size());
    }
  }
}

void CheckCancel(const PngOptions& options) {
  if (options.cancel != nullptr &&
      options.cancel->load(std::memory_order_relaxed))
    throw PngCancelled{};
}

// Reads and filters rows into one buffer for the whole image, in as many
// steps as the caller wants.
class WholeImageFilter {
 public:
  WholeImageFilter(const Picture& picture, const PngOptions& options,
                   Buffer& filtered, Buffer& raw, FilterMode mode)
      : info_(picture.info()),
        options_(options),
        stride_(info_.row_bytes() + 1),
        out_(filtered.Reserve(stride_ * info_.height)),
        cur_(raw.Reserve(2 * info_.row_bytes())),
        prev_(cur_ + info_.row_bytes()),
        filter_(info_.row_bytes(), FilterDistance(info_.format), mode,
                options.filter_code),
        reader_(picture.OpenRows()) {}

  // Filters rows until at least `bytes` filtered bytes are done or the
  // image ends; returns the bytes done. With `wanted`, rows whose filtered
  // bytes [from, to) it turns down are read but not filtered.
  size_t FilterUpTo(size_t bytes, bool (*wanted)(size_t total, size_t from,
                                                 size_t to) = nullptr) {
    const size_t rb = info_.row_bytes();
    for (; y_ < info_.height && y_ * stride_ < bytes; ++y_) {
      if ((y_ & 15) == 0) CheckCancel(options_);
      reader_->ReadRow(std::span<uint8_t>(cur_, rb));
      const size_t at = y_ * stride_;
      if (wanted == nullptr || wanted(total(), at, at + stride_))
        filter_.Filter(cur_, y_ == 0 ? nullptr : prev_, out_ + at);
      std::swap(cur_, prev_);
    }
    return y_ * stride_;
  }

  size_t total() const { return stride_ * info_.height; }

 private:
  const ImageInfo& info_;
  const PngOptions& options_;
  size_t stride_;
  uint8_t* out_;
  uint8_t* cur_;
  uint8_t* prev_;
  RowFilter filter_;
  std::unique_ptr<RowReader> reader_;
  uint32_t y_ = 0;
};

void WriteIdat(ChunkWriter& out, const uint8_t* data, size_t size) {
  for (size_t pos = 0; pos < size; pos += kMaxIdatChunk) {
    const size_t n = std::min(kMaxIdatChunk, size - pos);
    out.Chunk("IDAT", data + pos, n);
  }
}

size_t CompressWhole(libdeflate_compressor* c, const uint8_t* in, size_t n,
                     Buffer& out) {
  const size_t bound = libdeflate_zlib_compress_bound(c, n);
  const size_t size =
      libdeflate_zlib_compress(c, in, n, out.Reserve(bound), bound);
  if (size == 0) throw std::bad_alloc();
  return size;
}

// Ends the zlib stream in `out` with the checksum of the `n` bytes at `in`;
// returns its size.
size_t EndZlib(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  const size_t end = out.size();
  out.resize(end + 4);
  PutBe32(out.data() + end,
          static_cast<uint32_t>(libdeflate_adler32(1, in, n)));
  return out.size();
}

// A zlib stream of `n` bytes made with the run-length deflater, in `out`.
size_t CompressRunLength(png::RunLengthDeflater& deflater, const uint8_t* in,
                         size_t n, int far, std::vector<uint8_t>& out) {
  out.resize(2);
  ZlibHeader(1, out.data());
  deflater.Compress(in, n, /*final=*/true, out, far,
                    png::RunLengthDeflater::StringsPay(in, n, far));
  return EndZlib(in, n, out);
}

// A zlib stream of `n` bytes made with the cost-driven deflater, in `out`.
size_t CompressCostDriven(png::CostDrivenDeflater& deflater, const uint8_t* in,
                          size_t n, int far, int depth,
                          const PngOptions& options,
                          std::vector<uint8_t>& out) {
  out.resize(2);
  ZlibHeader(9, out.data());
  // It takes seconds on large pictures: it looks at the cancel flag as it
  // goes.
  if (!deflater.Compress(in, n, out, far, depth, 0, options.cancel))
    throw PngCancelled{};
  return EndZlib(in, n, out);
}

// The smallest of the outputs tried.
struct Smallest {
  const uint8_t* data = nullptr;
  size_t size = 0;
  void Consider(const uint8_t* d, size_t n) {
    if (data == nullptr || n < size) {
      data = d;
      size = n;
    }
  }
};

// Reads the picture's rows again and filters them by the classic rule into
// this thread's classic_filtered, all of them or only those of the
// matcher's filter trial.
void FilterClassic(const Picture& picture, const PngOptions& options,
                   bool trial_only) {
  png::ThreadState& st = png::ThisThreadState();
  WholeImageFilter classic(picture, options, st.classic_filtered, st.raw,
                           FilterMode::kClassic);
  classic.FilterUpTo(classic.total(),
                     trial_only ? png::InMatcherFilterTrial : nullptr);
}

// Encodes the picture from one buffer holding all its filtered rows, as
// `plan` says. When the plan's sample sends the picture to stripes instead,
// updates `plan` and writes nothing; the filtered rows stay in this
// thread's state for the stripes.
void EncodeWhole(const Picture& picture, const PngOptions& options,
                 EncodePlan& plan, ChunkWriter& out) {
  const ImageInfo& info = picture.info();
  png::ThreadState& st = png::ThisThreadState();
  WholeImageFilter filter(picture, options, st.filtered, st.raw, plan.filter);
  const size_t total = filter.total();
  filter.FilterUpTo(total);
  if (plan.whole.sample_bytes > 0) {
    plan = png::ChooseCoderFromSample(plan, {st.filtered.data(), total},
                                      RepeatDistance(info.format));
    if (plan.path != EncodePlan::Path::kWhole) return;
  }
  // Each output is measured before its buffer is looked at: compressing
  // may move the buffer.
  Smallest best;
  if (plan.whole.run_length) {
    const size_t n =
        CompressRunLength(st.run_length, st.filtered.data(), total,
                          RepeatDistance(info.format), st.run_length_out);
    best.Consider(st.run_length_out.data(), n);
  }
  CheckCancel(options);
  const int far = FilterDistance(info.format);
  using Parser = EncodePlan::Whole::Parser;
  const int depth =
      plan.whole.parser == Parser::kShallow ? png::CostDrivenDeflater::kShallow
      : plan.whole.parser == Parser::kBySample
          ? png::ChooseParserDepth({st.filtered.data(), total}, far)
          : 0;
  if (depth > 0) {
    const size_t n =
        CompressCostDriven(st.cost_driven, st.filtered.data(), total, far,
                           depth, options, st.cost_driven_out);
    best.Consider(st.cost_driven_out.data(), n);
  }
  // The matcher runs beside the parser too, except where the parser's trial
  // chose deep search: there our parser finds what the matcher would, and
  // the matcher's near-optimal parse would add as much time again. On small
  // pictures that time is small, and the matcher's fixed-code blocks beat
  // our stored ones by a few bytes, which are much of such a file.
  constexpr size_t kMatcherAlwaysUpTo = size_t{64} << 10;  // filtered bytes
  std::vector<uint8_t> zlib_out[2];  // zlib's output where the plan asks
  if (plan.whole.matcher_level > 0 &&
      (depth != png::CostDrivenDeflater::kDeep ||
       total <= kMatcherAlwaysUpTo)) {
    CheckCancel(options);
    libdeflate_compressor* c = st.Deflater(plan.whole.matcher_level);
    using png::MatcherFilter;
    MatcherFilter rows = MatcherFilter::kAdaptive;
    if (plan.whole.classic_filter_trial) {
      // The trial's rows first; all of them only where the matcher takes
      // them.
      FilterClassic(picture, options, /*trial_only=*/true);
      rows = png::ChooseMatcherFilter({st.filtered.data(), total},
                                      {st.classic_filtered.data(), total},
                                      plan.whole.matcher_level);
      if (rows == MatcherFilter::kClassic)
        FilterClassic(picture, options, /*trial_only=*/false);
      CheckCancel(options);
    }
    // The matcher, and zlib where the plan asks, on each set of rows.
    const auto code = [&](const uint8_t* rows, Buffer& out, int k) {
      const size_t n = CompressWhole(c, rows, total, out);
      best.Consider(out.data(), n);
      if (plan.whole.zlib_level == 0) return;
      uLongf z = compressBound(static_cast<uLong>(total));
      zlib_out[k].resize(z);
      if (compress2(zlib_out[k].data(), &z, rows, static_cast<uLong>(total),
                    plan.whole.zlib_level) != Z_OK)
        throw std::bad_alloc();
      best.Consider(zlib_out[k].data(), z);
    };
    if (rows != MatcherFilter::kClassic)
      code(st.filtered.data(), st.compressed, 0);
    if (rows != MatcherFilter::kAdaptive)
      code(st.classic_filtered.data(), st.classic_compressed, 1);
  }
  WriteIdat(out, best.data, best.size);
}

// ---- Streaming path: stripes of rows compressed in parallel into one stream.

struct Stripe {
  Buffer in;  // dictionary (tail of the previous stripe) + filtered rows
  size_t dict = 0;
  size_t size = 0;  // filtered bytes after the dictionary
  bool first = false;
  bool last = false;
  Buffer zlib_out[2];  // zlib output at each level the plan names
  std::vector<uint8_t> run_length_out;  // run-length deflater output
  Smallest piece;                       // the one written
  uint32_t adler = 1;
};

// Appends to `out` a piece of zlib's raw deflate stream at `level` for the
// stripe's rows, primed with its dictionary; the last stripe ends the
// stream. Returns the piece's size.
size_t CompressWithZlib(Stripe& s, int level, Buffer& out) {
  z_stream* z = png::ThisThreadState().Stream(level);
  if (s.dict > 0 &&
      deflateSetDictionary(z, s.in.data(), static_cast<uInt>(s.dict)) != Z_OK)
    throw std::bad_alloc();
  size_t cap = deflateBound(z, s.size) + 64;
  uint8_t* bytes = out.Reserve(cap);
  z->next_in = s.in.data() + s.dict;
  z->avail_in = static_cast<uInt>(s.size);
  z->next_out = bytes;
  z->avail_out = static_cast<uInt>(cap);
  const int flush = s.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    const int ret = deflate(z, flush);
    if (ret == Z_STREAM_ERROR) throw std::bad_alloc();
    if (s.last ? ret == Z_STREAM_END : (z->avail_in == 0 && z->avail_out > 0))
      break;
    if (z->avail_out == 0) {
      // Grow; the bound makes this rare, but never lose data to it.
      const size_t used = cap;
      Buffer bigger;
      uint8_t* b = bigger.Reserve(cap * 2);
      std::memcpy(b, bytes, used);
      out = std::move(bigger);
      bytes = b;
      cap *= 2;
      z->next_out = bytes + used;
      z->avail_out = static_cast<uInt>(cap - used);
    }
  }
  return cap - z->avail_out;
}

// `strings`: the first stripe found strings paying, so every stripe looks for
// them.
void CompressStripe(Stripe& s, const EncodePlan::Stripes& plan, int far,
                    bool strings) {
  s.adler = static_cast<uint32_t>(
      libdeflate_adler32(1, s.in.data() + s.dict, s.size));
  s.piece = {};
  if (plan.run_length) {
    // Where the first stripe did not find them paying, each stripe of the
    // quick search asks for itself: the text of a screenshot below a flat
    // bar, or the part of a photograph with repeats, would otherwise lose
    // what strings save there. The thorough coder asks chunk by chunk.
    if (!strings && !s.first &&
        plan.strings == EncodePlan::Stripes::Strings::kQuick) {
      strings =
          png::RunLengthDeflater::StringsPay(s.in.data() + s.dict, s.size, far);
    }
    // The quick string search parses runs its own way.
    const bool thorough =
        plan.thorough &&
        !(strings && plan.strings == EncodePlan::Stripes::Strings::kQuick);
    s.run_length_out.clear();
    png::RunLengthDeflater& deflater = png::ThisThreadState().run_length;
    if (plan.one_code && !strings) {
      deflater.CompressWithOneCode(s.in.data() + s.dict, s.size, s.last,
                                   s.run_length_out, far);
    } else {
      deflater.Compress(s.in.data() + s.dict, s.size, s.last, s.run_length_out,
                        far, strings, thorough);
    }
    s.piece.Consider(s.run_length_out.data(), s.run_length_out.size());
  }
  const int levels[2] = {plan.zlib_level, plan.second_zlib_level};
  for (int k = 0; k < 2; ++k) {
    if (levels[k] == 0) continue;
    const size_t n = CompressWithZlib(s, levels[k], s.zlib_out[k]);
    s.piece.Consider(s.zlib_out[k].data(), n);
  }
}

class StripeEncoder {
 public:
  // `filtered`, where not null, holds every row filtered already (a sample
  // looked at them all); otherwise rows are read and filtered stripe by
  // stripe.
  StripeEncoder(const Picture& picture, const PngOptions& options,
                const EncodePlan& plan, ChunkWriter& out,
                const uint8_t* filtered = nullptr)
      : info_(picture.info()),
        filtered_(filtered),
        options_(options),
        plan_(plan.stripes),
        out_(out),
        reader_(picture.OpenRows()),
        filter_(info_.row_bytes(), FilterDistance(info_.format), plan.filter,
                options.filter_code),
        rows_(2 * info_.row_bytes()),
        cur_(rows_.data()),
        prev_(rows_.data() + info_.row_bytes()) {
    if (plan_.zlib_level > 0) tail_.reserve(kWindow);
  }

  void Run() {
    const uint32_t count = (info_.height + plan_.rows - 1) / plan_.rows;
    // Two stripes per thread in flight: while some are compressed, the
    // caller fills the next ones.
    // Alone, one: a second stripe would only wait, and its fresh memory is
    // slow to touch.
    slots_.resize(plan_.threads == 1 ? 1
                                     : static_cast<size_t>(plan_.threads) * 2);
    const size_t n = slots_.size();
    std::vector<WorkPool::Ticket> tickets(n);
    // Declared after what its tasks use: on every way out it is gone first.
    WorkPool pool(plan_.threads - 1);
    uint8_t header[2];
    ZlibHeader(plan_.zlib_level > 0 ? plan_.zlib_level : 1, header);
    out_.Chunk("IDAT", header, 2);
    for (uint32_t k = 0; k < count; ++k) {
      if (k >= n) Flush(pool, tickets[k % n], k - n);
      Stripe& s = slots_[k % n];
      Fill(s, k + 1 == count);
      // Decided on the first stripe alone, so that every stripe is coded
      // alike whichever thread takes it.
      // The thorough coder finds for itself where in a stripe strings pay,
      // but looking costs time where they pay nowhere (photographs).
      if (k == 0 && plan_.run_length) {
        const std::span<const uint8_t> first(s.in.data() + s.dict, s.size);
        strings_ = StringsPay(first);
      }
      tickets[k % n] =
          pool.Submit([&s, this] { CompressStripe(s, plan_, far_, strings_); });
    }
    for (uint32_t k = count > n ? count - n : 0; k < count; ++k)
      Flush(pool, tickets[k % n], k);
    uint8_t trailer[4];
    PutBe32(trailer, adler_);
    out_.Chunk("IDAT", trailer, 4);
  }

 private:
  bool StringsPay(std::span<const uint8_t> first) const {
    if (plan_.strings_pay) return true;
    switch (plan_.strings) {
      case EncodePlan::Stripes::Strings::kQuick:
        return png::RunLengthDeflater::StringsPay(first.data(), first.size(),
                                                  far_);
      case EncodePlan::Stripes::Strings::kThorough:
        return png::ThoroughStringsPay(first, far_);
      default:
        return false;
    }
  }

  // Reads and filters the next stripe's rows into `s`, after the last
  // filtered bytes of the stripe before as its dictionary.
  void Fill(Stripe& s, bool last) {
    const size_t rb = info_.row_bytes();
    const size_t stride = rb + 1;
    const uint32_t rows = std::min(plan_.rows, info_.height - y_);
    s.dict = tail_.size();
    s.size = static_cast<size_t>(rows) * stride;
    s.first = y_ == 0;
    s.last = last;
    uint8_t* in = s.in.Reserve(s.dict + s.size);
    if (s.dict > 0) std::memcpy(in, tail_.data(), s.dict);
    if (filtered_ != nullptr) {
      CheckCancel(options_);
      std::memcpy(in + s.dict, filtered_ + size_t{y_} * stride, s.size);
      y_ += rows;
    } else {
      for (uint32_t r = 0; r < rows; ++r, ++y_) {
        CheckCancel(options_);
        reader_->ReadRow(std::span<uint8_t>(cur_, rb));
        filter_.Filter(cur_, y_ == 0 ? nullptr : prev_,
                       in + s.dict + r * stride);
        std::swap(cur_, prev_);
      }
    }
    // The run-length deflater needs no dictionary.
    const size_t keep =
        plan_.zlib_level > 0 ? std::min(kWindow, s.dict + s.size) : 0;
    tail_.assign(in + s.dict + s.size - keep, in + s.dict + s.size);
  }

  // Waits for stripe k (helping with queued stripes meanwhile) and writes it.
  void Flush(WorkPool& pool, const WorkPool::Ticket& ticket, uint32_t k) {
    Stripe& s = slots_[k % slots_.size()];
    pool.Wait(ticket);
    CheckCancel(options_);
    out_.Chunk("IDAT", s.piece.data, s.piece.size);
    adler_ = static_cast<uint32_t>(
        adler32_combine(adler_, s.adler, static_cast<z_off_t>(s.size)));
  }

  const ImageInfo& info_;
  const uint8_t* filtered_;
  const PngOptions& options_;
  const EncodePlan::Stripes& plan_;
  ChunkWriter& out_;
  std::unique_ptr<RowReader> reader_;
  RowFilter filter_;
  std::vector<uint8_t> rows_;  // room for two rows:
  uint8_t* cur_;               // the row being read
  uint8_t* prev_;              // and the one before
  std::vector<uint8_t> tail_;  // last filtered bytes, the next dictionary
  uint32_t y_ = 0;             // rows read so far
  uint32_t adler_ = 1;
  std::vector<Stripe> slots_;
  int far_ = RepeatDistance(info_.format);
  bool strings_ = false;  // whether the run-length deflater looks for strings
};

}  // namespace

namespace {

void EncodeAsPlanned(const Picture& picture, ByteSink& sink,
                     const PngOptions& options, FilterMode filter) {
  const ImageInfo& info = picture.info();
  ChunkWriter out(sink);
  WriteHeaderChunks(info, out);
  EncodePlan plan = png::ChoosePlan(info, options, filter);
  // A sample sends a picture to stripes after filtering all its rows.
  const bool filtered = plan.path == EncodePlan::Path::kWhole;
  if (plan.path == EncodePlan::Path::kWhole)
    EncodeWhole(picture, options, plan, out);
  if (plan.path == EncodePlan::Path::kStripes) {
    StripeEncoder(picture, options, plan, out,
                  filtered ? png::ThisThreadState().filtered.data() : nullptr)
        .Run();
  }
  out.Chunk("IEND", nullptr, 0);
}

// The rows of a picture under another description.
class Redescribed : public Picture {
 public:
  Redescribed(const Picture& picture, ImageInfo info)
      : picture_(picture), info_(std::move(info)) {}
  const ImageInfo& info() const override { return info_; }
  std::unique_ptr<RowReader> OpenRows() const override {
    return picture_.OpenRows();
  }

 private:
  const Picture& picture_;
  ImageInfo info_;
};

// Rows of a grey picture both unfiltered and filtered, for
// ChooseGreyFilter: all of them where they are few, else pieces spread
// over the picture, as a sky or a margin may fill its first rows.
FilterMode TryGreyFilter(const Picture& picture, const PngOptions& options) {
  constexpr size_t kAllUpTo = size_t{256} << 10;  // filtered bytes
  constexpr size_t kPiece = size_t{32} << 10;
  constexpr uint32_t kPieces = 4;
  const ImageInfo& info = picture.info();
  const size_t row_bytes = info.row_bytes();
  const size_t stride = row_bytes + 1;
  const uint32_t height = info.height;
  const bool all = stride * height <= kAllUpTo;
  const auto piece_rows = static_cast<uint32_t>(
      std::clamp<size_t>(kPiece / stride, 1, height / kPieces + 1));
  const auto first_of = [&](uint32_t k) {
    return static_cast<uint32_t>(
        png::TrialPieceAt(height, piece_rows, k, kPieces));
  };
  const auto in_piece = [&](uint32_t y) {
    if (all) return true;
    for (uint32_t k = 0; k < kPieces; ++k)
      if (y >= first_of(k) && y < first_of(k) + piece_rows) return true;
    return false;
  };
  png::RowFilter filter(row_bytes, 1, FilterMode::kAdaptive);
  std::vector<uint8_t> unfiltered, filtered;
  std::vector<uint8_t> row(row_bytes), prev(row_bytes);
  const std::unique_ptr<RowReader> rows = picture.OpenRows();
  // Rows after the last piece are not read.
  const uint32_t last =
      all ? height - 1 : first_of(kPieces - 1) + piece_rows - 1;
  for (uint32_t y = 0; y <= last; ++y) {
    if (y % 256 == 0) CheckCancel(options);
    rows->ReadRow(row);
    if (in_piece(y)) {
      unfiltered.push_back(0);
      unfiltered.insert(unfiltered.end(), row.begin(), row.end());
      filtered.resize(filtered.size() + stride);
      filter.Filter(row.data(), y > 0 ? prev.data() : nullptr,
                    filtered.data() + filtered.size() - stride);
    }
    std::swap(row, prev);
  }
  return png::ChooseGreyFilter(unfiltered, filtered);
}

}  // namespace

void EncodePng(const Picture& picture, ByteSink& sink,
               const PngOptions& options) {
  Validate(picture.info());
  // 8-bit grey levels are the grey samples they stand for: coded as such,
  // their rows may be filtered.
  std::optional<Redescribed> grey;
  if (picture.info().format == PixelFormat::kIndexed8 &&
      IsGreyLevels(picture.info())) {
    ImageInfo info = picture.info();
    info.format = PixelFormat::kGray8;
    info.palette.clear();
    grey.emplace(picture, std::move(info));
  }
  const Picture& source = grey ? *grey : picture;
  const ImageInfo& info = source.info();
  const EncodePlan usual = png::ChoosePlan(info, options);
  const bool whole = usual.path == EncodePlan::Path::kWhole;
  if (options.effort != PngEffort::kSmallest || !whole) {
    const FilterMode filter = png::FilterIsTried(info)
                                  ? TryGreyFilter(source, options)
                                  : usual.filter;
    EncodeAsPlanned(source, sink, options, filter);
    return;
  }
  // The smallest effort's searches lose to the default effort's coders on
  // some pictures, and a trial of the filter may choose wrong; a user who
  // asks for the smallest file gets the smallest of them all. Each is held
  // in memory, as the picture's filtered rows already are on this path.
  std::vector<FilterMode> filters = {usual.filter};
  if (png::FilterIsTried(info))
    filters = {FilterMode::kNone, FilterMode::kAdaptive};
  PngOptions default_effort = options;
  default_effort.effort = PngEffort::kDefault;
  std::vector<uint8_t> best;
  for (const FilterMode filter : filters) {
    for (const PngOptions* effort :
         {&options, &std::as_const(default_effort)}) {
      MemorySink candidate;
      EncodeAsPlanned(source, candidate, *effort, filter);
      if (best.empty() || candidate.bytes.size() < best.size())
        best = std::move(candidate.bytes);
    }
  }
  sink.Write(best.data(), best.size());
}

}  // namespace tessaline::imaging
