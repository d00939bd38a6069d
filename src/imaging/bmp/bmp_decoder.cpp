// The BMP decoder: header parsing and validation, streamed rows for
// uncompressed files, in-memory decoding for compressed ones.
#include "imaging/bmp/bmp_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "imaging/bmp/bmp_internal.h"
#include "imaging/source_file.h"
#include "platform/error.h"

namespace tessaline::imaging {

namespace bmp_internal {

void Fail(BmpStatus status, const std::string& message) {
  throw BmpError(status, message);
}

bool WithinLimits(uint64_t width, uint64_t height, uint64_t bytes_needed,
                  const DecodeLimits& limits) {
  return width * height <= limits.max_pixels &&
         bytes_needed <= limits.max_memory_bytes;
}

void CheckLimits(uint64_t width, uint64_t height, uint64_t bytes_needed,
                 const DecodeLimits& limits) {
  if (!WithinLimits(width, height, bytes_needed, limits)) {
    Fail(BmpStatus::kTooLarge, "image too large: " + std::to_string(width) +
                                   " \u00d7 " + std::to_string(height) +
                                   " pixels");
  }
}

}  // namespace bmp_internal

const char* BmpStatusName(BmpStatus status) {
  switch (status) {
    case BmpStatus::kNotBmp:
      return "kNotBmp";
    case BmpStatus::kBadHeader:
      return "kBadHeader";
    case BmpStatus::kUnsupported:
      return "kUnsupported";
    case BmpStatus::kTruncated:
      return "kTruncated";
    case BmpStatus::kTooLarge:
      return "kTooLarge";
    case BmpStatus::kBadCompressedData:
      return "kBadCompressedData";
  }
  return "?";
}

namespace {

using bmp_internal::CheckLimits;
using bmp_internal::Fail;

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}
int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// ---------------------------------------------------------------------------
// Where the bytes come from: a file read with positioned reads (so several
// row readers can share it) or a memory buffer.

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  uint64_t size() const { return size_; }
  // Reads up to n bytes at `offset`; fewer only at the end of the data.
  virtual size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) const = 0;

  // Reads exactly n bytes or fails with "truncated file: <what> ...".
  void ReadExact(uint64_t offset, uint8_t* out, size_t n,
                 const char* what) const {
    if (n == 0) return;
    if (offset > size_ || size_ - offset < n || ReadAt(offset, out, n) != n) {
      Fail(BmpStatus::kTruncated,
           std::string("truncated file: the file ends inside the ") + what);
    }
  }

 protected:
  uint64_t size_ = 0;
};

// A memory buffer, or a private copy of it when a picture must outlive the
// caller's bytes.
class MemorySource : public ByteSource {
 public:
  MemorySource(std::span<const uint8_t> bytes, bool copy) {
    if (copy) {
      copy_.assign(bytes.begin(), bytes.end());
      bytes = copy_;
    }
    data_ = bytes;
    size_ = data_.size();
  }
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) const override {
    if (offset >= size_ || n == 0) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    std::memcpy(out, data_.data() + offset, n);
    return n;
  }

 private:
  std::vector<uint8_t> copy_;
  std::span<const uint8_t> data_;
};

class FileSource : public ByteSource {
 public:
  // A folder where a picture file was expected counts as no file at all.
  explicit FileSource(const std::string& utf8_path)
      : file_(OpenSourceFile(utf8_path, Error(errnum::kFileNotFound))) {
    size_ = file_.size();
  }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) const override {
    return file_.ReadAt(offset, out, n);
  }

 private:
  SourceFile file_;
};

// ---------------------------------------------------------------------------
// Colour scaling.

// Maps v of an n-bit channel (max = 2^n - 1) onto 0..out_max by rounding, so
// that the channel's maximum becomes out_max exactly.
uint32_t Scale(uint64_t v, uint64_t max, uint64_t out_max) {
  return static_cast<uint32_t>((v * out_max * 2 + max) / (max * 2));
}

// s2.13 fixed point linear light (8192 = 1.0) to 16-bit sRGB.
const std::array<uint16_t, 8193>& LinearToSrgb16() {
  static const std::array<uint16_t, 8193> table = [] {
    std::array<uint16_t, 8193> t{};
    for (int i = 0; i <= 8192; ++i) {
      const double v = i / 8192.0;
      const double s =
          v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
      t[i] =
          static_cast<uint16_t>(std::lround(std::clamp(s, 0.0, 1.0) * 65535.0));
    }
    return t;
  }();
  return table;
}

uint16_t ClampFixed(uint16_t raw) {
  const int v = static_cast<int16_t>(raw);
  return static_cast<uint16_t>(std::clamp(v, 0, 8192));
}

// ---------------------------------------------------------------------------
// One channel of a bit-field pixel.

struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int width = 0;                // 0: the channel is absent and reads as 0
  std::vector<uint16_t> table;  // value -> output sample, for widths up to 16

  void Prepare(int out_depth) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    width = std::popcount(mask);
    const uint64_t max = (uint64_t{1} << width) - 1;
    const uint64_t out_max = out_depth == 16 ? 65535 : 255;
    if (width <= 16) {
      table.resize(size_t{1} << width);
      for (uint64_t v = 0; v <= max; ++v)
        table[v] = static_cast<uint16_t>(Scale(v, max, out_max));
    }
  }
  uint32_t Get(uint32_t pixel) const {
    if (width == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    if (!table.empty()) return table[v];
    return Scale(v, (uint64_t{1} << width) - 1, 65535);
  }
};

// Pure byte rearrangement (24-bit, 32-bit and byte-aligned 8-bit bit
// fields): output byte c of each pixel is input byte from[c], or 0 for -1.
struct ByteShuffle {
  int in_step = 3;
  int out_step = 3;
  std::array<int8_t, 4> from{2, 1, 0, -1};
};

void ShuffleScalar(const ByteShuffle& s, uint32_t count, const uint8_t* in,
                   uint8_t* out) {
  for (uint32_t x = 0; x < count; ++x, in += s.in_step, out += s.out_step) {
    for (int c = 0; c < s.out_step; ++c)
      out[c] = s.from[c] < 0 ? 0 : in[s.from[c]];
  }
}

