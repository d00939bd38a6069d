// A tiny bitmap writer for the decoder tests: every header variant, raw
// control over each field, so tests can build both good and lying files.
#ifndef TESSALINE_TESTS_IMAGING_BMP_BMP_WRITER_H_
#define TESSALINE_TESTS_IMAGING_BMP_BMP_WRITER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::testing {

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
  uint32_t cs_type = 0;
  std::vector<uint8_t> icc_profile;        // V5: stored after the pixels
  std::optional<uint32_t> profile_offset;  // overrides the profile position
  std::vector<Rgb> palette;              // 3-byte entries for OS/2 1.x, else 4
  size_t gap = 0;                        // bytes between palette and pixels
  std::optional<uint32_t> pixel_offset;  // overrides the computed one
  std::vector<uint8_t> pixels;           // stored exactly as given
  std::vector<uint8_t> trailer;          // bytes after everything
};

std::vector<uint8_t> WriteBmp(const BmpLayout& layout);

// Packs rows of pixel values into stored rows padded to 4 bytes: values are
// indices for depths up to 8 (MSB first), else little-endian pixel words.
// `rows` is given top row first; the result is bottom-up unless `top_down`.
std::vector<uint8_t> PackRows(const std::vector<std::vector<uint64_t>>& rows,
                              int bits, bool top_down = false);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_IMAGING_BMP_BMP_WRITER_H_
