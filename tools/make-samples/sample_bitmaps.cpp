/*
 * Builds each sample variant as a bmp_writer::BmpLayout and leaves the headers, masks, palette and
 * offsets to WriteBmp. Each Write function validates its input where needed and starts from
 * SampleLayout. It then adds the variant's masks, colour space or palette. The top-first Picture
 * or IndexedPicture becomes stored rows through PackRows (fed by Words or IndexRows) or through
 * EncodeRle. SetPixels then records the byte count as the image size.
 */
#include "sample_bitmaps.h"

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "bmp_writer/bmp_writer.h"

namespace tessaline::samples {

namespace {

using bmp_writer::BmpLayout;

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr int32_t kPixelsPerMeter = 2835;  // 72 dpi

// What every sample file shares: 72 dpi, the image size filled in, all
// colours important.
BmpLayout SampleLayout(uint32_t header_size, int width, int height,
                       uint16_t bits, uint32_t compression) {
  BmpLayout s;
  s.header_size = header_size;
  s.width = width;
  s.height = height;
  s.bits = bits;
  s.compression = compression;
  s.x_ppm = kPixelsPerMeter;
  s.y_ppm = kPixelsPerMeter;
  return s;
}

// size_image counts the stored bytes, row padding and RLE codes included, so it matches what
// WriteBmp places after the head.
void SetPixels(BmpLayout& s, Bytes pixels) {
  s.size_image = static_cast<uint32_t>(pixels.size());
  s.pixels = std::move(pixels);
}

// Pixel words as the writer stores them little-endian: B, G, R(, A) bytes.
uint64_t Word888(const Rgba& c) {
  // For example r=0x12, g=0x34, b=0x56 gives 0x123456, stored as 56 34 12.
  return uint64_t{c.r} << 16 | uint64_t{c.g} << 8 | c.b;
}
uint64_t Word565(const Rgba& c) {
  // Pure red gives 31 << 11 = 0xF800, which matches the red mask.
  return static_cast<uint64_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
}
uint64_t Word8888(const Rgba& c) { return uint64_t{c.a} << 24 | Word888(c); }

// Pixel words row by row, the top row first.
std::vector<std::vector<uint64_t>> Words(const Picture& picture,
                                         uint64_t (*word)(const Rgba&)) {
  std::vector<std::vector<uint64_t>> rows(picture.height);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      rows[y].push_back(word(picture.at(x, y)));
  return rows;
}

// Splits the flat index list into rows of picture.width, the top row first.
std::vector<std::vector<uint64_t>> IndexRows(const IndexedPicture& picture) {
  std::vector<std::vector<uint64_t>> rows(picture.height);
  for (size_t i = 0; i < picture.indices.size(); ++i)
    rows[i / picture.width].push_back(picture.indices[i]);
  return rows;
}

}  // namespace

Picture IndexedPicture::ToPicture() const {
  Picture p(width, height);
  for (size_t i = 0; i < indices.size(); ++i)
    p.pixels[i] = palette.at(indices[i]);
  return p;
}

Bytes WriteIndexedBmp(const IndexedPicture& picture, int bits,
                      Compression compression) {
  if (bits != 1 && bits != 4 && bits != 8)
    throw std::invalid_argument("palette depth");
  if (picture.palette.empty() || picture.palette.size() > (1u << bits))
    throw std::invalid_argument("palette size");
  for (uint8_t v : picture.indices)
    if (v >= picture.palette.size())
      throw std::invalid_argument("index outside the palette");
  const bool rle = compression == Compression::kRle;
  if (rle && bits == 1) throw std::invalid_argument("no RLE for 1-bit");
  BmpLayout s = SampleLayout(40, picture.width, picture.height,
                             static_cast<uint16_t>(bits),
                             rle ? (bits == 8 ? kBiRle8 : kBiRle4) : kBiRgb);
  s.colors_used = static_cast<uint32_t>(picture.palette.size());
  // Alpha is dropped; with a 40-byte header WriteBmp stores 4-byte entries.
  for (const Rgba& c : picture.palette) s.palette.push_back({c.r, c.g, c.b});
  if (rle) {
    // EncodeRle takes the flat top-first indices and emits rows bottom-up with end-of-line and
    // end-of-bitmap codes.
    SetPixels(s, bmp_writer::EncodeRle(picture.indices, picture.width, bits));
  } else {
    SetPixels(s, bmp_writer::PackRows(IndexRows(picture), bits));
  }
  return bmp_writer::WriteBmp(s);
}

Bytes Write24BitBmp(const Picture& picture, bool top_down) {
  BmpLayout s =
      SampleLayout(40, picture.width,
                   top_down ? -picture.height : picture.height, 24, kBiRgb);
  // PackRows gets top_down too, so the stored row order matches the negative height.
  SetPixels(s, bmp_writer::PackRows(Words(picture, Word888), 24, top_down));
  return bmp_writer::WriteBmp(s);
}

Rgba Quantize565(Rgba c) {
  const int r = c.r >> 3, g = c.g >> 2, b = c.b >> 3;
  return Rgba{static_cast<uint8_t>(r << 3 | r >> 2),
              static_cast<uint8_t>(g << 2 | g >> 4),
              static_cast<uint8_t>(b << 3 | b >> 2), 255};
}

Bytes Write565Bmp(const Picture& picture) {
  BmpLayout s =
      SampleLayout(40, picture.width, picture.height, 16, kBiBitfields);
  s.masks = {0xF800, 0x07E0, 0x001F};
  SetPixels(s, bmp_writer::PackRows(Words(picture, Word565), 16));
  return bmp_writer::WriteBmp(s);
}

Bytes Write32BitV5Bmp(const Picture& picture) {
  BmpLayout s =
      SampleLayout(124, picture.width, picture.height, 32, kBiBitfields);
  s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  s.cs_type = 0x73524742;  // LCS_sRGB: endpoints and gamma unused
  s.intent = 4;            // LCS_GM_IMAGES
  // The offset is set to 0 explicitly, and no icc_profile is given, so nothing follows the pixels.
  s.profile_offset = 0;    // no profile
  // 32-bit words need no row padding.
  SetPixels(s, bmp_writer::PackRows(Words(picture, Word8888), 32));
  return bmp_writer::WriteBmp(s);
}

}  // namespace tessaline::samples