#if (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define TESSALINE_BMP_SSSE3 1
#include <immintrin.h>

// The same with one SSSE3 byte shuffle per 4 or 5 pixels: row conversion
// must cost no more than copying the row a couple of times.
__attribute__((target("ssse3"))) void ShuffleSsse3(const ByteShuffle& s,
                                                   uint32_t width,
                                                   const uint8_t* in,
                                                   uint8_t* out) {
  const int per = s.in_step == 3 && s.out_step == 3 ? 5 : 4;
  alignas(16) int8_t mask[16];
  std::fill_n(mask, 16, static_cast<int8_t>(-128));
  for (int p = 0; p < per; ++p) {
    for (int c = 0; c < s.out_step; ++c) {
      if (s.from[c] >= 0)
        mask[p * s.out_step + c] =
            static_cast<int8_t>(p * s.in_step + s.from[c]);
    }
  }
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
  // Each step loads and stores 16 bytes, so stop while 16 remain either side.
  const size_t in_advance = static_cast<size_t>(per * s.in_step);
  const size_t out_advance = static_cast<size_t>(per * s.out_step);
  const uint64_t narrowest =
      static_cast<uint64_t>(std::min(s.in_step, s.out_step));
  const uint64_t steps = width * narrowest >= 16
                             ? (width * narrowest - 16) / (per * narrowest) + 1
                             : 0;
  uint64_t step = 0;
  for (; step + 4 <= steps; step += 4) {
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(in + k * in_advance));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * out_advance),
                       _mm_shuffle_epi8(v, m));
    }
    in += 4 * in_advance;
    out += 4 * out_advance;
  }
  for (; step < steps; ++step) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, m));
    in += in_advance;
    out += out_advance;
  }
  const uint32_t x = static_cast<uint32_t>(steps * per);
  ShuffleScalar(s, width - x, in, out);
}
#endif

void Shuffle(const ByteShuffle& s, uint32_t width, const uint8_t* in,
             uint8_t* out) {
#ifdef TESSALINE_BMP_SSSE3
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return ShuffleSsse3(s, width, in, out);
#endif
  ShuffleScalar(s, width, in, out);
}

// Turns one stored row into one output row.
class RowConverter {
 public:
  enum class Kind { kIndexed, kShuffle, kBitfields, kLinear64 };

  Kind kind = Kind::kShuffle;
  uint32_t width = 0;
  int bits_per_pixel = 24;
  PixelFormat out = PixelFormat::kRgb8;
  // kIndexed: maps each stored byte to the output byte when the palette is
  // short, so that every index names an entry.
  bool remap = false;
  std::array<uint8_t, 256> byte_map{};
  std::array<Channel, 4> channels;  // R, G, B, A for kBitfields
  ByteShuffle shuffle;              // kShuffle

  void Convert(const uint8_t* in, uint8_t* outp) const {
    switch (kind) {
      case Kind::kIndexed: {
        const size_t bytes = RowBytes(out, width);
        if (remap) {
          for (size_t i = 0; i < bytes; ++i) outp[i] = byte_map[in[i]];
        } else {
          std::memcpy(outp, in, bytes);
        }
        const unsigned used =
            (width * static_cast<unsigned>(BitDepth(out))) % 8;
        if (used != 0) outp[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> used);
        break;
      }
      case Kind::kShuffle:
        Shuffle(shuffle, width, in, outp);
        break;
      case Kind::kBitfields:
        ConvertBitfields(in, outp);
        break;
      case Kind::kLinear64: {
        const auto& srgb = LinearToSrgb16();
        const bool alpha = HasAlpha(out);
        for (uint32_t x = 0; x < width; ++x, in += 8) {
          const uint16_t v[4] = {srgb[ClampFixed(U16(in + 4))],
                                 srgb[ClampFixed(U16(in + 2))],
                                 srgb[ClampFixed(U16(in))],
                                 static_cast<uint16_t>(Scale(
                                     ClampFixed(U16(in + 6)), 8192, 65535))};
          for (int c = 0; c < (alpha ? 4 : 3); ++c) {
            *outp++ = static_cast<uint8_t>(v[c] >> 8);
            *outp++ = static_cast<uint8_t>(v[c]);
          }
        }
        break;
      }
    }
  }

 private:
  void ConvertBitfields(const uint8_t* in, uint8_t* outp) const {
    const int count = HasAlpha(out) ? 4 : 3;
    const int step = bits_per_pixel / 8;
    const bool wide = BitDepth(out) == 16;
    for (uint32_t x = 0; x < width; ++x, in += step) {
      const uint32_t pixel =
          step == 2 ? U16(in)
          : step == 3
              ? (uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16)
              : U32(in);
      for (int c = 0; c < count; ++c) {
        const uint32_t v = channels[c].Get(pixel);
        if (wide) *outp++ = static_cast<uint8_t>(v >> 8);
        *outp++ = static_cast<uint8_t>(v);
      }
    }
  }
};

// Where the stored rows of an uncompressed image lie.
struct StoredRows {
  uint64_t offset = 0;  // of the first stored row
  uint64_t stride = 0;  // bytes per stored row, padded to 4
  uint32_t height = 0;
  bool top_down = false;
};

// Reads stored rows in chunks, in output order: for a bottom-up file that
// is from the end of the pixel data backwards. Memory: one chunk.
class StreamRowReader : public RowReader {
 public:
  StreamRowReader(std::shared_ptr<const ByteSource> source, StoredRows rows,
                  std::shared_ptr<const RowConverter> converter,
                  size_t out_row_bytes)
      : source_(std::move(source)),
        rows_(rows),
        converter_(std::move(converter)),
        out_row_bytes_(out_row_bytes) {
    constexpr uint64_t kChunkBytes = 128 * 1024;
    chunk_rows_ = static_cast<uint32_t>(std::clamp<uint64_t>(
        kChunkBytes / std::max<uint64_t>(rows_.stride, 1), 1, rows_.height));
    chunk_.resize(static_cast<size_t>(chunk_rows_ * rows_.stride));
  }

