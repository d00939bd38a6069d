// What the decoder hands the encoder: a description of an image and a way to
// read its rows, top row first, as often as needed. Qt-free.
#ifndef TESSALINE_IMAGING_IMAGE_H_
#define TESSALINE_IMAGING_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessaline::imaging {

// Pixel layouts, each exactly as a PNG row stores it: samples packed
// most-significant-bit first for depths below 8, 16-bit samples big-endian.
enum class PixelFormat {
  kIndexed1,  // palette indices, 1 bit
  kIndexed2,
  kIndexed4,
  kIndexed8,
  kGray8,
  kGray16,
  kRgb8,
  kRgba8,  // straight (not premultiplied) alpha
  kRgb16,
  kRgba16,
};

int BitsPerPixel(PixelFormat format);
int ChannelCount(PixelFormat format);
int BitDepth(PixelFormat format);  // bits per sample: 1, 2, 4, 8 or 16
bool IsIndexed(PixelFormat format);
bool HasAlpha(PixelFormat format);  // kRgba8 / kRgba16
// Bytes of one packed row of `width` pixels.
size_t RowBytes(PixelFormat format, uint32_t width);

struct PaletteEntry {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const PaletteEntry&) const = default;
};

enum class ColorSpace {
  kUnknown,     // nothing declared
  kSrgb,        // declared sRGB (or the Windows colour space)
  kIccProfile,  // `icc_profile` holds an embedded profile
  kCalibrated,  // endpoints/gamma given in the header; kept as kUnknown by
                // writers that can't say it
};

struct ImageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelFormat format = PixelFormat::kRgb8;
  // For indexed formats: at most 2^depth entries; indices beyond the palette
  // never occur in the rows (the decoder maps them to a defined entry).
  std::vector<PaletteEntry> palette;
  // Resolution in pixels per metre; 0 when the file gives none.
  uint32_t x_pixels_per_metre = 0;
  uint32_t y_pixels_per_metre = 0;
  ColorSpace color_space = ColorSpace::kUnknown;
  std::vector<uint8_t> icc_profile;
  // Free-form description of the source layout for messages and tests,
  // e.g. "BMP V5 32-bit BITFIELDS 8-8-8-8".
  std::string source_description;

  size_t row_bytes() const { return RowBytes(format, width); }
};

// Delivers rows top-first. ReadRow fills exactly info().row_bytes() bytes and
// throws tessaline::Error when the source fails (e.g. a truncated file).
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual void ReadRow(std::span<uint8_t> out) = 0;
};

// A loaded picture: its description plus a way to read the pixels. A picture
// can be read many times (the window may write the same picture again), and
// may read from its file lazily, so a huge bitmap never sits in memory whole.
class Picture {
 public:
  virtual ~Picture() = default;
  virtual const ImageInfo& info() const = 0;
  virtual std::unique_ptr<RowReader> OpenRows() const = 0;
};

// A picture held in memory, fully decoded. Handy for compressed sources,
// other formats and tests.
class MemoryPicture : public Picture {
 public:
  MemoryPicture(ImageInfo info,
                std::vector<uint8_t> pixels);  // rows top-first, packed
  const ImageInfo& info() const override { return info_; }
  std::unique_ptr<RowReader> OpenRows() const override;
  const std::vector<uint8_t>& pixels() const { return pixels_; }

 private:
  ImageInfo info_;
  std::vector<uint8_t> pixels_;
};

}  // namespace tessaline::imaging

#endif  // TESSALINE_IMAGING_IMAGE_H_
