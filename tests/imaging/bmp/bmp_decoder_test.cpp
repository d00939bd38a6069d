/*
 * Tests the bitmap decoder by building files with the `bmp_writer` helper, decoding them, and
 * comparing the format, rows, palette and metadata against hand-worked expectations. The
 * `Variants` table drives two tests: exact pixel decoding, and agreement between `ReadBmpInfo` and
 * the decoded picture. `HostileFiles` starts from small valid files, applies one edit each, and
 * checks the error status. It also checks that `ReadBmpInfo` either passes the file or fails with
 * the same status and text. Fixture tests write files to a per-test temporary directory, then
 * stream rows from disk and check the error numbers for files that cannot be opened.
 */
#include "imaging/bmp/bmp_decoder.h"

#include <gtest/gtest.h>
#include <png.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "bmp_writer/bmp_writer.h"
#include "platform/error.h"

namespace tessaline::imaging {
namespace {

using bmp_writer::Bmp;
using bmp_writer::BmpLayout;
using bmp_writer::Field;
using bmp_writer::PackRows;
using bmp_writer::Rgb;
using bmp_writer::WriteBmp;
using Rows = std::vector<std::vector<uint8_t>>;

// ---------------------------------------------------------------------------
// Helpers: expected output rows in the PNG layout.

std::vector<uint8_t> Indices(int bits, std::vector<unsigned> values) {
  // Packs sub-byte palette indices most significant bit first, rounding the size up to whole
  // bytes. For bits 2 and {0,1,2,3,1}, 10 bits need 2 bytes: byte 0 is 0x1B, and the fifth value
  // lands in byte 1 as 0x40.
  std::vector<uint8_t> out((values.size() * bits + 7) / 8, 0);
  for (size_t x = 0; x < values.size(); ++x) {
    const size_t bit = x * bits;
    // The shift puts pixel x at its MSB-first slot within its byte. Each value must fit in `bits`,
    // or it spills into the neighbouring pixel's bits.
    out[bit / 8] |= static_cast<uint8_t>(values[x] << (8 - bits - bit % 8));
  }
  return out;
}

// Writes each sample as two big-endian bytes, the layout the decoder uses for 16-bit channels; for
// example, 32800 becomes 0x80, 0x20.
std::vector<uint8_t> Be16(std::vector<unsigned> samples) {
  std::vector<uint8_t> out;
  for (unsigned s : samples) {
    out.push_back(static_cast<uint8_t>(s >> 8));
    out.push_back(static_cast<uint8_t>(s));
  }
  return out;
}

// Opens a fresh row reader on each call and reads `height` rows of `row_bytes` each. Calling it
// twice therefore checks that a picture can be read again from the start.
Rows ReadAll(const Picture& picture) {
  Rows rows;
  auto reader = picture.OpenRows();
  for (uint32_t y = 0; y < picture.info().height; ++y) {
    std::vector<uint8_t> row(picture.info().row_bytes());
    reader->ReadRow(row);
    rows.push_back(row);
  }
  return rows;
}

// Expected decoder palettes give every stored entry alpha 255, so the test palettes are lifted to
// that form here.
std::vector<PaletteEntry> Opaque(std::vector<Rgb> colors) {
  std::vector<PaletteEntry> out;
  for (const Rgb& c : colors) out.push_back({c.r, c.g, c.b, 255});
  return out;
}

// Entry {1, 2, 3} in `kFour` differs from pure black, so a black entry added by the decoder can be
// told apart from stored colours.
const std::vector<Rgb> kTwo = {{200, 10, 20}, {5, 6, 250}};
const std::vector<Rgb> kFour = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {1, 2, 3}};

// Each channel wraps modulo 256 through the cast; for i = 40, blue is 280 - 256 = 24. Red alone
// keeps entries distinct for n up to 256.
std::vector<Rgb> Gradient(int n) {
  std::vector<Rgb> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                   static_cast<uint8_t>(i * 7)});
  }
  return out;
}