  void ReadRow(std::span<uint8_t> out) override {
    if (out.size() < out_row_bytes_ || next_ >= rows_.height) {
      throw Error(errnum::kInvalidArgument,
                  "row read past the end of the picture");
    }
    if (next_ >= chunk_end_) Fill();
    const uint32_t in_chunk = next_ - chunk_begin_;
    const uint32_t index =
        rows_.top_down ? in_chunk : chunk_count_ - 1 - in_chunk;
    converter_->Convert(chunk_.data() + index * rows_.stride, out.data());
    ++next_;
  }

 private:
  void Fill() {
    chunk_begin_ = next_;
    chunk_count_ = std::min(chunk_rows_, rows_.height - next_);
    chunk_end_ = next_ + chunk_count_;
    // Stored row index of the lowest-addressed row of the chunk.
    const uint64_t first =
        rows_.top_down ? next_ : uint64_t{rows_.height} - next_ - chunk_count_;
    const size_t bytes = static_cast<size_t>(chunk_count_ * rows_.stride);
    if (source_->ReadAt(rows_.offset + first * rows_.stride, chunk_.data(),
                        bytes) != bytes) {
      Fail(BmpStatus::kTruncated, "truncated file: the file ended while row " +
                                      std::to_string(next_ + 1) + " of " +
                                      std::to_string(rows_.height) +
                                      " was being read");
    }
  }

  std::shared_ptr<const ByteSource> source_;
  StoredRows rows_;
  std::shared_ptr<const RowConverter> converter_;
  size_t out_row_bytes_;
  std::vector<uint8_t> chunk_;
  uint32_t chunk_rows_ = 1;
  uint32_t chunk_begin_ = 0, chunk_end_ = 0, chunk_count_ = 0;
  uint32_t next_ = 0;
};

class StreamPicture : public Picture {
 public:
  StreamPicture(ImageInfo info, std::shared_ptr<const ByteSource> source,
                StoredRows rows, std::shared_ptr<const RowConverter> converter)
      : info_(std::move(info)),
        source_(std::move(source)),
        rows_(rows),
        converter_(std::move(converter)) {}
  const ImageInfo& info() const override { return info_; }
  std::unique_ptr<RowReader> OpenRows() const override {
    return std::make_unique<StreamRowReader>(source_, rows_, converter_,
                                             info_.row_bytes());
  }

 private:
  ImageInfo info_;
  std::shared_ptr<const ByteSource> source_;
  StoredRows rows_;
  std::shared_ptr<const RowConverter> converter_;
};

// ---------------------------------------------------------------------------
// Phase 1, the image configuration: headers, palette and limits. Only a
// peek at the first bytes of the data (JPEG or RLE24?) reaches past the
// palette, so ReadBmpInfo can stop after this phase.

enum class HeaderKind { kOs2v1, kOs2v2, kInfo, kV2, kV3, kV4, kV5 };

const char* HeaderName(HeaderKind kind) {
  switch (kind) {
    case HeaderKind::kOs2v1:
      return "OS/2 1.x";
    case HeaderKind::kOs2v2:
      return "OS/2 2.x";
    case HeaderKind::kInfo:
      return "BITMAPINFOHEADER";
    case HeaderKind::kV2:
      return "V2";
    case HeaderKind::kV3:
      return "V3";
    case HeaderKind::kV4:
      return "V4";
    case HeaderKind::kV5:
      return "V5";
  }
  return "";
}

const char* CodecName(BmpCompression codec, bool alpha_bitfields) {
  switch (codec) {
    case BmpCompression::kNone:
      return "uncompressed";
    case BmpCompression::kRle8:
      return "RLE8";
    case BmpCompression::kRle4:
      return "RLE4";
    case BmpCompression::kBitfields:
      return alpha_bitfields ? "ALPHABITFIELDS" : "BITFIELDS";
    case BmpCompression::kHuffman1D:
      return "Huffman 1D";
    case BmpCompression::kRle24:
      return "RLE24";
    case BmpCompression::kJpeg:
      return "JPEG";
    case BmpCompression::kPng:
      return "PNG";
  }
  return "";
}

bool IsEmbedded(BmpCompression codec) {
  return codec == BmpCompression::kJpeg || codec == BmpCompression::kPng;
}

// Run-length and Huffman data, decoded whole into memory.
bool IsRunCoded(BmpCompression codec) {
  return codec == BmpCompression::kRle8 || codec == BmpCompression::kRle4 ||
         codec == BmpCompression::kRle24 || codec == BmpCompression::kHuffman1D;
}

constexpr uint32_t kCsCalibrated = 0;
constexpr uint32_t kCsSrgb = 0x73524742;      // 'sRGB'
constexpr uint32_t kCsWindows = 0x57696E20;   // 'Win '
constexpr uint32_t kCsEmbedded = 0x4D424544;  // 'MBED'

struct Header {
  uint64_t base = 0;  // offset of the BITMAPFILEHEADER ("BM")
  uint32_t pixel_offset = 0;
  uint32_t size = 0;
  HeaderKind kind = HeaderKind::kInfo;
  uint32_t width = 0, height = 0;
  bool top_down = false;
  int bit_count = 0;
  uint32_t compression = 0;
  BmpCompression codec = BmpCompression::kNone;
  bool alpha_bitfields = false;
  uint32_t size_image = 0;
  int32_t x_ppm = 0, y_ppm = 0;
  uint32_t colors_used = 0;
  std::array<uint32_t, 4> masks{};  // R, G, B, A
  uint64_t after_header = 0;        // where the palette (or masks) start
};

