/*
 * Builds deterministic test pictures with known structure: random or banded layouts from a seed,
 * grainy or row-repeating RGB, screenshots of random glyphs, and combinations of these. It also
 * produces the filtered rows the encoder would see, decodes files back through libpng and splits
 * files into chunks. The composite builders start from MakeLargeRgbPicture and
 * MakeScreenshotPicture and overwrite rows of their pixels. ReadPng routes every libpng message
 * through OnWarning/OnError into one string and throws if any arrived.
 */
#include "png_test_util.h"

#include <png.h>
#include <setjmp.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "imaging/png/png_filter.h"

namespace tessaline::imaging::testing {

// Indexed formats get 1 << bit depth palette entries, for example 16 for 4-bit. Channel values
// wrap through the uint8_t cast: i = 7 gives red 259 → 3. Every third entry has alpha equal to its
// index (entry 0 gets 0, entry 3 gets 3); the others are opaque.
MemoryPicture MakePicture(PixelFormat format, uint32_t width, uint32_t height,
                          uint32_t seed) {
  ImageInfo info;
  info.width = width;
  info.height = height;
  info.format = format;
  if (IsIndexed(format)) {
    const int entries = 1 << BitDepth(format);
    for (int i = 0; i < entries; ++i) {
      info.palette.push_back(
          {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i),
           static_cast<uint8_t>(i * 5), static_cast<uint8_t>(i % 3 ? 255 : i)});
    }
  }
  const size_t rb = info.row_bytes();
  std::vector<uint8_t> pixels(rb * height);
  std::mt19937 rng(seed);
  const int bits = BitsPerPixel(format);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = pixels.data() + y * rb;
    // Sub-byte formats are all random bits. For 75 pixels at 1 bit, used = 3 and the mask is 0xFF
    // << 5 → 0xE0 after the cast, keeping the top three bits.
    if (bits < 8) {
      for (size_t i = 0; i < rb; ++i) row[i] = static_cast<uint8_t>(rng());
      // Clear the padding bits after the last pixel: they are not pixels.
      const size_t used = static_cast<size_t>(width) * bits % 8;
      if (used != 0) row[rb - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
      continue;
    }
    for (size_t i = 0; i < rb; ++i) {
      // Blocks of 4 rows by 16 bytes, every third diagonal band, are random. The rest is a
      // gradient wrapping mod 256. At y = 0, bytes 0..15 are noisy and bytes 16..31 are smooth.
      const bool noisy = (y / 4 + i / 16) % 3 == 0;
      row[i] = noisy ? static_cast<uint8_t>(rng())
                     : static_cast<uint8_t>(i / 3 + y * 2);
    }
  }
  return MemoryPicture(std::move(info), std::move(pixels));
}

// 1100 × 1000 RGB8, 3300 bytes per row. One LCG state runs across all rows. Without repeats, each
// byte is the gradient i/9 + y/5 plus the top three noise bits (0..7). With repeats, only rows
// 0..6 are random and every later row copies the row 7 above.
MemoryPicture MakeLargeRgbPicture(bool repeats) {
  ImageInfo info;
  info.width = 1100;
  info.height = 1000;
  info.format = PixelFormat::kRgb8;
  const size_t rb = info.row_bytes();
  std::vector<uint8_t> pixels(rb * info.height);
  uint32_t noise = 99;
  for (uint32_t y = 0; y < info.height; ++y) {
    if (repeats && y >= 7) {
      std::copy_n(pixels.begin() + (y - 7) * rb, rb, pixels.begin() + y * rb);
      continue;
    }
    for (size_t i = 0; i < rb; ++i) {
      noise = noise * 1103515245 + 12345;
      pixels[y * rb + i] =
          repeats ? static_cast<uint8_t>(noise >> 24)
                  : static_cast<uint8_t>(i / 9 + y / 5 + (noise >> 29));
    }
  }
  return MemoryPicture(std::move(info), std::move(pixels));
}