// Encodes a real PNG in memory through libpng, so the embedded-PNG path is exercised with genuine
// compressed data.
std::vector<uint8_t> MakePng() {
  // 2 x 1 RGBA, 8 bits.
  std::vector<uint8_t> out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A captureless lambda converts to the plain function pointer libpng expects. `&out` comes back
  // through `png_get_io_ptr`, and each chunk of output is appended to it.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Two RGBA pixels, 4 bytes each; the embedded-PNG variant expects exactly these 8 bytes back.
  uint8_t row[8] = {10, 20, 30, 40, 50, 60, 70, 255};
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// 2 x 1, 1-bit palette PNG with a one-entry palette: index 1 lies beyond it.
std::vector<uint8_t> MakePalettePng() {
  std::vector<uint8_t> out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  // A non-positive value turns off libpng's out-of-palette check, so index 1 can be written
  // against a one-entry palette.
  png_set_check_for_invalid_index(png, -1);
  png_set_IHDR(png, info, 2, 1, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color color = {9, 8, 7};
  png_set_PLTE(png, info, &color, 1);
  png_write_info(png, info);
  // The top two bits hold pixels 0 and 1 with indices 0 and 1. Index 1 has no palette entry, and
  // the expectation shows the decoder appending black for it.
  uint8_t row[1] = {0b01000000};
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Encodes an 8 x 8 greyscale JPEG through libjpeg's memory destination. `jpeg_mem_dest` allocates
// the buffer, which is copied out and freed at the end.
std::vector<uint8_t> MakeJpeg() {
  // 8 x 8 uniform grey: the one block decodes back exactly.
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  // `jpeg_set_defaults` reads `in_color_space`, so it must come after the colour space is set.
  jpeg_set_defaults(&c);
  // Quality 100 with baseline forced keeps the uniform block exact after decoding.
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  uint8_t row[8];
  std::fill_n(row, 8, 128);
  // `next_scanline` advances by one per written row, so the loop stops after all 8 rows.
  while (c.next_scanline < 8) {
    JSAMPROW r = row;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// ---------------------------------------------------------------------------
// Variants that must decode pixel-exactly.

struct Variant {
  std::string name;
  // Builds a fresh layout on every call, so each test writes its own bytes from the same
  // description.
  std::function<BmpLayout()> make;
  PixelFormat format;
  Rows rows;  // expected output, top row first
  // When unset, the palette is not compared; only indexed variants fill it.
  std::optional<std::vector<PaletteEntry>> palette = std::nullopt;
};

// Sets only the header size, dimensions and bit depth; every other layout field keeps the writer's
// default. A negative height means top-down rows.
BmpLayout Layout(uint32_t header, int32_t w, int32_t h, uint16_t bits) {
  BmpLayout s;
  s.header_size = header;
  s.width = w;
  s.height = h;
  s.bits = bits;
  return s;
}

std::vector<Variant> Variants() {
  std::vector<Variant> v;
  v.push_back({"1-bit, BITMAPINFOHEADER",
               [] {
                 auto s = Layout(40, 3, 2, 1);
                 s.palette = kTwo;
                 s.pixels = PackRows({{0, 1, 1}, {1, 0, 0}}, 1);
                 return s;
               },
               PixelFormat::kIndexed1,
               {Indices(1, {0, 1, 1}), Indices(1, {1, 0, 0})},
               Opaque(kTwo)});
  v.push_back({"2-bit",
               [] {
                 auto s = Layout(40, 5, 2, 2);
                 s.palette = kFour;
                 s.pixels = PackRows({{0, 1, 2, 3, 1}, {3, 2, 1, 0, 0}}, 2);
                 return s;
               },
               PixelFormat::kIndexed2,
               {Indices(2, {0, 1, 2, 3, 1}), Indices(2, {3, 2, 1, 0, 0})},
               Opaque(kFour)});
  // With `colors_used` 3, index 9 lies past the palette. The decoder appends one black entry at
  // index 3 and rewrites the stray index to it.
  v.push_back({"4-bit short palette; an index beyond it is black",
               [] {
                 auto s = Layout(40, 4, 1, 4);
                 s.colors_used = 3;
                 s.palette = {kFour[1], kFour[2], kFour[3]};
                 s.pixels = PackRows({{0, 1, 2, 9}}, 4);
                 return s;
               },
               PixelFormat::kIndexed4,
               {Indices(4, {0, 1, 2, 3})},
               Opaque({kFour[1], kFour[2], kFour[3], {0, 0, 0}})});
  // `colors_used` is left at 0, so at 8 bits the whole 256-entry gradient is read, and the decoder
  // adds no extra entry.
  v.push_back({"8-bit, colours-used 0 means the full palette",
               [] {
                 auto s = Layout(40, 3, 1, 8);
                 s.palette = Gradient(256);
                 s.pixels = PackRows({{0, 255, 128}}, 8);
                 return s;
               },
               PixelFormat::kIndexed8,
               {{0, 255, 128}},
               Opaque(Gradient(256))});
  // Four entries are stored, but a 1-bit image can use only 2, so the decoded palette keeps the
  // first two.
  v.push_back({"1-bit, palette longer than the depth allows",
               [] {
                 auto s = Layout(40, 2, 1, 1);
                 s.colors_used = 4;
                 s.palette = kFour;
                 s.pixels = PackRows({{1, 0}}, 1);
                 return s;
               },
               PixelFormat::kIndexed1,
               {Indices(1, {1, 0})},
               Opaque({kFour[0], kFour[1]})});
  // A 12-byte header means 3-byte palette entries. The pixel offset ends the palette after 4
  // entries, fewer than 256, and the decoder appends one black entry, as in the 4-bit case.
  v.push_back(
      {"OS/2 1.x, 8-bit, 3-byte entries, palette cut short by the offset",
       [] {
         auto s = Layout(12, 3, 2, 8);
         s.palette = kFour;
         s.pixels = PackRows({{0, 3, 2}, {1, 1, 1}}, 8);
         return s;
       },
       PixelFormat::kIndexed8,
       {{0, 3, 2}, {1, 1, 1}},
       Opaque({kFour[0], kFour[1], kFour[2], kFour[3], {0, 0, 0}})});
  v.push_back({"OS/2 2.x, 64-byte header, 4-bit",
               [] {
                 auto s = Layout(64, 3, 1, 4);
                 s.palette = Gradient(16);
                 s.pixels = PackRows({{15, 0, 7}}, 4);
                 return s;
               },
               PixelFormat::kIndexed4,
               {Indices(4, {15, 0, 7})},
               Opaque(Gradient(16))});
  // `PackRows` takes 24-bit values as 0xRRGGBB, so 0x010203 decodes to R 1, G 2, B 3.
  v.push_back({"OS/2 2.x, shortened 16-byte header, 24-bit",
               [] {
                 auto s = Layout(16, 2, 1, 24);
                 s.pixels = PackRows({{0x010203, 0xA0B0C0}}, 24);
                 return s;
               },
               PixelFormat::kRgb8,
               {{1, 2, 3, 0xA0, 0xB0, 0xC0}}});
  v.push_back({"24-bit top-down with a gap before the pixels",
               [] {
                 // Height -2 stores rows top-down, matching `PackRows`' top-down flag. The 10-byte
                 // gap is found only through the pixel offset.
                 auto s = Layout(40, 2, -2, 24);
                 s.gap = 10;
                 s.pixels = PackRows(
                     {{0x112233, 0x445566}, {0x778899, 0xAABBCC}}, 24, true);
                 return s;
               },
               PixelFormat::kRgb8,
               {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
                {0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}}});
  v.push_back({"24-bit with an ignored palette and a zero pixel offset",
               [] {
                 auto s = Layout(40, 1, 1, 24);
                 s.colors_used = 2;
                 s.palette = kTwo;
                 // The palette is not used for colour at 24 bits. With a zero offset, the decoder
                 // must still start after both the headers and the 2-entry palette, or it would
                 // read palette bytes (200, 10, ...) as the pixel.
                 s.pixel_offset = 0;
                 s.pixels = PackRows({{0x0A0B0C}}, 24);
                 return s;
               },
               PixelFormat::kRgb8,
               {{0x0A, 0x0B, 0x0C}}});
  v.push_back({"32-bit uncompressed: the fourth byte is not alpha",
               [] {
                 auto s = Layout(124, 2, 1, 32);
                 s.masks = {0xFF0000, 0xFF00, 0xFF,
                            0xFF000000};  // ignored without BITFIELDS
                 // Without BITFIELDS the top byte is padding, so 0x7F and 0x00 both vanish and the
                 // output is plain RGB.
                 s.pixels = PackRows({{0x7F112233, 0x00445566}}, 32);
                 return s;
               },
               PixelFormat::kRgb8,
               {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}});
  v.push_back({"16-bit uncompressed 5-5-5: a 5-bit maximum is 255",
               [] {
                 auto s = Layout(40, 3, 1, 16);
                 // 5-5-5 channels scale from 0..31 to 0..255. 0x7FFF gives 31 in every channel, so
                 // 255; 0x0421 gives 1 in each, so 8; 0x7C00 is red only.
                 s.pixels = PackRows({{0x7FFF, 0x0421, 0x7C00}}, 16);
                 return s;
               },
               PixelFormat::kRgb8,
               {{255, 255, 255, 8, 8, 8, 255, 0, 0}}});
  v.push_back({"16-bit BITFIELDS 5-6-5 after a 40-byte header",
               [] {
                 auto s = Layout(40, 3, 1, 16);
                 s.compression = 3;
                 s.masks = {0xF800, 0x07E0, 0x001F};
                 // Green is 6 bits here: 0x0020 is green 1 of 63, which scales to 4, and 0xF800 is
                 // red 31, which scales to 255.
                 s.pixels = PackRows({{0xFFFF, 0x0020, 0xF800}}, 16);
                 return s;
               },
               PixelFormat::kRgb8,
               {{255, 255, 255, 0, 4, 0, 255, 0, 0}}});
  v.push_back({"16-bit ALPHABITFIELDS 1-5-5-5",
               [] {
                 auto s = Layout(40, 2, 1, 16);
                 // Compression 6 reads the alpha mask too. 0xFFFF has alpha 1 (255); 0x001F is
                 // blue 31 with alpha 0. One translucent pixel makes the format RGBA.
                 s.compression = 6;
                 s.masks = {0x7C00, 0x03E0, 0x001F, 0x8000};
                 s.pixels = PackRows({{0xFFFF, 0x001F}}, 16);
                 return s;
               },
               PixelFormat::kRgba8,
               {{255, 255, 255, 255, 0, 0, 255, 0}}});
  v.push_back({"16-bit V3 BITFIELDS 4-4-4-4 with the alpha mask in the header",
               [] {
                 auto s = Layout(56, 1, 1, 16);
                 s.compression = 3;
                 s.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
                 // 0x8F80 splits as alpha 8, red 15, green 8, blue 0. A 4-bit value scales by 17,
                 // so 8 becomes 136 and 15 becomes 255.
                 s.pixels = PackRows({{0x8F80}}, 16);
                 return s;
               },
               PixelFormat::kRgba8,
               {{255, 136, 0, 136}}});
  v.push_back({"16-bit BITFIELDS 2-3-1, not byte-aligned, blue above green",
               [] {
                 auto s = Layout(40, 2, 1, 16);
                 s.compression = 3;
                 // The masks are 2, 3 and 1 bits wide. 0x0015 = 0b010101 gives red 1 of 3 (85),
                 // green 5 of 7 (182) and blue bit 3 clear (0).
                 s.masks = {0x0030, 0x0007, 0x0008};
                 s.pixels = PackRows({{0x003F, 0x0015}}, 16);
                 return s;
               },
               PixelFormat::kRgb8,
               {{255, 255, 255, 85, 182, 0}}});
  v.push_back({"32-bit V5 BITFIELDS 10-10-10-2 keeps 16 bits",
               [] {
                 auto s = Layout(124, 1, 1, 32);
                 s.compression = 3;
                 s.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
                 // Channels wider than 8 bits give 16-bit output. Red 1023 becomes 65535, green
                 // 512 becomes 32800, blue 1 becomes 64, and alpha 1 of 3 becomes 21845.
                 s.pixels = PackRows(
                     {{(1u << 30) | (1023u << 20) | (512u << 10) | 1u}}, 32);
                 return s;
               },
               PixelFormat::kRgba16,
               {Be16({65535, 32800, 64, 21845})}});
  v.push_back({"32-bit BITFIELDS 11-11-10 keeps 16 bits",
               [] {
                 auto s = Layout(40, 1, 1, 32);
                 s.compression = 3;
                 s.masks = {0xFFE00000, 0x001FFC00, 0x000003FF};
                 // Green holds 1 of 2047 at bit 10, which scales to 32 in 16 bits; red 2047 is
                 // 65535 and blue is 0.
                 s.pixels = PackRows({{(2047u << 21) | (1u << 10)}}, 32);
                 return s;
               },
               PixelFormat::kRgb16,
               {Be16({65535, 32, 0})}});
  v.push_back({"32-bit V5 8-8-8-8 whose alpha is all zero is opaque",
               [] {
                 auto s = Layout(124, 2, 1, 32);
                 s.compression = 3;
                 s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
                 // Both alpha bytes are 0. With no visible pixel at all, the alpha mask is dropped
                 // and the output is RGB.
                 s.pixels = PackRows({{0x00112233, 0x00445566}}, 32);
                 return s;
               },
               PixelFormat::kRgb8,
               {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}});
  v.push_back({"32-bit V4 8-8-8-8 in A-B-G-R order",
               [] {
                 auto s = Layout(108, 2, 1, 32);
                 s.compression = 3;
                 s.masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
                 // Red is the low byte here, so 0x80332211 gives R 0x11, G 0x22, B 0x33 and A
                 // 0x80. The all-zero second pixel stays fully clear because another pixel has
                 // alpha.
                 s.pixels = PackRows({{0x80332211, 0x00000000}}, 32);
                 return s;
               },
               PixelFormat::kRgba8,
               {{0x11, 0x22, 0x33, 0x80, 0, 0, 0, 0}}});
  v.push_back({"32-bit V2 (52-byte) masks in the header",
               [] {
                 auto s = Layout(52, 1, 1, 32);
                 s.compression = 3;
                 // Only three masks fit in a 52-byte header; the low byte 0xFF falls outside all
                 // of them and is dropped.
                 s.masks = {0x0000FF00, 0x00FF0000, 0xFF000000};
                 s.pixels = PackRows({{0x332211FF}}, 32);
                 return s;
               },
               PixelFormat::kRgb8,
               {{0x11, 0x22, 0x33}}});
  v.push_back(
      {"64-bit linear s2.13 converted to sRGB",
       [] {
         auto s = Layout(40, 2, 1, 64);
         // Each 64-bit pixel stores B, G, R, A as 16-bit fields from low to high.
         auto px = [](uint64_t b, uint64_t g, uint64_t r, uint64_t a) {
           return b | g << 16 | r << 32 | a << 48;
         };
         s.pixels = PackRows(
             {{px(0xFFFF, 4096, 8192, 8192), px(100, 1024, 9000, 4096)}}, 64);
         return s;
       },
       PixelFormat::kRgba16,
       {Be16({65535, 48192, 0, 65535, 65535, 25465, 7423, 32768})}});
  v.push_back(
      {"RLE8: runs, absolute run, delta, early end of line and of bitmap",
       [] {
         auto s = Layout(40, 4, 3, 8);
         s.compression = 1;
         s.colors_used = 3;
         s.palette = {kFour[1], kFour[2], kFour[3]};
         // Bottom row: a run of two 1s, a delta skipping one pixel, one 2, then end of line,
         // giving 1 1 skip 2. Middle: an absolute run of 0 1 2 padded to a word, then end of line
         // with the last pixel unset. Top: one index 5, then end of bitmap.
         s.pixels = {2, 1, 0, 2, 1, 0, 1, 2, 0, 0,  // bottom row
                     0, 3, 0, 1, 2, 0, 0, 0,        // middle, ends early
                     1, 5, 0, 1};                   // top: index 5, then end
         return s;
       },
       PixelFormat::kIndexed8,
       {{3, 4, 4, 4}, {0, 1, 2, 4}, {1, 1, 4, 2}},
       std::vector<PaletteEntry>{{255, 0, 0, 255},
                                 {0, 255, 0, 255},
                                 {1, 2, 3, 255},
                                 {0, 0, 0, 255},
                                 {0, 0, 0, 0}}});
  v.push_back({"RLE4 with a full palette and a skipped pixel becomes RGBA",
               [] {
                 auto s = Layout(40, 5, 2, 4);
                 s.compression = 2;
                 s.palette = Gradient(16);
                 // Bottom: 5 pixels alternating 1 and 2, then end of line. Top: an absolute run of
                 // 3, 4, 5, a delta of one, one 15, then end of bitmap.
                 s.pixels = {5, 0x12, 0,    0,  // bottom: 1 2 1 2 1
                             0, 3,    0x34, 0x50, 0, 2, 1, 0, 1, 0xF0, 0, 1};
                 return s;
               },
               PixelFormat::kRgba8,
               {{3,  252, 21, 255, 4, 251, 28, 255, 5,   250,
                 35, 255, 0,  0,   0, 0,   15, 240, 105, 255},
                {1, 254, 7, 255, 2,  253, 14, 255, 1, 254,
                 7, 255, 2, 253, 14, 255, 1,  254, 7, 255}}});
  v.push_back(
      {"RLE8 run past the right edge is dropped; a wrong image size is ignored",
       [] {
         auto s = Layout(40, 2, 1, 8);
         s.compression = 1;
         s.palette = Gradient(256);
         // A run of 5 in a 2-pixel row keeps 2 pixels. `size_image` claims 2 bytes, but all 4
         // bytes are decoded.
         s.pixels = {5, 1, 0, 1};
         s.size_image = 2;
         return s;
       },
       PixelFormat::kIndexed8,
       {{1, 1}}});
  v.push_back({"OS/2 2.x RLE24",
               [] {
                 auto s = Layout(64, 3, 2, 24);
                 s.compression = 4;
                 // Bottom: an absolute run of 3 BGR triples, one pad byte to reach an even count,
                 // then end of line. Top: a run of 2 with B 3, G 2, R 1, then end of bitmap, so
                 // the third pixel is clear.
                 s.pixels = {0,    3,    0xAA, 0xBB, 0xCC, 0x11, 0x22,
                             0x33, 0x44, 0x55, 0x66, 0,    0,    0,
                             2,    3,    2,    1,    0,    1};
                 return s;
               },
               PixelFormat::kRgba8,
               {{1, 2, 3, 255, 1, 2, 3, 255, 0, 0, 0, 0},
                {0xCC, 0xBB, 0xAA, 255, 0x33, 0x22, 0x11, 255, 0x66, 0x55, 0x44,
                 255}}});
  // Bottom row: white 3 (1000), black 2 (11), white 3 (1000). Top row: an
  // end-of-line code, white 0 (00110101), black 8 (000101).
  const std::vector<uint8_t> huffman = {0b10001110, 0b00000000, 0b00000001,
                                        0b00110101, 0b00010100};
  // Compression 3 at 1 bit is decoded as Huffman 1D behind both header sizes. The bottom row 000
  // 11 000 packs to 0x18, and the all-black top row to 0xFF.
  for (uint32_t header : {64u, 40u}) {
    v.push_back(
        {"Huffman 1D behind a " + std::to_string(header) + "-byte header",
         [=] {
           auto s = Layout(header, 8, 2, 1);
           s.compression = 3;
           s.palette = {{255, 255, 255}, {0, 0, 0}};
           s.pixels = huffman;
           return s;
         },
         PixelFormat::kIndexed1,
         {{0xFF}, {0x18}},
         Opaque({{255, 255, 255}, {0, 0, 0}})});
  }
  v.push_back(
      {"32-bit uncompressed, row long enough for the vector path and a tail",
       [] {
         // 23 pixels exceed a multiple of any common vector width, so a leftover tail is also
         // decoded.
         auto s = Layout(40, 23, 1, 32);
         std::vector<uint64_t> row;
         for (uint64_t i = 0; i < 23; ++i)
           row.push_back(0xEE000000 | i << 16 | i << 8 | i * 3);
         s.pixels = PackRows({row}, 32);
         return s;
       },
       PixelFormat::kRgb8,
       {[] {
         std::vector<uint8_t> r;
         for (uint8_t i = 0; i < 23; ++i)
           r.insert(r.end(), {i, i, static_cast<uint8_t>(i * 3)});
         return r;
       }()}});
  v.push_back({"32-bit BITFIELDS R-A-B-G byte order, long row",
               [] {
                 auto s = Layout(56, 23, 1, 32);
                 s.compression = 3;
                 // The masks put red in the top byte, green in the low byte, blue in byte 1 and
                 // alpha in byte 2, so each pixel reads R i, G 9, B i + 1, A 0x80.
                 s.masks = {0xFF000000, 0x000000FF, 0x0000FF00, 0x00FF0000};
                 std::vector<uint64_t> row;
                 for (uint64_t i = 0; i < 23; ++i)
                   row.push_back(i << 24 | 0x80 << 16 | (i + 1) << 8 | 9);
                 s.pixels = PackRows({row}, 32);
                 return s;
               },
               PixelFormat::kRgba8,
               {[] {
                 std::vector<uint8_t> r;
                 for (uint8_t i = 0; i < 23; ++i)
                   r.insert(r.end(), {i, 9, static_cast<uint8_t>(i + 1), 0x80});
                 return r;
               }()}});
  v.push_back({"16-bit uncompressed V5 ignores the header masks",
               [] {
                 auto s = Layout(124, 1, 1, 16);
                 s.masks = {0xF800, 0x07E0, 0x001F, 0};
                 // Uncompressed 16-bit is always 5-5-5 here, so 0x7C00 is full red; read as 5-6-5,
                 // it would be red 15 with green 32.
                 s.pixels = PackRows({{0x7C00}}, 16);
                 return s;
               },
               PixelFormat::kRgb8,
               {{255, 0, 0}}});
  v.push_back({"64-bit whose alpha is all zero is opaque",
               [] {
                 auto s = Layout(40, 1, 1, 64);
                 // R = 8192 is 1.0, giving 65535. Alpha 0 in the only pixel counts as opaque, so
                 // the format is RGB16.
                 s.pixels = PackRows({{uint64_t{8192} << 32}}, 64);
                 return s;
               },
               PixelFormat::kRgb16,
               {Be16({65535, 0, 0})}});
  v.push_back({"RLE4 with a short palette and a skip keeps indices",
               [] {
                 auto s = Layout(40, 3, 1, 4);
                 s.compression = 2;
                 s.colors_used = 2;
                 s.palette = kTwo;
                 // Index 15 lies past the 2-entry palette and becomes appended black, 2. The pixel
                 // left unset by end of line becomes the appended clear entry, 3, so the image
                 // stays indexed.
                 s.pixels = {2, 0x1F, 0,
                             0, 0,    1};  // indices 1 and 15, then one unset
                 return s;
               },
               PixelFormat::kIndexed4,
               {Indices(4, {1, 2, 3})},
               std::vector<PaletteEntry>{{200, 10, 20, 255},
                                         {5, 6, 250, 255},
                                         {0, 0, 0, 255},
                                         {0, 0, 0, 0}}});
  v.push_back({"RLE24 behind a 40-byte header",
               [] {
                 auto s = Layout(40, 2, 1, 24);
                 s.compression = 4;
                 // One run of two BGR pixels covers the row; no pixel is skipped, so unlike the
                 // OS/2 case above, the output is RGB.
                 s.pixels = {2, 3, 2, 1, 0, 1};
                 return s;
               },
               PixelFormat::kRgb8,
               {{1, 2, 3, 1, 2, 3}}});
  // White 70 (make-up 64: 11011, then 6: 1110), black 30 (000001101000).
  v.push_back({"Huffman 1D make-up codes",
               [] {
                 // 70 white bits fill 8 bytes and 6 bits; the 30 black pixels then give 0x03,
                 // three 0xFF bytes and 0xF0 (2 + 24 + 4).
                 auto s = Layout(64, 100, 1, 1);
                 s.compression = 3;
                 s.palette = {{255, 255, 255}, {0, 0, 0}};
                 s.pixels = {0b11011111, 0b00000011, 0b01000000};
                 return s;
               },
               PixelFormat::kIndexed1,
               {{0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xFF, 0xFF, 0xFF, 0xF0}}});
  v.push_back({"embedded PNG",
               [] {
                 auto s = Layout(40, 2, 1, 0);
                 // Compression 5 with 0 bits per pixel carries a whole PNG as the pixel data, and
                 // its RGBA samples come back unchanged.
                 s.compression = 5;
                 s.pixels = MakePng();
                 s.size_image = static_cast<uint32_t>(s.pixels.size());
                 return s;
               },
               PixelFormat::kRgba8,
               {{10, 20, 30, 40, 50, 60, 70, 255}}});
  v.push_back({"embedded palette PNG with an index beyond its palette",
               [] {
                 auto s = Layout(40, 2, 1, 0);
                 s.compression = 5;
                 // `size_image` is left at its default here, unlike the previous variant. The
                 // stray index 1 again gains a black entry.
                 s.pixels = MakePalettePng();
                 return s;
               },
               PixelFormat::kIndexed1,
               {Indices(1, {0, 1})},
               std::vector<PaletteEntry>{{9, 8, 7, 255}, {0, 0, 0, 255}}});
  v.push_back({"embedded JPEG",
               [] {
                 auto s = Layout(40, 8, 8, 0);
                 // With 0 bits per pixel, compression 4 carries a JPEG; at 24 bits the same value
                 // means RLE24, as in the variants above.
                 s.compression = 4;
                 s.pixels = MakeJpeg();
                 return s;
               },
               PixelFormat::kGray8, Rows(8, std::vector<uint8_t>(8, 128))});
  v.push_back({"BA bitmap array: the first image",
               [] {
                 auto s = Layout(40, 1, 1, 24);
                 // A bitmap-array wrapper precedes the image. Only the first image is decoded, and
                 // the 20 trailing 0xEE bytes are never read as pixels.
                 s.bitmap_array = true;
                 s.pixels = PackRows({{0x010203}}, 24);
                 s.trailer = std::vector<uint8_t>(20, 0xEE);
                 return s;
               },
               PixelFormat::kRgb8,
               {{1, 2, 3}}});
  return v;
}

TEST(BmpDecoderTest, VariantsDecodeExactly) {
  // When set, each variant is also saved as a numbered .bmp file in that directory.
  const char* seed_dir = std::getenv("TESSALINE_BMP_SEED_DIR");
  int n = 0;
  for (const Variant& variant : Variants()) {
    SCOPED_TRACE(variant.name);
    const std::vector<uint8_t> bytes = WriteBmp(variant.make());
    if (seed_dir != nullptr) {
      // Valid variants double as the fuzzer's seeds.
      std::ofstream(
          std::string(seed_dir) + "/variant-" + std::to_string(++n) + ".bmp",
          std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // Every variant must pass the signature check before it is decoded.
    EXPECT_TRUE(LooksLikeBmp(bytes));
    std::unique_ptr<Picture> picture;
    // A decoding error fails only this variant; `continue` lets the remaining variants still run.
    try {
      picture = DecodeBmp(bytes);
    } catch (const Error& e) {
      ADD_FAILURE() << "decoding failed: " << e.description();
      continue;
    }
    EXPECT_EQ(picture->info().format, variant.format);
    EXPECT_EQ(ReadAll(*picture), variant.rows);
    if (variant.palette) {
      EXPECT_EQ(picture->info().palette, *variant.palette);
    }
    // A picture reads the same again.
    EXPECT_EQ(ReadAll(*picture), variant.rows);
  }
}

// ---------------------------------------------------------------------------
// ReadBmpInfo: the configuration alone, without the pixels.

// What it shares with the decoded picture must match it for every variant.
// Palettes: the decoder may only append entries (black for stray indices, a
// clear one for skipped pixels), or drop the palette when it falls back to
// RGBA.
TEST(BmpDecoderTest, ReadBmpInfoAgreesWithTheDecodedPicture) {
  for (const Variant& variant : Variants()) {
    SCOPED_TRACE(variant.name);
    const std::vector<uint8_t> bytes = WriteBmp(variant.make());
    const BmpInfo info = ReadBmpInfo(bytes);
    const ImageInfo decoded = DecodeBmp(bytes)->info();
    // For embedded PNG and JPEG, the size comes from the inner stream, so the header dimensions
    // are not compared.
    if (info.compression != BmpCompression::kPng &&
        info.compression != BmpCompression::kJpeg) {
      EXPECT_EQ(info.width, decoded.width);
      EXPECT_EQ(info.height, decoded.height);
    }
    EXPECT_EQ(info.source_description, decoded.source_description);
    EXPECT_EQ(info.x_pixels_per_metre, decoded.x_pixels_per_metre);
    EXPECT_EQ(info.y_pixels_per_metre, decoded.y_pixels_per_metre);
    EXPECT_EQ(info.color_space, decoded.color_space);
    EXPECT_EQ(info.icc_profile, decoded.icc_profile);
    // Bit depth 0 excludes the embedded streams, whose palette, if any, comes from inside the
    // stream rather than from the bitmap.
    if (IsIndexed(decoded.format) && info.bits_per_pixel <= 8 &&
        info.bits_per_pixel > 0) {
      // ASSERT rather than EXPECT, so `std::equal` below never walks past the end of the decoded
      // palette.
      ASSERT_LE(info.palette.size(), decoded.palette.size());
      // At most two entries may be added: black for stray indices and a clear one for skipped
      // pixels.
      EXPECT_LE(decoded.palette.size(), info.palette.size() + 2);
      EXPECT_TRUE(std::equal(info.palette.begin(), info.palette.end(),
                             decoded.palette.begin()));
    }
  }
}

TEST(BmpDecoderTest, ReadBmpInfoReportsTheStoredLayout) {
  struct Case {
    std::string name;
    BmpLayout layout;
    int bits;
    BmpCompression compression;
    bool top_down;
    std::array<uint32_t, 4> masks;
    size_t palette_size;
  };
  auto layout = [](uint32_t header, int32_t h, uint16_t bits,
                   uint32_t compression, std::vector<uint32_t> masks,
                   std::vector<Rgb> palette) {
    // Width 3 and height h are shared by every case, which is why the loop below expects 3 x 2
    // even for the top-down -2.
    auto s = Layout(header, 3, h, bits);
    s.compression = compression;
    s.masks = masks;
    s.palette = palette;
    return s;
  };
  const std::vector<Case> cases = {
      {"4-bit, short palette",
       layout(40, 2, 4, 0, {}, kFour),
       4,
       BmpCompression::kNone,
       false,
       {},
       4},
      {"24-bit top-down, implied masks",
       layout(40, -2, 24, 0, {}, {}),
       24,
       BmpCompression::kNone,
       true,
       {0xFF0000, 0xFF00, 0xFF, 0},
       0},
      {"16-bit plain, implied 5-5-5 masks",
       layout(40, 2, 16, 0, {}, {}),
       16,
       BmpCompression::kNone,
       false,
       {0x7C00, 0x03E0, 0x001F, 0},
       0},
      {"V5 BITFIELDS with an alpha mask, A-B-G-R",
       layout(124, 2, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {}),
       32,
       BmpCompression::kBitfields,
       false,
       {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
       0},
      {"V2 header drops the alpha mask",
       layout(52, 2, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}),
       32,
       BmpCompression::kBitfields,
       false,
       {0xFF0000, 0xFF00, 0xFF, 0},
       0},
      {"RLE8",
       layout(40, 2, 8, 1, {}, kTwo),
       8,
       BmpCompression::kRle8,
       false,
       {},
       2},
      {"OS/2 2.x Huffman 1D",
       layout(64, 2, 1, 3, {}, kTwo),
       1,
       BmpCompression::kHuffman1D,
       false,
       {},
       2},
      {"OS/2 2.x RLE24",
       layout(64, 2, 24, 4, {}, {}),
       24,
       BmpCompression::kRle24,
       false,
       {0xFF0000, 0xFF00, 0xFF, 0},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No pixel data at all: the configuration must not need it.
    const BmpInfo info = ReadBmpInfo(WriteBmp(c.layout));
    // The reported height is the magnitude, 2, even when the header stores -2.
    EXPECT_EQ(info.width, 3u);
    EXPECT_EQ(info.height, 2u);
    EXPECT_EQ(info.bits_per_pixel, c.bits);
    EXPECT_EQ(info.compression, c.compression);
    EXPECT_EQ(info.top_down, c.top_down);
    EXPECT_EQ(info.masks, c.masks);
    EXPECT_EQ(info.palette.size(), c.palette_size);
  }
}

// ---------------------------------------------------------------------------
// Hostile and broken files: a clean error of the right kind, each made from a
// valid file by one edit.

// Valid files to start from.
Bmp Rgb24() {  // 2 x 2, 24-bit, 70 bytes
  // 70 bytes = 14-byte file header + 40-byte info header + 2 rows of 6 pixel bytes, each padded to
  // 8.
  auto s = Layout(40, 2, 2, 24);
  s.pixels = PackRows({{1, 2}, {3, 4}}, 24);
  return Bmp(s);
}
Bmp Rle8() {  // 2 x 2, 4 colours, 8 bytes of data
  // Two rows, each a run of two 1s: the first ends with end of line and the last with end of
  // bitmap. Removing the final 4 bytes therefore cuts off the top row.
  auto s = Layout(40, 2, 2, 8);
  s.compression = 1;
  s.palette = kFour;
  s.pixels = {2, 1, 0, 0, 2, 1, 0, 1};
  return Bmp(s);
}
Bmp Indexed8() {  // 1 x 1, 4 colours
  // `colors_used` is set explicitly so an edit to that field alone changes how far the palette
  // reaches.
  auto s = Layout(40, 1, 1, 8);
  s.colors_used = 4;
  s.palette = kFour;
  s.pixels = PackRows({{3}}, 8);
  return Bmp(s);
}
Bmp Bitfields565() {  // 1 x 1, masks after a 40-byte header
  auto s = Layout(40, 1, 1, 16);
  s.compression = 3;
  s.masks = {0xF800, 0x07E0, 0x001F};
  s.pixels = PackRows({{0}}, 16);
  return Bmp(s);
}
Bmp BitmapArray() {
  auto s = Layout(40, 1, 1, 24);
  s.bitmap_array = true;
  s.pixels = PackRows({{0x010203}}, 24);
  return Bmp(s);
}
Bmp V5WithProfile() {
  auto s = Layout(124, 1, 1, 24);
  s.cs_type = 0x4D424544;
  s.icc_profile = {1, 2, 3, 4};
  s.pixels = PackRows({{0}}, 24);
  return Bmp(s);
}
Bmp Huffman() {  // OS/2 2.x, 8 x 2: the rows of the Huffman 1D variant
  // Same bit stream as the Huffman 1D variant, but with `kTwo` colours, since only the stream
  // matters for these errors.
  auto s = Layout(64, 8, 2, 1);
  s.compression = 3;
  s.palette = kTwo;
  s.pixels = {0b10001110, 0b00000000, 0b00000001, 0b00110101, 0b00010100};
  return Bmp(s);
}
Bmp EmbeddedPng() {
  auto s = Layout(40, 2, 1, 0);
  s.compression = 5;
  s.pixels = MakePng();
  return Bmp(s);
}
Bmp EmbeddedJpeg() {
  auto s = Layout(40, 8, 8, 0);
  s.compression = 4;
  s.pixels = MakeJpeg();
  return Bmp(s);
}

struct Hostile {
  std::string name;
  Bmp file;
  BmpStatus status;
  DecodeLimits limits = {};
};

std::vector<Hostile> HostileFiles() {
  using F = Field;
  using S = BmpStatus;
  // Each base file is built once and copied into several hostile cases through the chained edit
  // calls.
  const Bmp rgb = Rgb24(), rle8 = Rle8(), masks = Bitfields565();
  const Bmp huffman = Huffman();
  // Some offsets are sums of header sizes: 14 + 40 + 6 keeps only 6 of the 12 mask bytes, and 54 +
  // 20 keeps the headers plus 20 bytes of PNG. Width 2 on the Huffman file makes its 3-pixel white
  // run overflow the row.
  return {
      {"empty file", rgb.TruncatedTo(0), S::kNotBmp},
      {"other format", rgb.With(0, {0x89, 'P', 'N', 'G'}), S::kNotBmp},
      {"header cut short", rgb.TruncatedTo(30), S::kTruncated},
      {"unknown header size", rgb.With(F::kHeaderSize, 41), S::kUnsupported},
      {"two planes", rgb.With(F::kPlanes, 2), S::kBadHeader},
      {"absurd bit count", rgb.With(F::kBitCount, 7), S::kUnsupported},
      {"unknown compression", rgb.With(F::kCompression, 7), S::kUnsupported},
      {"negative width", rgb.With(F::kWidth, -3), S::kBadHeader},
      {"zero height", rgb.With(F::kHeight, 0), S::kBadHeader},
      {"gigapixels in a tiny file",
       rgb.With(F::kWidth, 3000000).With(F::kHeight, 2000000), S::kTooLarge},
      {"over a lowered pixel limit", rgb, S::kTooLarge, {3, 1 << 20}},
      {"RLE over the memory limit", rle8, S::kTooLarge, {100, 10}},
      {"pixel offset past the end", rgb.With(F::kPixelOffset, 5000),
       S::kTruncated},
      {"pixel offset inside the headers", rgb.With(F::kPixelOffset, 20),
       S::kBadHeader},
      {"palette past the end",
       Indexed8().With(F::kColorsUsed, 200).With(F::kPixelOffset, 0),
       S::kTruncated},
      {"rows missing", rgb.ShortenedBy(1), S::kTruncated},
      {"RLE data cut short", rle8.ShortenedBy(4), S::kTruncated},
      {"top-down RLE", rle8.With(F::kHeight, -2), S::kBadHeader},
      {"RLE8 at 4 bits", rle8.With(F::kBitCount, 4), S::kBadHeader},
      {"bit fields at 8 bits", masks.With(F::kBitCount, 8), S::kBadHeader},
      {"zero masks", masks.WithMasks(0, 0, 0), S::kBadHeader},
      {"gapped mask", masks.WithMasks(0xF00F, 0x00F0, 0x0F00), S::kBadHeader},
      {"overlapping masks", masks.WithMasks(0xFF00, 0x0FF0, 0x000F),
       S::kBadHeader},
      {"mask wider than the pixel", masks.WithMasks(0xF0000, 0xF0, 0xF),
       S::kBadHeader},
      {"masks cut off", masks.TruncatedTo(14 + 40 + 6), S::kTruncated},
      {"bitmap array holding an icon", BitmapArray().With(14, {'C', 'I'}),
       S::kUnsupported},
      {"embedded PNG that is not a PNG",
       EmbeddedPng().WithPixelData({1, 2, 3, 4, 5, 6, 7, 8}),
       S::kBadCompressedData},
      {"embedded PNG cut short", EmbeddedPng().TruncatedTo(54 + 20),
       S::kTruncated},
      {"embedded JPEG that is not a JPEG", EmbeddedJpeg().WithPixelData({1, 2}),
       S::kBadCompressedData},
      {"colour profile past the end",
       V5WithProfile().With(F::kProfileOffset, 4000), S::kTruncated},
      {"Huffman data cut short", huffman.ShortenedBy(4), S::kTruncated},
      {"Huffman run longer than the row", huffman.With(F::kWidth, 2),
       S::kBadCompressedData},
      {"Huffman code that does not exist",
       huffman.WithPixelData({0b00000000, 0b11111111}), S::kBadCompressedData},
  };
}

// The decoder's error for `bytes`, or none when they decode.
std::optional<BmpError> DecodeError(const std::vector<uint8_t>& bytes,
                                    const DecodeLimits& limits) {
  // Reading every row forces the pixel data to be decoded, so faults that appear only in the row
  // readers are caught too. Other exception types are not caught here and fail the test.
  try {
    ReadAll(*DecodeBmp(bytes, limits));
  } catch (const BmpError& e) {
    return e;
  }
  return std::nullopt;
}

TEST(BmpDecoderTest, HostileFilesFailCleanly) {
  for (const Hostile& hostile : HostileFiles()) {
    SCOPED_TRACE(hostile.name);
    const std::vector<uint8_t>& bytes = hostile.file.bytes();
    const std::optional<BmpError> error = DecodeError(bytes, hostile.limits);
    // ASSERT ends the loop at the first file that decodes, because there is no error to inspect.
    ASSERT_TRUE(error.has_value()) << "decoded without an error";
    EXPECT_EQ(error->number(), errnum::kInvalidPicture);
    // Comparing names rather than enum values gives a readable message on failure.
    EXPECT_EQ(BmpStatusName(error->status()), BmpStatusName(hostile.status));
    // The first phase alone passes a file whose fault lies in the pixel
    // data, and fails on any other exactly as the whole decode does.
    try {
      // Returning without an exception is allowed, for files whose fault lies only in the pixel
      // data.
      ReadBmpInfo(bytes, hostile.limits);
    } catch (const BmpError& e) {
      EXPECT_EQ(BmpStatusName(e.status()), BmpStatusName(error->status()));
      EXPECT_EQ(std::string(e.description()), error->description());
    }
  }
}

// What users read: the fault, and the numbers that place it.
TEST(BmpDecoderTest, ErrorsDescribeTheFaultInWords) {
  const Bmp rgb = Rgb24();
  const std::vector<std::pair<Bmp, std::string>> cases = {
      {rgb.TruncatedTo(0), "not a bitmap file: the file is empty or too short"},
      {rgb.With(Field::kHeaderSize, 41), "unsupported bitmap header size 41"},
      {rgb.With(Field::kPlanes, 2), "invalid number of planes 2 (must be 1)"},
      {rgb.With(Field::kWidth, 3000000).With(Field::kHeight, 2000000),
       "image too large: 3000000 \u00d7 2000000 pixels"},
      {rgb.With(Field::kPixelOffset, 5000),
       "truncated file: the pixel data offset 5000 lies past the end of the "
       "file (70 bytes)"},
      {rgb.ShortenedBy(1), "truncated file: 1 of 2 rows present"},
      {Rle8().ShortenedBy(4), "truncated file: RLE data ends at row 2 of 2"},
      {Bitfields565().WithMasks(0xF00F, 0x00F0, 0x0F00),
       "bit field mask 0x0000F00F is not contiguous"},
      {Rle8().With(Field::kBitCount, 4),
       "RLE8 compression cannot be used with 4 bits per pixel"},
      {EmbeddedJpeg().WithPixelData({1, 2}),
       "invalid embedded JPEG: Not a JPEG file: starts with 0x01 0x02"},
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(message);
    // Default limits, so every message comes from the file's own fault.
    const std::optional<BmpError> error = DecodeError(file.bytes(), {});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(std::string(error->description()), message);
  }
}

TEST(BmpDecoderTest, CrashFixturesFailOrDecodeCleanly) {
  const std::filesystem::path dir =
      std::filesystem::path(TESSALINE_BMP_TEST_DIR) / "fuzz" / "crashes";
  // Each fixture must either decode in full or throw an `Error` carrying `kInvalidPicture`; any
  // other exception fails the test.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    try {
      const auto picture = LoadBmpFile(entry.path().string());
      ReadAll(*picture);
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errnum::kInvalidPicture);
    }
  }
}

TEST(BmpDecoderTest, LooksLikeBmpPicksBitmapsOnly) {
  // Two signature bytes are needed: "BM" and "BA" pass; one byte, no bytes, and the PNG and JPEG
  // openings fail.
  const std::vector<std::pair<std::vector<uint8_t>, bool>> cases = {
      {{'B', 'M', 0}, true},
      {{'B', 'A'}, true},
      {{'B'}, false},
      {{0x89, 'P', 'N', 'G'}, false},
      {{0xFF, 0xD8, 0xFF}, false},
      {{}, false}};
  for (const auto& [bytes, expected] : cases)
    EXPECT_EQ(LooksLikeBmp(bytes), expected);
}

// ---------------------------------------------------------------------------
// Facts kept for the writer: resolution and colour space.

TEST(BmpDecoderTest, KeepsResolutionAndColourSpace) {
  struct Case {
    std::string name;
    std::function<void(BmpLayout&)> edit;
    ColorSpace space;
    std::vector<uint8_t> profile;
    uint32_t x_ppm, y_ppm;
  };
  // Each case edits the base 1 x 1 file and names the colour space, profile and density the
  // decoder must keep. A negative density is kept as 0.
  const std::vector<Case> cases = {
      {"non-square density",
       [](BmpLayout& s) {
         s.x_ppm = 3780;
         s.y_ppm = 1890;
       },
       ColorSpace::kUnknown,
       {},
       3780,
       1890},
      {"negative density",
       [](BmpLayout& s) {
         s.x_ppm = -5;
         s.y_ppm = 100;
       },
       ColorSpace::kUnknown,
       {},
       0,
       100},
      {"V4 sRGB",
       [](BmpLayout& s) {
         s.header_size = 108;
         s.cs_type = 0x73524742;
       },
       ColorSpace::kSrgb,
       {},
       0,
       0},
      {"V4 calibrated without endpoints",
       [](BmpLayout& s) {
         s.header_size = 108;
         s.cs_type = 0;
       },
       ColorSpace::kUnknown,
       {},
       0,
       0},
      {"V5 embedded profile",
       [](BmpLayout& s) {
         s.header_size = 124;
         s.cs_type = 0x4D424544;
         s.icc_profile = {'a', 'c', 's', 'p', 9};
       },
       ColorSpace::kIccProfile,
       {'a', 'c', 's', 'p', 9},
       0,
       0},
      {"V5 linked profile is never opened",
       [](BmpLayout& s) {
         // The profile bytes hold a path; the decoder does not open it, and reports neither a
         // space nor a profile.
         s.header_size = 124;
         s.cs_type = 0x4C494E4B;
         s.icc_profile = {'/', 'e', 't', 'c', '/', 'p', 0};
       },
       ColorSpace::kUnknown,
       {},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The base is a 40-byte header; the V4 and V5 cases raise `header_size` so that `cs_type` and
    // the profile fields are written.
    auto s = Layout(40, 1, 1, 24);
    s.pixels = PackRows({{0}}, 24);
    c.edit(s);
    const auto picture = DecodeBmp(WriteBmp(s));
    EXPECT_EQ(picture->info().color_space, c.space);
    EXPECT_EQ(picture->info().icc_profile, c.profile);
    EXPECT_EQ(picture->info().x_pixels_per_metre, c.x_ppm);
    EXPECT_EQ(picture->info().y_pixels_per_metre, c.y_ppm);
  }
}

// ---------------------------------------------------------------------------
// Files: streamed rows and open errors.

class BmpFileTest : public ::testing::Test {
 protected:
  // The process ID and test name make each directory unique, so concurrent runs and tests do not
  // share files.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tessaline-bmp-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Write access to locked.bmp is restored first so `remove_all` can delete it. The `error_code`
  // overloads keep a missing file or directory from throwing here.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir_ / "locked.bmp",
                                 std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  // Writes the bytes under the test directory and returns the path as a string for the file-based
  // loaders.
  std::string Write(const std::string& name,
                    const std::vector<uint8_t>& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(BmpFileTest, StreamsRowsAcrossReadChunksInBothDirections) {
  // Rows of 3000 bytes: many rows per read chunk, and a partial last chunk.
  constexpr int kWidth = 1000, kHeight = 157;
  // 1000 pixels x 3 bytes = 3000 bytes per row, a multiple of 4, so rows need no padding; 157 rows
  // leave a partial final chunk.
  std::vector<std::vector<uint64_t>> rows(kHeight,
                                          std::vector<uint64_t>(kWidth));
  Rows expected(kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Red carries the row number and green and blue carry x, so a row read from the wrong place
      // or in the wrong order shows up in the comparison.
      const uint8_t r = static_cast<uint8_t>(y), g = static_cast<uint8_t>(x),
                    b = static_cast<uint8_t>(x >> 8);
      rows[y][x] = uint64_t{r} << 16 | uint64_t{g} << 8 | b;
      expected[y].insert(expected[y].end(), {r, g, b});
    }
  }
  for (bool top_down : {false, true}) {
    SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
    auto s = Layout(40, kWidth, top_down ? -kHeight : kHeight, 24);
    // The same top-first rows are stored in the order the header's sign demands, so both
    // directions must decode to `expected`.
    s.pixels = PackRows(rows, 24, top_down);
    const std::string path = Write("big.bmp", WriteBmp(s));
    const auto picture = LoadBmpFile(path);
    EXPECT_EQ(picture->info().source_description,
              "BMP BITMAPINFOHEADER 24-bit uncompressed");
    const BmpInfo info = ReadBmpInfo(path);
    EXPECT_EQ(info.width, uint32_t{kWidth});
    EXPECT_EQ(info.height, uint32_t{kHeight});
    EXPECT_EQ(info.top_down, top_down);
    EXPECT_EQ(ReadAll(*picture), expected);
    // Two readers at once share the file.
    auto first = picture->OpenRows();
    auto second = picture->OpenRows();
    std::vector<uint8_t> a(kWidth * 3), b(kWidth * 3);
    // Each reader starts at the top row on its own, even while the other is open on the same file.
    first->ReadRow(a);
    second->ReadRow(b);
    EXPECT_EQ(a, expected[0]);
    EXPECT_EQ(b, expected[0]);
  }
}

TEST_F(BmpFileTest, FileCutAfterLoadingFailsWhileReading) {
  auto s = Layout(40, 4, 64, 24);
  // 64 rows of 4 pixels x 3 bytes = 12 bytes each, so the file is 54 + 768 = 822 bytes.
  s.pixels = PackRows(
      std::vector<std::vector<uint64_t>>(64, std::vector<uint64_t>(4, 7)), 24);
  const std::string path = Write("cut.bmp", WriteBmp(s));
  const auto picture = LoadBmpFile(path);
  // After the cut, only 100 - 54 = 46 pixel bytes remain. The rows are bottom-up, so the top row,
  // read first, starts at 54 + 63 x 12 = 810, past the end.
  std::filesystem::resize_file(path, 100);
  try {
    ReadAll(*picture);
    ADD_FAILURE() << "no error";
  } catch (const BmpError& e) {
    EXPECT_EQ(e.number(), errnum::kInvalidPicture);
    EXPECT_EQ(e.status(), BmpStatus::kTruncated);
    EXPECT_EQ(
        std::string(e.description()),
        "truncated file: the file ended while row 1 of 64 was being read");
  }
}

TEST_F(BmpFileTest, OpenErrorsCarryTheFileNumbers) {
  // plain.bmp is an ordinary file, so a path through it as if it were a directory fails with
  // `kPathNotFound`.
  const std::string plain = Write("plain.bmp", {'B', 'M'});
  const std::string locked = Write("locked.bmp", {'B', 'M'});
  // Taking away all permissions makes the file unreadable for any user except root, hence the
  // `geteuid` check below.
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  struct Case {
    std::string path;
    int number;
  };
  // A directory given where a file is expected reports `kFileNotFound`, the same as a missing
  // file.
  std::vector<Case> cases = {
      {(dir_ / "missing.bmp").string(), errnum::kFileNotFound},
      {dir_.string(), errnum::kFileNotFound},
      {plain + "/inside.bmp", errnum::kPathNotFound},
  };
#ifndef _WIN32
  // Windows has no mode bits that keep a file from being read.
  if (::geteuid() != 0) cases.push_back({locked, errnum::kPermissionDenied});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      LoadBmpFile(c.path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number);
    }
    // The path overload of `ReadBmpInfo` must report the same error number as `LoadBmpFile`.
    try {
      ReadBmpInfo(c.path);
      ADD_FAILURE() << "no error from ReadBmpInfo";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number);
    }
  }
}

}  // namespace
}  // namespace tessaline::imaging