// The file header, or in a bitmap array the first member's.
void ReadFileHeader(const ByteSource& source, Header& header) {
  uint8_t file_header[14];
  if (source.size() < 2) {
    Fail(BmpStatus::kNotBmp,
         "not a bitmap file: the file is empty or too short");
  }
  source.ReadExact(0, file_header, 2, "file header");
  if (file_header[0] == 'B' && file_header[1] == 'A') {
    // A bitmap array: the first member's file header follows the array header.
    header.base = 14;
  } else if (!(file_header[0] == 'B' && file_header[1] == 'M')) {
    Fail(BmpStatus::kNotBmp,
         "not a bitmap file: it does not start with \"BM\"");
  }
  source.ReadExact(header.base, file_header, 14, "file header");
  if (header.base != 0 && !(file_header[0] == 'B' && file_header[1] == 'M')) {
    Fail(BmpStatus::kUnsupported,
         "unsupported bitmap array: its first member is not a bitmap (an icon "
         "or pointer)");
  }
  header.pixel_offset = U32(file_header + 10);
}

HeaderKind KindOfHeader(uint32_t size) {
  switch (size) {
    case 12:
      return HeaderKind::kOs2v1;
    case 40:
      return HeaderKind::kInfo;
    case 52:
      return HeaderKind::kV2;
    case 56:
      return HeaderKind::kV3;
    case 108:
      return HeaderKind::kV4;
    case 124:
      return HeaderKind::kV5;
  }
  // OS/2 2.x, possibly shortened.
  if (size >= 16 && size <= 64 && size % 2 == 0) return HeaderKind::kOs2v2;
  Fail(BmpStatus::kUnsupported,
       "unsupported bitmap header size " + std::to_string(size));
}

void SetDimensions(int planes, int64_t width, int64_t height, Header& header) {
  if (planes != 1) {
    Fail(BmpStatus::kBadHeader,
         "invalid number of planes " + std::to_string(planes) + " (must be 1)");
  }
  if (width <= 0)
    Fail(BmpStatus::kBadHeader, "invalid width " + std::to_string(width));
  if (height == 0 || height == INT32_MIN)
    Fail(BmpStatus::kBadHeader, "invalid height " + std::to_string(height));
  header.top_down = height < 0;
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height < 0 ? -height : height);
}

// Reads the bitmap header into `h`, zero-filled up to the largest (V5) size,
// and takes the fields every variant has from it.
void ReadInfoHeader(const ByteSource& source, Header& header,
                    uint8_t (&h)[124]) {
  uint8_t size_bytes[4];
  source.ReadExact(header.base + 14, size_bytes, 4, "bitmap header");
  header.size = U32(size_bytes);
  header.kind = KindOfHeader(header.size);
  std::memset(h, 0, 124);
  source.ReadExact(header.base + 14, h, header.size, "bitmap header");
  header.after_header = header.base + 14 + header.size;
  if (header.kind == HeaderKind::kOs2v1) {
    header.bit_count = U16(h + 10);
    SetDimensions(U16(h + 8), U16(h + 4), U16(h + 6), header);
    return;
  }
  header.bit_count = U16(h + 14);
  header.compression = U32(h + 16);
  header.size_image = U32(h + 20);
  header.x_ppm = S32(h + 24);
  header.y_ppm = S32(h + 28);
  header.colors_used = U32(h + 32);
  SetDimensions(U16(h + 12), S32(h + 4), S32(h + 8), header);
}

bool StartsLikeJpeg(const ByteSource& source, uint64_t offset) {
  uint8_t sig[3] = {};
  source.ReadAt(offset, sig, 3);
  return sig[0] == 0xFF && sig[1] == 0xD8 && sig[2] == 0xFF;
}

// Which compression a number means depends on the header: OS/2 2.x uses 3
// and 4 for Huffman 1D and RLE24, Windows for bit fields and JPEG.
void ResolveCodec(const ByteSource& source, Header& header) {
  const bool os2 = header.kind == HeaderKind::kOs2v2;
  const bool info40 = header.kind == HeaderKind::kInfo;
  switch (header.compression) {
    case 0:
      header.codec = BmpCompression::kNone;
      return;
    case 1:
      header.codec = BmpCompression::kRle8;
      return;
    case 2:
      header.codec = BmpCompression::kRle4;
      return;
    case 3:
      // A 1-bit image cannot use bit fields; OS/2 writers put Huffman 1D
      // data behind a 40-byte header too.
      header.codec = os2 || (info40 && header.bit_count == 1)
                         ? BmpCompression::kHuffman1D
                         : BmpCompression::kBitfields;
      return;
    case 4:
      // RLE24 behind a 40-byte header too, unless the data is a JPEG stream.
      header.codec = os2 || (info40 && header.bit_count == 24 &&
                             !StartsLikeJpeg(source, header.pixel_offset))
                         ? BmpCompression::kRle24
                         : BmpCompression::kJpeg;
      return;
    case 5:
    case 6:
      if (os2) {
        Fail(BmpStatus::kUnsupported, "unsupported compression " +
                                          std::to_string(header.compression) +
                                          " in an OS/2 bitmap");
      }
      header.codec = header.compression == 5 ? BmpCompression::kPng
                                             : BmpCompression::kBitfields;
      header.alpha_bitfields = header.compression == 6;
      return;
  }
  Fail(BmpStatus::kUnsupported,
       "unsupported compression " + std::to_string(header.compression));
}

// The depth must be one the format has, and one the compression can carry.
void CheckDepth(const Header& header) {
  const int bits = header.bit_count;
  if (!IsEmbedded(header.codec) && bits != 1 && bits != 2 && bits != 4 &&
      bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
    Fail(BmpStatus::kUnsupported,
         "unsupported bit depth " + std::to_string(bits));
  }
  bool fits = true;
  switch (header.codec) {
    case BmpCompression::kRle8:
      fits = bits == 8;
      break;
    case BmpCompression::kRle4:
      fits = bits == 4;
      break;
    case BmpCompression::kHuffman1D:
      fits = bits == 1;
      break;
    case BmpCompression::kRle24:
      fits = bits == 24;
      break;
    case BmpCompression::kBitfields:
      fits = bits == 16 || bits == 24 || bits == 32;
      break;
    default:
      break;
  }
  if (!fits) {
    Fail(BmpStatus::kBadHeader,
         std::string(CodecName(header.codec, header.alpha_bitfields)) +
             " compression cannot be used with " + std::to_string(bits) +
             " bits per pixel");
  }
  if (IsRunCoded(header.codec) && header.top_down) {
    Fail(BmpStatus::kBadHeader,
         std::string(CodecName(header.codec, false)) +
             "-compressed bitmaps cannot be top-down (negative height)");
  }
}

