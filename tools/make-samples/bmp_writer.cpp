/*
 * Writes the sample bitmaps byte by byte. Begin lays down the 14-byte file header and the first 40
 * bytes of the info header, with zeros where the sizes go. Each Write function then appends what
 * its variant needs past those 40 bytes (masks, V5 fields or palette) and the pixel rows in file
 * order. Finish patches the file size, the pixel offset and the image size once the length is
 * known. Begin must come first and Finish last, and pixel_offset has to be read from out.size()
 * just before the first row. Rows are packed by PackRow or RLE-encoded by Rle8Row and Rle4Row.
 */
#include "bmp_writer.h"

#include <cstddef>
#include <stdexcept>

namespace tessaline::samples {

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
// 72 per inch is 72 / 0.0254 ≈ 2834.6 per metre, rounded up.
constexpr int32_t kPixelsPerMeter = 2835;  // 72 dpi

// Low byte first; only the low 16 bits of v are kept.
void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Rewrites four bytes that are already present, little-endian; out must hold at least at+4 bytes,
// which Begin ensures for the offsets Finish uses.
void Patch32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// info_size is written as the header size, but Begin emits only 40 bytes of the header, so a
// larger value obliges the caller to append the rest before the pixels.
struct Header {
  uint32_t info_size = 40;
  int32_t width = 0;
  int32_t height = 0;  // negative: top-down
  uint16_t bits = 0;
  uint32_t compression = kBiRgb;
  uint32_t colours_used = 0;
};

// File header plus the first 40 bytes of the info header. The file size, the
// pixel offset and the image size are patched by Finish.
Bytes Begin(const Header& h) {
  Bytes out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, 0);  // file size
  Put32(out, 0);  // reserved
  Put32(out, 0);  // pixel offset
  Put32(out, h.info_size);
  Put32(out, static_cast<uint32_t>(h.width));
  Put32(out, static_cast<uint32_t>(h.height));
  Put16(out, 1);
  Put16(out, h.bits);
  Put32(out, h.compression);
  Put32(out, 0);  // image size
  Put32(out, kPixelsPerMeter);
  Put32(out, kPixelsPerMeter);
  Put32(out, h.colours_used);
  Put32(out, 0);  // all colours important
  return out;
}

// The file size goes at offset 2, the pixel offset at 10 and the image size at 34 (the 14-byte
// file header plus 20). This must run after the last pixel byte, because the image size is
// everything from pixel_offset to the end: a 2×2 24-bit file has two 8-byte rows, so 16.
void Finish(Bytes& out, size_t pixel_offset) {
  Patch32(out, 2, static_cast<uint32_t>(out.size()));
  Patch32(out, 10, static_cast<uint32_t>(pixel_offset));
  Patch32(out, 34, static_cast<uint32_t>(out.size() - pixel_offset));
}

// Four bytes per entry in B, G, R, zero order; alpha is dropped.
void PutPalette(Bytes& out, const std::vector<Rgba>& palette) {
  for (const Rgba& c : palette) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
}

// Appends zeros until the row's length is a multiple of 4, e.g. a 3-pixel 24-bit row of 9 bytes
// gets 3.
void PadRow(Bytes& out, size_t row_start) {
  while ((out.size() - row_start) % 4 != 0) out.push_back(0);
}

// Rows in file order: bottom row first unless top-down.
int RowAt(int i, int height, bool top_down) {
  // i counts rows in stored order; bottom-up, stored row 0 is picture row height-1.
  return top_down ? i : height - 1 - i;
}

// bits must be 1, 4 or 8. Lower depths pack pixels MSB first and fill the last byte with zeros,
// e.g. a 4-bit row 3,5,7 gives 0x35 0x70 and then two pad bytes.
void PackRow(Bytes& out, const uint8_t* row, int width, int bits) {
  const size_t start = out.size();
  if (bits == 8) {
    out.insert(out.end(), row, row + width);
  } else {
    const int per_byte = 8 / bits;
    for (int x = 0; x < width; x += per_byte) {
      uint8_t byte = 0;
      for (int i = 0; i < per_byte; ++i) {
        const uint8_t v = x + i < width ? row[x + i] : 0;
        byte |= static_cast<uint8_t>(v << (8 - bits * (i + 1)));
      }
      out.push_back(byte);
    }
  }
  PadRow(out, start);
}