// Copies run in increasing y, so a copied row may itself be a copy. Rows with y % 4 == 3 keep
// their own grain.
MemoryPicture MakeGrainyPictureWithRepeats() {
  const MemoryPicture grainy = MakeLargeRgbPicture(false);
  std::vector<uint8_t> pixels = grainy.pixels();
  const size_t rb = grainy.info().row_bytes();
  // Rows together, so that the filtered bytes repeat too: a row's filters
  // see the row above it.
  for (uint32_t y = 7; y < grainy.info().height; ++y) {
    if (y % 4 < 3)
      std::copy_n(pixels.begin() + (y - 7) * rb, rb, pixels.begin() + y * rb);
  }
  return MemoryPicture(grainy.info(), std::move(pixels));
}

// Each row takes rb + 1 bytes, with the filter output written over the newly grown tail. The size
// check runs before each row, so the result can exceed most by up to one row. The first row is
// filtered with no row above it.
std::vector<uint8_t> FilteredRows(const MemoryPicture& picture, size_t most,
                                  png::FilterMode mode) {
  const ImageInfo& info = picture.info();
  const size_t rb = info.row_bytes();
  png::RowFilter filter(rb, BitsPerPixel(info.format) / 8, mode);
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < info.height && out.size() < most; ++y) {
    const uint8_t* row = picture.pixels().data() + y * rb;
    out.resize(out.size() + rb + 1);
    filter.Filter(row, y == 0 ? nullptr : row - rb,
                  out.data() + out.size() - rb - 1);
  }
  return out;
}

// Both pictures are 1100 RGB8 pixels wide, so row sizes match. 700 rows are 2,310,000 bytes and
// filter to 700 × 3301 = 2,310,700, more than 2 MiB (2,097,152). Any 2 MiB prefix of its filtered
// rows is therefore grain only.
MemoryPicture MakeGrainAboveText() {
  const MemoryPicture grain = MakeLargeRgbPicture(false);
  const MemoryPicture text = MakeScreenshotPicture(1100, 2000);
  std::vector<uint8_t> pixels = text.pixels();
  const size_t grain_bytes = 700 * grain.info().row_bytes();
  std::copy_n(grain.pixels().begin(), grain_bytes, pixels.begin());
  return MemoryPicture(text.info(), std::move(pixels));
}

// The mask 0x7E clears bits 0 and 7, leaving a blank column on each side of every glyph. Text is
// laid out in cells of 8 × 14 pixels: 12 glyph rows then 2 blank ones. The first 24 rows are a
// solid title bar.
MemoryPicture MakeScreenshotPicture(uint32_t width, uint32_t height) {
  ImageInfo info;
  info.width = width;
  info.height = height;
  info.format = PixelFormat::kRgb8;
  // 24 glyphs of 8 x 12 pixels, each row of a glyph one byte of bits.
  std::mt19937 rng(7);
  uint8_t glyphs[24][12];
  for (auto& glyph : glyphs)
    for (uint8_t& bits : glyph) bits = static_cast<uint8_t>(rng() & 0x7E);
  std::vector<uint32_t> text(static_cast<size_t>(width / 8 + 1) *
                             (height / 14 + 1));
  // Values 24..31 are spaces, so about one cell in four is blank.
  for (uint32_t& g : text) g = rng() % 32;  // 24 and above: a space
  std::vector<uint8_t> pixels(info.row_bytes() * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t rgb[3] = {250, 250, 250};
      if (y < 24) {
        rgb[0] = 40, rgb[1] = 90, rgb[2] = 160;  // title bar
      } else if (y % 14 < 12) {
        // Row y maps to text row y / 14, which is at most height / 14, so the index stays inside
        // the grid sized above.
        const uint32_t g = text[(y / 14) * (width / 8 + 1) + x / 8];
        if (g < 24 && (glyphs[g][y % 14] >> (x % 8) & 1))
          rgb[0] = rgb[1] = rgb[2] = 20;
      }
      std::copy_n(rgb, 3, pixels.begin() + y * info.row_bytes() + x * 3);
    }
  }
  return MemoryPicture(std::move(info), std::move(pixels));
}

