// The pictures the sample generator draws, and the bitmap variants it stores
// them in, written by the shared bitmap writer. Plain C++ so the generator
// builds without Qt.
#ifndef TESSALINE_TOOLS_MAKE_SAMPLES_SAMPLE_BITMAPS_H_
#define TESSALINE_TOOLS_MAKE_SAMPLES_SAMPLE_BITMAPS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaline::samples {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// Pixels row by row, the top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;
  Picture(int w, int h)
      : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
  Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  const Rgba& at(int x, int y) const {
    return pixels[static_cast<size_t>(y) * width + x];
  }
};

// Palette indices row by row, the top row first.
struct IndexedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;
  std::vector<Rgba> palette;
  IndexedPicture(int w, int h)
      : width(w), height(h), indices(static_cast<size_t>(w) * h) {}
  uint8_t& at(int x, int y) {
    return indices[static_cast<size_t>(y) * width + x];
  }
  Picture ToPicture() const;
};

enum class Compression { kNone, kRle };

using Bytes = std::vector<uint8_t>;

// 1-, 4- or 8-bit palette file, bottom-up; kRle gives RLE4 (4-bit) or RLE8
// (8-bit). The palette holds exactly the picture's palette entries.
Bytes WriteIndexedBmp(const IndexedPicture& picture, int bits,
                      Compression compression);
// 24-bit BI_RGB; `top_down` stores the rows top first (negative height).
Bytes Write24BitBmp(const Picture& picture, bool top_down);
// 16-bit BI_BITFIELDS with the 5-6-5 masks after a 40-byte header.
Bytes Write565Bmp(const Picture& picture);
// 32-bit BI_BITFIELDS with an alpha mask in a BITMAPV5HEADER (sRGB), straight
// (not premultiplied) alpha.
Bytes Write32BitV5Bmp(const Picture& picture);

// The colour a 5-6-5 pixel stands for, each channel widened by repeating its
// top bits.
Rgba Quantize565(Rgba colour);

}  // namespace tessaline::samples

#endif  // TESSALINE_TOOLS_MAKE_SAMPLES_SAMPLE_BITMAPS_H_