// Bit-field masks: inside the V2 and later headers, after a 40-byte one;
// fixed ones for plain 16-, 24- and 32-bit pixels.
void ReadMasks(const ByteSource& source, const uint8_t* h, Header& header) {
  const int bits = header.bit_count;
  if (header.codec != BmpCompression::kBitfields) {
    if (bits == 16) {
      header.masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (bits == 24 || bits == 32) {
      // The fourth byte of a plain 32-bit pixel is unused, never alpha.
      header.masks = {0xFF0000, 0x00FF00, 0x0000FF, 0};
    }
    return;
  }
  if (header.kind == HeaderKind::kInfo) {
    const int count = header.alpha_bitfields ? 4 : 3;
    uint8_t m[16];
    source.ReadExact(header.after_header, m, count * 4, "bit field masks");
    for (int i = 0; i < count; ++i) header.masks[i] = U32(m + 4 * i);
    header.after_header += count * 4;
    return;
  }
  for (int i = 0; i < 4; ++i) header.masks[i] = U32(h + 40 + 4 * i);
  // The alpha mask exists from the 56-byte header on.
  if (header.kind == HeaderKind::kV2) header.masks[3] = 0;
}

Header ParseHeaders(const ByteSource& source, uint8_t (&h)[124]) {
  Header header;
  ReadFileHeader(source, header);
  ReadInfoHeader(source, header, h);
  ResolveCodec(source, header);
  CheckDepth(header);
  ReadMasks(source, h, header);
  return header;
}

// OS/2 1.x headers have no resolution; OS/2 2.x ones give it in pixels per
// metre only when their units field is 0.
void ReadResolution(const uint8_t* h, const Header& header, ImageInfo& info) {
  if (header.kind == HeaderKind::kOs2v1) return;
  if (header.kind == HeaderKind::kOs2v2 && U16(h + 40) != 0) return;
  info.x_pixels_per_metre = static_cast<uint32_t>(std::max(header.x_ppm, 0));
  info.y_pixels_per_metre = static_cast<uint32_t>(std::max(header.y_ppm, 0));
}

void ReadColorSpace(const uint8_t* h, const Header& header,
                    const ByteSource& source, const DecodeLimits& limits,
                    ImageInfo& info) {
  if (header.kind != HeaderKind::kV4 && header.kind != HeaderKind::kV5) return;
  const uint32_t cs_type = U32(h + 56);
  switch (cs_type) {
    case kCsSrgb:
    case kCsWindows:
      info.color_space = ColorSpace::kSrgb;
      break;
    case kCsCalibrated: {
      // Endpoints and gammas: calibrated only when the writer filled them in.
      bool any = false;
      for (int i = 60; i < 108; ++i) any = any || h[i] != 0;
      if (any) info.color_space = ColorSpace::kCalibrated;
      break;
    }
    case kCsEmbedded: {
      if (header.kind != HeaderKind::kV5) break;
      const uint64_t at = header.base + 14 + U32(h + 112);
      const uint32_t size = U32(h + 116);
      if (size == 0) break;
      if (size > limits.max_memory_bytes)
        Fail(BmpStatus::kTooLarge, "embedded colour profile too large");
      info.icc_profile.resize(size);
      source.ReadExact(at, info.icc_profile.data(), size,
                       "embedded colour profile");
      info.color_space = ColorSpace::kIccProfile;
      break;
    }
    default:
      // A linked profile ('LINK') names a file; it is never opened.
      break;
  }
}

std::string MaskWidths(const std::array<uint32_t, 4>& masks) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    if (i == 3 && masks[3] == 0) break;
    if (i) s += '-';
    s += std::to_string(std::popcount(masks[i]));
  }
  return s;
}

// E.g. "BMP V5 32-bit BITFIELDS 8-8-8-8", for messages and tests.
std::string Describe(const Header& header) {
  std::string description = std::string("BMP ") + HeaderName(header.kind) + " ";
  if (IsEmbedded(header.codec))
    return description + CodecName(header.codec, false);
  description += std::to_string(header.bit_count) + "-bit " +
                 CodecName(header.codec, header.alpha_bitfields);
  if (header.codec == BmpCompression::kBitfields) {
    description += ' ';
    description += MaskWidths(header.masks);
  }
  return description;
}

void ValidateMasks(const Header& header) {
  const uint64_t room = header.bit_count >= 32
                            ? 0xFFFFFFFFull
                            : (uint64_t{1} << header.bit_count) - 1;
  uint32_t seen = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t m = header.masks[i];
    if (m == 0) continue;
    if (m & ~room) {
      Fail(BmpStatus::kBadHeader,
           "bit field mask " + Hex(m) + " does not fit in a " +
               std::to_string(header.bit_count) + "-bit pixel");
    }
    const uint32_t shifted = m >> std::countr_zero(m);
    if ((shifted & (shifted + 1)) != 0)
      Fail(BmpStatus::kBadHeader,
           "bit field mask " + Hex(m) + " is not contiguous");
    if (seen & m) Fail(BmpStatus::kBadHeader, "bit field masks overlap");
    seen |= m;
  }
  if ((header.masks[0] | header.masks[1] | header.masks[2]) == 0) {
    Fail(BmpStatus::kBadHeader,
         "the red, green and blue bit field masks are all zero");
  }
}

// Everything the picture builders need, read without the pixel data.
struct ImageConfig {
  Header header;
  // Size, resolution, colour facts, description and the palette as stored;
  // the format is set by the builder.
  ImageInfo info;
  bool palette_based = false;  // pixels are indices into info.palette
  uint64_t pixel_start = 0;    // from the start of the file
  uint64_t available = 0;      // bytes from there to the end of the file
};