// Encoded runs of one value, and absolute runs of at least three pixels,
// padded to a 16-bit boundary; a literal of one or two pixels is cheaper as
// runs of one.
void Rle8Row(Bytes& out, const uint8_t* row, int width) {
  std::vector<uint8_t> literal;
  auto flush = [&] {
    // An absolute run needs a count of at least 3, since 00 00, 00 01 and 00 02 are escape codes;
    // the pad byte keeps the next code on a 16-bit boundary.
    if (literal.size() >= 3) {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(literal.size()));
      out.insert(out.end(), literal.begin(), literal.end());
      if (literal.size() % 2) out.push_back(0);
    } else {
      for (uint8_t v : literal) {
        out.push_back(1);
        out.push_back(v);
      }
    }
    literal.clear();
  };
  int x = 0;
  while (x < width) {
    int run = 1;
    while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
    // A run of three or more becomes one count/value pair, and the pending literal is flushed
    // first so pixel order is kept. Shorter runs feed the literal one pixel at a time: for 5,5,7
    // the run of 5 is two, so all three collect into 00 03 05 05 07 00.
    if (run >= 3) {
      flush();
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(row[x]);
      x += run;
    } else {
      literal.push_back(row[x]);
      ++x;
      // The count is one byte, so a literal is flushed at 255.
      if (literal.size() == 255) flush();
    }
  }
  flush();
}

// Like RLE8, but an encoded run repeats a pair of nibbles, so a run of two
// alternating colours packs as well as a run of one.
void Rle4Row(Bytes& out, const uint8_t* row, int width) {
  std::vector<uint8_t> literal;
  auto flush = [&] {
    size_t i = 0;
    if (literal.size() >= 3) {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(literal.size()));
      Bytes packed;
      // Two indices per byte, high nibble first. A trailing odd index gets a zero low nibble, and
      // the byte count is padded to even to keep 16-bit alignment, e.g. 1,2,3 gives 00 03 12 30.
      for (; i < literal.size(); i += 2) {
        const uint8_t hi = literal[i];
        const uint8_t lo = i + 1 < literal.size() ? literal[i + 1] : 0;
        packed.push_back(static_cast<uint8_t>(hi << 4 | lo));
      }
      if (packed.size() % 2) packed.push_back(0);
      out.insert(out.end(), packed.begin(), packed.end());
    } else if (!literal.empty()) {
      const uint8_t hi = literal[0];
      const uint8_t lo = literal.size() > 1 ? literal[1] : 0;
      out.push_back(static_cast<uint8_t>(literal.size()));
      out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    literal.clear();
  };
  int x = 0;
  while (x < width) {
    int run = 1;
    // A run is a repeating pair: each pixel must equal row[x] at even distance and row[x+1] at odd
    // distance, so 1,2,1,2,1 gives 5.
    while (x + run < width && run < 255 && row[x + run] == row[x + (run % 2)])
      ++run;
    // Only runs of four or more are encoded; since run ≥ 4, row[x+1] lies inside the row.
    if (run >= 4) {
      flush();
      const uint8_t hi = row[x];
      const uint8_t lo = row[x + 1];
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(static_cast<uint8_t>(hi << 4 | lo));
      x += run;
    } else {
      literal.push_back(row[x]);
      ++x;
      if (literal.size() == 255) flush();
    }
  }
  flush();
}

}  // namespace

// palette.at throws std::out_of_range for an index past the palette; indices and pixels share the
// same top-first order.
Picture IndexedPicture::ToPicture() const {
  Picture p(width, height);
  for (size_t i = 0; i < indices.size(); ++i)
    p.pixels[i] = palette.at(indices[i]);
  return p;
}

Bytes WriteIndexedBmp(const IndexedPicture& picture, int bits,
                      Compression compression) {
  // Everything is checked before writing: the depth, that the palette fits it (at most 16 entries
  // for 4 bits), that each index names an entry, and that RLE is asked for only at 4 or 8 bits.
  if (bits != 1 && bits != 4 && bits != 8)
    throw std::invalid_argument("palette depth");
  if (picture.palette.empty() || picture.palette.size() > (1u << bits))
    throw std::invalid_argument("palette size");
  for (uint8_t v : picture.indices)
    if (v >= picture.palette.size())
      throw std::invalid_argument("index outside the palette");
  const bool rle = compression == Compression::kRle;
  if (rle && bits == 1) throw std::invalid_argument("no RLE for 1-bit");
  Header h;
  h.width = picture.width;
  h.height = picture.height;
  h.bits = static_cast<uint16_t>(bits);
  h.compression = rle ? (bits == 8 ? kBiRle8 : kBiRle4) : kBiRgb;
  // colours_used tells readers how many 4-byte entries follow the header, since the palette may be
  // shorter than 2^bits.
  h.colours_used = static_cast<uint32_t>(picture.palette.size());
  Bytes out = Begin(h);
  PutPalette(out, picture.palette);
  // Pixels start right after the palette at 54 + 4 × entries, e.g. 70 for four colours.
  const size_t pixel_offset = out.size();
  for (int i = 0; i < picture.height; ++i) {
    const uint8_t* row =
        &picture.indices[static_cast<size_t>(RowAt(i, picture.height, false)) *
                         picture.width];
    if (!rle) {
      PackRow(out, row, picture.width, bits);
      continue;
    }
    if (bits == 8)
      Rle8Row(out, row, picture.width);
    else
      Rle4Row(out, row, picture.width);
    // Every row ends with 00 00 except the last, whose 00 01 ends the bitmap.
    out.push_back(0);
    out.push_back(i + 1 < picture.height ? 0 : 1);  // end of line, or of bitmap
  }
  Finish(out, pixel_offset);
  return out;
}

