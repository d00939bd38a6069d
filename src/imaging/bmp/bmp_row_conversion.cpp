/*
 * Converts one stored BMP row into one row of the output pixel format, and streams uncompressed
 * rows from the byte source in chunks. Convert dispatches on the kind chosen at setup: indexed
 * rows are copied or remapped, whole-byte channel layouts go through a byte shuffle (SSSE3 when
 * the CPU has it), other masks through per-channel extraction, and 64-bit pixels through a
 * linear-to-sRGB table. StreamRowReader hands out rows top-first: Fill loads consecutive stored
 * rows into one buffer and ReadRow converts them one by one. next_ only moves forward, so rows
 * must be read in order from the top.
 */
#include "imaging/bmp/bmp_row_conversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "imaging/cpu_features.h"
#include "platform/error.h"

#ifdef TESSALINE_X86_VECTORS
#include <immintrin.h>
#endif

namespace tessaline::imaging::bmp_internal {
namespace {

// s2.13 fixed point linear light (8192 = 1.0) to 16-bit sRGB.
const std::array<uint16_t, 8193>& LinearToSrgb16() {
  // The sRGB curve applied to each of the 8193 steps; e.g. index 4096 (0.5 linear) gives about
  // 0.735, stored as 48194.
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

// Read as signed, so negatives become 0 and values above 1.0 become 8192, keeping each index
// inside the table.
uint16_t ClampFixed(uint16_t raw) {
  const int v = static_cast<int16_t>(raw);
  return static_cast<uint16_t>(std::clamp(v, 0, 8192));
}

// A negative from[c] writes 0; e.g. from = {2, 1, 0} writes a stored B,G,R pixel as R,G,B.
void ShuffleScalar(const ByteShuffle& s, uint32_t count, const uint8_t* in,
                   uint8_t* out) {
  for (uint32_t x = 0; x < count; ++x, in += s.in_step, out += s.out_step) {
    for (int c = 0; c < s.out_step; ++c)
      out[c] = s.from[c] < 0 ? 0 : in[s.from[c]];
  }
}

#ifdef TESSALINE_X86_VECTORS

// The same with one SSSE3 byte shuffle per 4 or 5 pixels: row conversion
// must cost no more than copying the row a couple of times.
__attribute__((target("ssse3"))) void ShuffleSsse3(const ByteShuffle& s,
                                                   uint32_t width,
                                                   const uint8_t* in,
                                                   uint8_t* out) {
  // Five 3-byte pixels fit in 15 of 16 bytes; a 4-byte side allows four.
  const int per = s.in_step == 3 && s.out_step == 3 ? 5 : 4;
  alignas(16) int8_t mask[16];
  // A mask byte with the high bit set makes the shuffle write 0, matching the scalar path for
  // absent channels.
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
  // Counts steps whose 16-byte load and store stay inside the row; e.g. 24-bit input to RGBA,
  // width 10: (30 - 16) / 12 + 1 = 2 steps, 8 pixels, and the scalar loop does the last 2.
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
#ifdef TESSALINE_X86_VECTORS
  if (CpuHasSsse3()) return ShuffleSsse3(s, width, in, out);
#endif
  ShuffleScalar(s, width, in, out);
}

}  // namespace

void RowConverter::Convert(const uint8_t* in, uint8_t* outp) const {
  switch (kind) {
    case Kind::kIndexed: {
      const size_t bytes = RowBytes(out, width);
      if (remap) {
        for (size_t i = 0; i < bytes; ++i) outp[i] = byte_map[in[i]];
      } else {
        std::memcpy(outp, in, bytes);
      }
      // Clears the bits of the last byte past the row's last pixel; e.g. width 3 at 4 bits: used =
      // 4, and the mask keeps 0xF0.
      const unsigned used = (width * static_cast<unsigned>(BitDepth(out))) % 8;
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
      // Reads blue at offset 0, green at 2, red at 4 and alpha at 6. Alpha goes through Scale, not
      // the sRGB table, and each output sample is written high byte first.
      for (uint32_t x = 0; x < width; ++x, in += 8) {
        const uint16_t v[4] = {
            srgb[ClampFixed(U16(in + 4))], srgb[ClampFixed(U16(in + 2))],
            srgb[ClampFixed(U16(in))],
            static_cast<uint16_t>(Scale(ClampFixed(U16(in + 6)), 8192, 65535))};
        for (int c = 0; c < (alpha ? 4 : 3); ++c) {
          *outp++ = static_cast<uint8_t>(v[c] >> 8);
          *outp++ = static_cast<uint8_t>(v[c]);
        }
      }
      break;
    }
  }
}

void RowConverter::ConvertBitfields(const uint8_t* in, uint8_t* outp) const {
  const int count = HasAlpha(out) ? 4 : 3;
  const int step = bits_per_pixel / 8;
  const bool wide = BitDepth(out) == 16;
  for (uint32_t x = 0; x < width; ++x, in += step) {
    // The 3-byte case is assembled low byte first.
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

StreamRowReader::StreamRowReader(std::shared_ptr<const ByteSource> source,
                                 StoredRows rows,
                                 std::shared_ptr<const RowConverter> converter,
                                 size_t out_row_bytes)
    : source_(std::move(source)),
      rows_(rows),
      converter_(std::move(converter)),
      out_row_bytes_(out_row_bytes) {
  // With a stride of 4000 bytes this gives 32 rows per chunk.
  constexpr uint64_t kChunkBytes = 128 * 1024;
  chunk_rows_ = static_cast<uint32_t>(std::clamp<uint64_t>(
      kChunkBytes / std::max<uint64_t>(rows_.stride, 1), 1, rows_.height));
  chunk_.resize(static_cast<size_t>(chunk_rows_ * rows_.stride));
}

void StreamRowReader::ReadRow(std::span<uint8_t> out) {
  if (out.size() < out_row_bytes_ || next_ >= rows_.height) {
    throw Error(errnum::kInvalidArgument,
                "row read past the end of the picture");
  }
  if (next_ >= chunk_end_) Fill();
  const uint32_t in_chunk = next_ - chunk_begin_;
  // The chunk is in file order, and a bottom-up file stores the top rows last.
  const uint32_t index =
      rows_.top_down ? in_chunk : chunk_count_ - 1 - in_chunk;
  converter_->Convert(chunk_.data() + index * rows_.stride, out.data());
  ++next_;
}

void StreamRowReader::Fill() {
  chunk_begin_ = next_;
  // For example, with height 100, 32-row chunks, bottom-up and next_ 0, stored rows 68 to 99 are
  // read, and output row 0 is the chunk's last row.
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

}  // namespace tessaline::imaging::bmp_internal