// Where the pixel data starts: at the header's offset, or right after a
// palette of `palette_bytes` when the offset is 0. Offsets count from the
// start of the file, in a bitmap array too.
uint64_t FindPixelData(const ByteSource& source, const Header& header,
                       uint64_t palette_bytes) {
  const uint64_t pixel_start = header.pixel_offset != 0
                                   ? uint64_t{header.pixel_offset}
                                   : header.after_header + palette_bytes;
  if (header.pixel_offset != 0 && pixel_start < header.after_header) {
    Fail(BmpStatus::kBadHeader, "invalid pixel data offset " +
                                    std::to_string(header.pixel_offset) +
                                    ": it points inside the headers");
  }
  if (header.pixel_offset == 0 && pixel_start > source.size()) {
    Fail(BmpStatus::kTruncated,
         "truncated file: the file ends inside the palette");
  }
  if (pixel_start > source.size()) {
    Fail(BmpStatus::kTruncated, "truncated file: the pixel data offset " +
                                    std::to_string(pixel_start) +
                                    " lies past the end of the file (" +
                                    std::to_string(source.size()) + " bytes)");
  }
  return pixel_start;
}

// The palette: colours-used entries (0: the full 2^bits), never more than
// the depth can index, never past the start of the pixel data.
void ReadPalette(const ByteSource& source, ImageConfig& config) {
  const Header& header = config.header;
  const int bits = header.bit_count;
  const int entry_size = header.kind == HeaderKind::kOs2v1 ? 3 : 4;
  uint64_t declared = header.colors_used;
  if (config.palette_based &&
      (declared == 0 || header.kind == HeaderKind::kOs2v1)) {
    declared = uint64_t{1} << bits;
  }
  config.pixel_start = FindPixelData(source, header, declared * entry_size);
  if (!config.palette_based) return;
  uint64_t count = std::min<uint64_t>(declared, uint64_t{1} << bits);
  count = std::min<uint64_t>(
      count, (config.pixel_start - header.after_header) / entry_size);
  std::vector<uint8_t> raw(static_cast<size_t>(count * entry_size));
  source.ReadExact(header.after_header, raw.data(), raw.size(), "palette");
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &raw[i * entry_size];
    config.info.palette.push_back({e[2], e[1], e[0], 255});
  }
}

ImageConfig ReadImageConfig(const ByteSource& source,
                            const DecodeLimits& limits) {
  uint8_t h[124];
  ImageConfig config;
  config.header = ParseHeaders(source, h);
  const Header& header = config.header;
  config.info.width = header.width;
  config.info.height = header.height;
  ReadResolution(h, header, config.info);
  ReadColorSpace(h, header, source, limits, config.info);
  config.info.source_description = Describe(header);
  config.palette_based = header.bit_count <= 8 && !IsEmbedded(header.codec) &&
                         header.codec != BmpCompression::kRle24;
  // A PNG or JPEG payload has its own size, checked when it is decoded.
  if (!IsEmbedded(header.codec))
    CheckLimits(header.width, header.height, 0, limits);
  ReadPalette(source, config);
  if (header.codec == BmpCompression::kBitfields) ValidateMasks(header);
  config.available = source.size() - config.pixel_start;
  return config;
}

BmpInfo ToBmpInfo(ImageConfig config) {
  BmpInfo out;
  out.width = config.header.width;
  out.height = config.header.height;
  out.bits_per_pixel = config.header.bit_count;
  out.compression = config.header.codec;
  out.top_down = config.header.top_down;
  out.masks = config.header.masks;
  out.palette = std::move(config.info.palette);
  out.x_pixels_per_metre = config.info.x_pixels_per_metre;
  out.y_pixels_per_metre = config.info.y_pixels_per_metre;
  out.color_space = config.info.color_space;
  out.icc_profile = std::move(config.info.icc_profile);
  out.source_description = std::move(config.info.source_description);
  return out;
}

// ---------------------------------------------------------------------------
// Phase 2: a picture from the configuration. PNG and JPEG payloads and
// run-length or Huffman data are decoded into memory; uncompressed rows are
// streamed from the source.

// Compressed data runs to the end of the file: every compressed form ends
// itself, and writers often get the declared image size wrong.
std::vector<uint8_t> ReadPayload(const ByteSource& source,
                                 const ImageConfig& config,
                                 const DecodeLimits& limits) {
  if (config.available > limits.max_memory_bytes) {
    Fail(BmpStatus::kTooLarge, "compressed data too large: " +
                                   std::to_string(config.available) + " bytes");
  }
  std::vector<uint8_t> data(static_cast<size_t>(config.available));
  source.ReadExact(config.pixel_start, data.data(), data.size(), "pixel data");
  return data;
}

std::unique_ptr<Picture> DecodeEmbedded(const ByteSource& source,
                                        ImageConfig config,
                                        const DecodeLimits& limits) {
  const std::vector<uint8_t> data = ReadPayload(source, config, limits);
  std::vector<uint8_t> pixels;
  if (config.header.codec == BmpCompression::kPng) {
    bmp_internal::DecodeEmbeddedPng(data, limits, config.info, pixels);
  } else {
    bmp_internal::DecodeEmbeddedJpeg(data, limits, config.info, pixels);
  }
  return std::make_unique<MemoryPicture>(std::move(config.info),
                                         std::move(pixels));
}

PixelFormat IndexedFormat(int bits) {
  switch (bits) {
    case 1:
      return PixelFormat::kIndexed1;
    case 2:
      return PixelFormat::kIndexed2;
    case 4:
      return PixelFormat::kIndexed4;
    default:
      return PixelFormat::kIndexed8;
  }
}

// RLE24 pixels as RGB, or RGBA when a delta or an early end left pixels
// unwritten: those are transparent.
std::vector<uint8_t> ExpandRgb(const bmp_internal::DecodedPixels& decoded,
                               ImageInfo& info) {
  const bool alpha = decoded.any_unwritten;
  const size_t pixels = decoded.written.size();
  info.format = alpha ? PixelFormat::kRgba8 : PixelFormat::kRgb8;
  std::vector<uint8_t> out(pixels * (alpha ? 4 : 3));
  for (size_t i = 0, o = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) out[o++] = decoded.values[i * 3 + c];
    if (alpha) out[o++] = decoded.written[i] ? 255 : 0;
  }
  return out;
}