Bytes Write24BitBmp(const Picture& picture, bool top_down) {
  Header h;
  h.width = picture.width;
  // A negative height marks top-down storage, and RowAt then keeps the picture's own row order.
  h.height = top_down ? -picture.height : picture.height;
  h.bits = 24;
  Bytes out = Begin(h);
  const size_t pixel_offset = out.size();
  for (int i = 0; i < picture.height; ++i) {
    const size_t start = out.size();
    const int y = RowAt(i, picture.height, top_down);
    for (int x = 0; x < picture.width; ++x) {
      const Rgba& c = picture.at(x, y);
      out.push_back(c.b);
      out.push_back(c.g);
      out.push_back(c.r);
    }
    PadRow(out, start);
  }
  Finish(out, pixel_offset);
  return out;
}

// For example red 0x80: 0x80 >> 3 = 16, and 16 << 3 | 16 >> 2 = 132; 255 stays 255.
Rgba Quantize565(Rgba c) {
  const int r = c.r >> 3, g = c.g >> 2, b = c.b >> 3;
  return Rgba{static_cast<uint8_t>(r << 3 | r >> 2),
              static_cast<uint8_t>(g << 2 | g >> 4),
              static_cast<uint8_t>(b << 3 | b >> 2), 255};
}

Bytes Write565Bmp(const Picture& picture) {
  Header h;
  h.width = picture.width;
  h.height = picture.height;
  h.bits = 16;
  h.compression = kBiBitfields;
  Bytes out = Begin(h);
  // With BI_BITFIELDS and a 40-byte header, the three masks follow the header, so the pixels start
  // at 14 + 40 + 12 = 66.
  Put32(out, 0xF800);
  Put32(out, 0x07E0);
  Put32(out, 0x001F);
  const size_t pixel_offset = out.size();
  for (int i = 0; i < picture.height; ++i) {
    const size_t start = out.size();
    const int y = RowAt(i, picture.height, false);
    for (int x = 0; x < picture.width; ++x) {
      const Rgba& c = picture.at(x, y);
      // The top 5 bits of red, 6 of green and 5 of blue form the word that Put16 stores; rows of
      // odd width get 2 pad bytes.
      Put16(out, static_cast<uint32_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 |
                                       (c.b >> 3)));
    }
    PadRow(out, start);
  }
  Finish(out, pixel_offset);
  return out;
}

Bytes Write32BitV5Bmp(const Picture& picture) {
  Header h;
  h.info_size = 124;
  h.width = picture.width;
  h.height = picture.height;
  h.bits = 32;
  h.compression = kBiBitfields;
  Bytes out = Begin(h);
  Put32(out, 0x00FF0000);  // red mask
  Put32(out, 0x0000FF00);  // green
  Put32(out, 0x000000FF);  // blue
  Put32(out, 0xFF000000);  // alpha
  Put32(out, 0x73524742);  // LCS_sRGB
  // Nine endpoint words and three gamma words. With them the header totals 40 + 16 + 4 + 48 + 16 =
  // 124 bytes, matching info_size, so the pixels start at 138.
  for (int i = 0; i < 9 + 3; ++i)
    Put32(out, 0);  // endpoints, gamma: unused for sRGB
  Put32(out, 4);    // LCS_GM_IMAGES
  Put32(out, 0);    // no profile
  Put32(out, 0);
  Put32(out, 0);  // reserved
  const size_t pixel_offset = out.size();
  // Four bytes per pixel keep every row 4-byte aligned, so no padding is written.
  for (int i = 0; i < picture.height; ++i) {
    const int y = RowAt(i, picture.height, false);
    for (int x = 0; x < picture.width; ++x) {
      const Rgba& c = picture.at(x, y);
      out.push_back(c.b);
      out.push_back(c.g);
      out.push_back(c.r);
      out.push_back(c.a);
    }
  }
  Finish(out, pixel_offset);
  return out;
}

}  // namespace tessaline::samples