namespace {

// A read cursor over the input bytes, handed to libpng as its io pointer.
struct Source {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};

// Any read past the end becomes png_error, which reaches OnError and longjmps out of libpng.
void ReadData(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (src->pos + n > src->bytes->size()) png_error(png, "read past the end");
  std::memcpy(out, src->bytes->data() + src->pos, n);
  src->pos += n;
}

void OnWarning(png_structp png, png_const_charp msg) {
  auto* warnings = static_cast<std::string*>(png_get_error_ptr(png));
  *warnings += msg;
  *warnings += "; ";
}

// libpng's error handler must not return, so after recording the message it jumps back to the
// setjmp in ReadPng.
void OnError(png_structp png, png_const_charp msg) {
  OnWarning(png, msg);
  png_longjmp(png, 1);
}

}  // namespace

// Any message, even a mere warning, makes ReadPng throw. After a longjmp the setjmp branch is
// skipped, but the structs are still destroyed before the check. No transforms are set, so pixels
// come out in the file's own layout.
DecodedPng ReadPng(const std::vector<uint8_t>& bytes) {
  std::string problems;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &problems,
                                           OnError, OnWarning);
  png_infop info = png_create_info_struct(png);
  DecodedPng out;
  Source src{&bytes, 0};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &src, ReadData);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.color_type = png_get_color_type(png, info);
    png_colorp plte = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &plte, &count)) {
      png_bytep trans = nullptr;
      int trans_count = 0;
      // Without a tRNS chunk trans_count stays 0, and every entry comes out opaque (255).
      png_get_tRNS(png, info, &trans, &trans_count, nullptr);
      for (int i = 0; i < count; ++i)
        out.palette.push_back(
            {plte[i].red, plte[i].green, plte[i].blue,
             static_cast<uint8_t>(i < trans_count ? trans[i] : 255)});
    }
    const size_t rb = png_get_rowbytes(png, info);
    out.pixels.resize(rb * out.height);
    rows.resize(out.height);
    for (uint32_t y = 0; y < out.height; ++y)
      rows[y] = out.pixels.data() + y * rb;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!problems.empty()) throw std::runtime_error("libpng: " + problems);
  return out;
}

// Skips the 8-byte signature. Each chunk takes 12 + len bytes: length, type, data and a CRC that
// is not checked. For example, an empty IEND takes 12. A tail shorter than 12 bytes is ignored.
std::vector<Chunk> ListChunks(const std::vector<uint8_t>& bytes) {
  std::vector<Chunk> chunks;
  size_t pos = 8;
  while (pos + 12 <= bytes.size()) {
    const uint32_t len = (uint32_t{bytes[pos]} << 24) |
                         (uint32_t{bytes[pos + 1]} << 16) |
                         (uint32_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
    Chunk c;
    c.type.assign(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
    if (pos + 12 + len > bytes.size())
      throw std::runtime_error("chunk past the end");
    c.data.assign(bytes.begin() + pos + 8, bytes.begin() + pos + 8 + len);
    chunks.push_back(std::move(c));
    pos += 12 + len;
  }
  return chunks;
}

PngOptions OptionsWith(PngEffort effort, size_t whole_image_limit,
                       size_t stripe_bytes, int threads) {
  PngOptions o;
  o.effort = effort;
  o.whole_image_limit = whole_image_limit;
  o.stripe_bytes = stripe_bytes;
  o.threads = threads;
  return o;
}

// Tries up to 100 random names, each generated from one per-process seed. create_directory returns
// false when the name already exists, so a clash just moves on to the next attempt; other
// filesystem failures throw.
std::string MakeTempFolder() {
  // std::filesystem rather than mkdtemp, which Windows lacks.
  namespace fs = std::filesystem;
  static std::mt19937_64 random{std::random_device{}()};
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = base / ("png-test-" + std::to_string(random()));
    if (!fs::create_directory(dir)) continue;
    // UTF-8, as the encoder takes paths on every platform.
    const std::u8string text = dir.u8string();
    return std::string(text.begin(), text.end());
  }
  throw std::runtime_error("no temporary folder could be made");
}

}  // namespace tessaline::imaging::testing