bool AnyIndexBeyond(const bmp_internal::DecodedPixels& decoded,
                    size_t palette_size) {
  for (size_t i = 0; i < decoded.values.size(); ++i) {
    if (decoded.written[i] && decoded.values[i] >= palette_size) return true;
  }
  return false;
}

// Packs indices into rows of `bits`, sending indices beyond the palette to
// `black` and unwritten pixels to `clear`.
std::vector<uint8_t> PackIndices(const bmp_internal::DecodedPixels& decoded,
                                 int bits, size_t black, size_t clear,
                                 const ImageInfo& info) {
  const size_t row_bytes = info.row_bytes();
  std::vector<uint8_t> out(row_bytes * info.height, 0);
  for (size_t i = 0; i < decoded.written.size(); ++i) {
    size_t v = decoded.values[i];
    if (!decoded.written[i])
      v = clear;
    else if (v >= black)
      v = black;
    const size_t y = i / info.width, x = i % info.width;
    const size_t bit = x * bits;
    out[y * row_bytes + bit / 8] |=
        static_cast<uint8_t>(v << (8 - bits - bit % 8));
  }
  return out;
}

// Palette colours as RGBA: black beyond the palette, clear where unwritten.
std::vector<uint8_t> ExpandIndices(const bmp_internal::DecodedPixels& decoded,
                                   const std::vector<PaletteEntry>& palette) {
  std::vector<uint8_t> out(decoded.written.size() * 4);
  for (size_t i = 0; i < decoded.written.size(); ++i) {
    PaletteEntry e{0, 0, 0, 255};
    if (!decoded.written[i])
      e.a = 0;
    else if (decoded.values[i] < palette.size())
      e = palette[decoded.values[i]];
    out[i * 4] = e.r;
    out[i * 4 + 1] = e.g;
    out[i * 4 + 2] = e.b;
    out[i * 4 + 3] = e.a;
  }
  return out;
}

// Decoded indices (one byte per pixel) as packed rows, with two extra
// entries where needed: black for indices beyond the palette and a
// transparent one for unwritten pixels. Falls back to RGBA when they do not
// fit in the depth.
std::vector<uint8_t> PackIndexed(const bmp_internal::DecodedPixels& decoded,
                                 int bits, ImageInfo& info) {
  const size_t palette_size = info.palette.size();
  const bool out_of_range = AnyIndexBeyond(decoded, palette_size);
  const size_t clear = palette_size + (out_of_range ? 1 : 0);
  const size_t needed = clear + (decoded.any_unwritten ? 1 : 0);
  if (needed > (size_t{1} << bits)) {
    info.format = PixelFormat::kRgba8;
    std::vector<uint8_t> out = ExpandIndices(decoded, info.palette);
    info.palette.clear();
    return out;
  }
  if (out_of_range) info.palette.push_back({0, 0, 0, 255});
  if (decoded.any_unwritten) info.palette.push_back({0, 0, 0, 0});
  info.format = IndexedFormat(bits);
  return PackIndices(decoded, bits, palette_size, clear, info);
}

std::unique_ptr<Picture> DecodeRunCoded(const ByteSource& source,
                                        ImageConfig config,
                                        const DecodeLimits& limits) {
  const Header& header = config.header;
  // Working memory: the decoded values plus a written flag per pixel, then
  // the packed output.
  const uint64_t pixels = uint64_t{header.width} * header.height;
  const uint64_t per_pixel =
      header.codec == BmpCompression::kRle24 ? 4 + 4 : 2 + 4;
  CheckLimits(header.width, header.height, pixels * per_pixel, limits);
  const std::vector<uint8_t> data = ReadPayload(source, config, limits);
  using bmp_internal::RleKind;
  std::vector<uint8_t> out;
  switch (header.codec) {
    case BmpCompression::kRle24:
      out = ExpandRgb(bmp_internal::DecodeRle(data, RleKind::kRle24,
                                              header.width, header.height),
                      config.info);
      break;
    case BmpCompression::kHuffman1D:
      out = PackIndexed(
          bmp_internal::DecodeHuffman1D(data, header.width, header.height),
          header.bit_count, config.info);
      break;
    default:
      out = PackIndexed(
          bmp_internal::DecodeRle(data,
                                  header.codec == BmpCompression::kRle8
                                      ? RleKind::kRle8
                                      : RleKind::kRle4,
                                  header.width, header.height),
          header.bit_count, config.info);
      break;
  }
  return std::make_unique<MemoryPicture>(std::move(config.info),
                                         std::move(out));
}

// Uncompressed: every row must be in the file.
StoredRows LocateRows(const ImageConfig& config) {
  const Header& header = config.header;
  StoredRows rows;
  rows.offset = config.pixel_start;
  rows.stride = (uint64_t{header.width} * header.bit_count + 31) / 32 * 4;
  rows.height = header.height;
  rows.top_down = header.top_down;
  const uint64_t present =
      std::min<uint64_t>(config.available / rows.stride, header.height);
  if (present < header.height) {
    Fail(BmpStatus::kTruncated, "truncated file: " + std::to_string(present) +
                                    " of " + std::to_string(header.height) +
                                    " rows present");
  }
  return rows;
}

