// One bitmap writer for the decoder tests, the benchmarks and the sample
// generator: raw control over every header field, so the same code writes
// good files and lying ones. Plain C++, no Qt.
#ifndef TESSALINE_TOOLS_BMP_WRITER_BMP_WRITER_H_
#define TESSALINE_TOOLS_BMP_WRITER_BMP_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::bmp_writer {

struct Rgb {
  uint8_t r, g, b;
};

struct BmpLayout {
  std::string signature = "BM";
  bool bitmap_array = false;  // wrap in an OS/2 "BA" header
  // 12 (OS/2 1.x), 16..64 (OS/2 2.x), 40, 52, 56, 108, 124.
  uint32_t header_size = 40;
  int32_t width = 1;
  int32_t height = 1;  // negative: top-down
  uint16_t planes = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t size_image = 0;
  int32_t x_ppm = 0, y_ppm = 0;
  uint32_t colors_used = 0;
  // R, G, B(, A) masks: written inside V2+ headers, after a 40-byte one.
  std::vector<uint32_t> masks;
  uint32_t cs_type = 0;              // V4, V5
  uint32_t intent = 0;               // V5 rendering intent
  std::vector<uint8_t> icc_profile;  // V5: stored after the pixels
  // V5 profile offset; without it, where the profile is stored.
  std::optional<uint32_t> profile_offset;
  std::vector<Rgb> palette;              // 3-byte entries for OS/2 1.x, else 4
  size_t gap = 0;                        // bytes between palette and pixels
  std::optional<uint32_t> pixel_offset;  // overrides the computed one
  std::vector<uint8_t> pixels;           // stored exactly as given
  std::vector<uint8_t> trailer;          // bytes after everything
};

std::vector<uint8_t> WriteBmp(const BmpLayout& layout);

// Everything before the pixels (headers, masks, palette, gap) of the file
// WriteBmp would write if `layout.pixels` held `pixel_bytes` bytes; for
// writers that stream large pixel data themselves. `layout.pixels` is
// ignored.
std::vector<uint8_t> WriteBmpHead(const BmpLayout& layout,
                                  uint64_t pixel_bytes);

// Packs rows of pixel values into stored rows padded to 4 bytes: values are
// indices for depths up to 8 (MSB first), else little-endian pixel words.
// `rows` is given top row first; the result is bottom-up unless `top_down`.
std::vector<uint8_t> PackRows(const std::vector<std::vector<uint64_t>>& rows,
                              int bits, bool top_down = false);

// RLE8 (`bits` 8) or RLE4 (`bits` 4) data for `width`-wide rows of palette
// indices given top row first: bottom-up, each row closed by an end-of-line
// code, the last by end-of-bitmap.
std::vector<uint8_t> EncodeRle(const std::vector<uint8_t>& indices, int width,
                               int bits);

// Fields at their place in a file with a Windows header (40 bytes or more)
// at its start; masks from a 40-byte header's trailing masks or a V2+ one.
enum class Field {
  kFileSize,
  kPixelOffset,
  kHeaderSize,
  kWidth,
  kHeight,
  kPlanes,
  kBitCount,
  kCompression,
  kImageSize,
  kColorsUsed,
  kRedMask,
  kGreenMask,
  kBlueMask,
  kAlphaMask,
  kColorSpace,     // V4, V5
  kProfileOffset,  // V5
  kProfileSize,    // V5
};

// A file's bytes and one-line edits that turn a valid file into a hostile
// one, e.g. Bmp(layout).With(Field::kPlanes, 2) or Bmp(layout).ShortenedBy(1).
// Edits return a changed copy.
class Bmp {
 public:
  explicit Bmp(const BmpLayout& layout) : bytes_(WriteBmp(layout)) {}
  explicit Bmp(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Overwrites bytes from `offset` on.
  Bmp With(size_t offset, const std::vector<uint8_t>& bytes) const;
  // Stores `value` in the field, little-endian, cut to the field's width.
  Bmp With(Field field, int64_t value) const;
  Bmp WithMasks(uint32_t red, uint32_t green, uint32_t blue) const;
  // Overwrites the start of the pixel data, wherever the file says it is.
  Bmp WithPixelData(const std::vector<uint8_t>& bytes) const;
  // Keeps the first `size` bytes.
  Bmp TruncatedTo(size_t size) const;
  // Drops the last `count` bytes.
  Bmp ShortenedBy(size_t count) const;

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tessaline::bmp_writer

#endif  // TESSALINE_TOOLS_BMP_WRITER_BMP_WRITER_H_