// Picks the row kernel for 16-, 24- and 32-bit pixels with these masks: a
// byte shuffle when every channel is a whole byte, else per-channel scaling,
// with 16-bit output when any channel is wider than 8 bits.
void SetUpMasks(RowConverter& converter, const std::array<uint32_t, 4>& masks) {
  const int bits = converter.bits_per_pixel;
  bool wide = false;
  bool bytes = bits == 24 || bits == 32;
  for (uint32_t m : masks) {
    wide = wide || std::popcount(m) > 8;
    if (m != 0 && (std::popcount(m) != 8 || std::countr_zero(m) % 8 != 0))
      bytes = false;
  }
  const bool alpha = masks[3] != 0;
  converter.out = alpha ? (wide ? PixelFormat::kRgba16 : PixelFormat::kRgba8)
                        : (wide ? PixelFormat::kRgb16 : PixelFormat::kRgb8);
  if (bytes) {
    converter.kind = RowConverter::Kind::kShuffle;
    converter.shuffle.in_step = bits / 8;
    converter.shuffle.out_step = alpha ? 4 : 3;
    for (int c = 0; c < 4; ++c) {
      converter.shuffle.from[c] =
          masks[c] == 0 ? -1
                        : static_cast<int8_t>(std::countr_zero(masks[c]) / 8);
    }
    return;
  }
  converter.kind = RowConverter::Kind::kBitfields;
  for (int c = 0; c < 4; ++c) {
    converter.channels[c] = Channel{};
    converter.channels[c].mask = masks[c];
    converter.channels[c].Prepare(wide ? 16 : 8);
  }
}

// Indices beyond a short palette show black: one added entry, and a byte
// map that sends every such index to it.
void RemapShortPalette(std::vector<PaletteEntry>& palette,
                       RowConverter& converter) {
  const int bits = converter.bits_per_pixel;
  if (palette.size() >= (size_t{1} << bits)) return;
  const unsigned black = static_cast<unsigned>(palette.size());
  palette.push_back({0, 0, 0, 255});
  converter.remap = true;
  const unsigned per_byte = 8 / bits, mask = (1u << bits) - 1;
  for (unsigned b = 0; b < 256; ++b) {
    unsigned mapped = 0;
    for (unsigned k = 0; k < per_byte; ++k) {
      const unsigned shift = 8 - bits * (k + 1);
      unsigned index = (b >> shift) & mask;
      if (index > black) index = black;
      mapped |= index << shift;
    }
    converter.byte_map[b] = static_cast<uint8_t>(mapped);
  }
}

std::shared_ptr<RowConverter> MakeConverter(ImageConfig& config) {
  const Header& header = config.header;
  auto converter = std::make_shared<RowConverter>();
  converter->width = header.width;
  converter->bits_per_pixel = header.bit_count;
  if (config.palette_based) {
    converter->kind = RowConverter::Kind::kIndexed;
    converter->out = IndexedFormat(header.bit_count);
    RemapShortPalette(config.info.palette, *converter);
  } else if (header.bit_count == 64) {
    converter->kind = RowConverter::Kind::kLinear64;
    converter->out = PixelFormat::kRgba16;
  } else {
    SetUpMasks(*converter, header.masks);
  }
  return converter;
}

// Whether any alpha value is non-zero, reading rows up to the first one.
bool AnyAlpha(std::shared_ptr<const ByteSource> source, const StoredRows& rows,
              std::shared_ptr<const RowConverter> converter) {
  const size_t row_bytes = RowBytes(converter->out, converter->width);
  const int sample = BitDepth(converter->out) / 8;
  StreamRowReader scan(std::move(source), rows, converter, row_bytes);
  std::vector<uint8_t> row(row_bytes);
  for (uint32_t y = 0; y < rows.height; ++y) {
    scan.ReadRow(row);
    for (size_t i = 3 * sample; i < row.size(); i += 4 * sample) {
      if (row[i] != 0 || (sample == 2 && row[i + 1] != 0)) return true;
    }
  }
  return false;
}

// The same conversion without the alpha channel.
std::shared_ptr<RowConverter> WithoutAlpha(const RowConverter& converter,
                                           const Header& header) {
  auto opaque = std::make_shared<RowConverter>(converter);
  if (header.bit_count == 64) {
    opaque->out = PixelFormat::kRgb16;
  } else {
    std::array<uint32_t, 4> masks = header.masks;
    masks[3] = 0;
    SetUpMasks(*opaque, masks);
  }
  return opaque;
}

std::unique_ptr<Picture> StreamUncompressed(
    std::shared_ptr<const ByteSource> source, ImageConfig config) {
  const StoredRows rows = LocateRows(config);
  std::shared_ptr<RowConverter> converter = MakeConverter(config);
  // An alpha channel whose every value is 0 means an opaque image.
  if (HasAlpha(converter->out) && !AnyAlpha(source, rows, converter))
    converter = WithoutAlpha(*converter, config.header);
  config.info.format = converter->out;
  return std::make_unique<StreamPicture>(
      std::move(config.info), std::move(source), rows, std::move(converter));
}

std::unique_ptr<Picture> Decode(std::shared_ptr<const ByteSource> source,
                                const DecodeLimits& limits) {
  ImageConfig config = ReadImageConfig(*source, limits);
  if (IsEmbedded(config.header.codec))
    return DecodeEmbedded(*source, std::move(config), limits);
  if (IsRunCoded(config.header.codec))
    return DecodeRunCoded(*source, std::move(config), limits);
  return StreamUncompressed(std::move(source), std::move(config));
}

}  // namespace

std::unique_ptr<Picture> LoadBmpFile(const std::string& utf8_path,
                                     const DecodeLimits& limits) {
  return Decode(std::make_shared<FileSource>(utf8_path), limits);
}

std::unique_ptr<Picture> DecodeBmp(std::span<const uint8_t> bytes,
                                   const DecodeLimits& limits) {
  return Decode(std::make_shared<MemorySource>(bytes, /*copy=*/true), limits);
}

BmpInfo ReadBmpInfo(const std::string& utf8_path, const DecodeLimits& limits) {
  const FileSource source(utf8_path);
  return ToBmpInfo(ReadImageConfig(source, limits));
}

BmpInfo ReadBmpInfo(std::span<const uint8_t> bytes,
                    const DecodeLimits& limits) {
  const MemorySource source(bytes, /*copy=*/false);
  return ToBmpInfo(ReadImageConfig(source, limits));
}

bool LooksLikeBmp(std::span<const uint8_t> b) {
  return b.size() >= 2 && b[0] == 'B' && (b[1] == 'M' || b[1] == 'A');
}

}  // namespace tessaline::imaging
