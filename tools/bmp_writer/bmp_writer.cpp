/*
 * Builds BMP files byte by byte for tests, malformed ones included. WriteBmpHead lays out the
 * 14-byte file header, optionally behind a 14-byte "BA" header, then either the 12-byte header
 * Os2v1Header writes or a longer info header, then masks after a 40-byte header, the palette and a
 * gap. WriteBmp appends the pixels, the ICC profile and the trailer. PackRows and EncodeRle
 * produce pixel bytes, and Bmp's With methods return edited copies with a field overwritten at its
 * fixed offset. Every multi-byte value is written low byte first.
 */
#include "bmp_writer/bmp_writer.h"

#include <algorithm>
#include <stdexcept>

namespace tessaline::bmp_writer {

namespace {

void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = x & 0xFF;
  v[at + 1] = (x >> 8) & 0xFF;
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

// The bitmap header, written into a full-size scratch header of which the
// caller keeps the first `header_size` bytes: shortened OS/2 2.x headers
// simply stop early.
std::vector<uint8_t> InfoHeader(const BmpLayout& s, uint32_t profile_offset) {
  // 124 bytes holds the longest header; fields not set below stay zero.
  std::vector<uint8_t> h(124, 0);
  Put32(h, 0, s.header_size);
  Put32(h, 4, static_cast<uint32_t>(s.width));
  Put32(h, 8, static_cast<uint32_t>(s.height));
  Put16(h, 12, s.planes);
  Put16(h, 14, s.bits);
  Put32(h, 16, s.compression);
  Put32(h, 20, s.size_image);
  Put32(h, 24, static_cast<uint32_t>(s.x_ppm));
  Put32(h, 28, static_cast<uint32_t>(s.y_ppm));
  Put32(h, 32, s.colors_used);
  // Up to four masks go at header bytes 40 to 55, which are file offsets 54 to 69 where PlaceOf
  // puts the red, green, blue and alpha masks; a 64-byte header gets none.
  if (s.header_size >= 52 && s.header_size != 64) {
    for (size_t i = 0; i < s.masks.size() && i < 4; ++i)
      Put32(h, 40 + 4 * i, s.masks[i]);
  }
  if (s.header_size >= 108) Put32(h, 56, s.cs_type);
  if (s.header_size == 124) {
    Put32(h, 108, s.intent);
    // The offset counts from the start of this header; a profile_offset set in the layout is
    // written instead of the computed one.
    Put32(h, 112, s.profile_offset.value_or(profile_offset));
    Put32(h, 116, static_cast<uint32_t>(s.icc_profile.size()));
  }
  return h;
}

void Os2v1Header(const BmpLayout& s, std::vector<uint8_t>& v, size_t at) {
  Put32(v, at, s.header_size);
  // Width and height are 16-bit here, so larger values keep only their low 16 bits.
  Put16(v, at + 4, static_cast<uint32_t>(s.width));
  Put16(v, at + 6, static_cast<uint32_t>(s.height));
  Put16(v, at + 8, s.planes);
  Put16(v, at + 10, s.bits);
}

}  // namespace

std::vector<uint8_t> WriteBmpHead(const BmpLayout& s, uint64_t pixel_bytes) {
  const size_t base = s.bitmap_array ? 14 : 0;
  const bool os2v1 = s.header_size == 12;
  const bool masks_after = s.header_size == 40 && !s.masks.empty();
  const size_t header_at = base + 14;
  const size_t masks_at = header_at + s.header_size;
  const size_t palette_at = masks_at + (masks_after ? 4 * s.masks.size() : 0);
  const size_t entry = os2v1 ? 3 : 4;
  // Example: no "BA" header, a 40-byte header, no masks and 16 palette entries put the header at
  // 14, the palette at 54 and the pixels at 54 + 16 * 4 = 118, plus the gap.
  const size_t pixels_at = palette_at + entry * s.palette.size() + s.gap;
  const uint64_t profile_at = pixels_at + pixel_bytes;
  const uint64_t end = profile_at + s.icc_profile.size();

  // Only the head is built, zero-filled, so gap bytes and any header bytes past 124 stay zero.
  std::vector<uint8_t> v(pixels_at, 0);
  if (s.bitmap_array) {
    v[0] = 'B';
    v[1] = 'A';
    Put32(v, 2, 40);
  }
  v[base] = s.signature[0];
  v[base + 1] = s.signature[1];
  // The stated size counts the profile but not the trailer, so a trailer makes the file longer
  // than it says.
  Put32(v, base + 2, static_cast<uint32_t>(end));
  Put32(v, base + 10,
        s.pixel_offset.value_or(static_cast<uint32_t>(pixels_at)));
  if (os2v1) {
    Os2v1Header(s, v, header_at);
  } else {
    const std::vector<uint8_t> h =
        InfoHeader(s, static_cast<uint32_t>(profile_at - header_at));
    std::copy(h.begin(), h.begin() + std::min<size_t>(s.header_size, 124),
              v.begin() + header_at);
  }
  if (masks_after) {
    for (size_t i = 0; i < s.masks.size(); ++i)
      Put32(v, masks_at + 4 * i, s.masks[i]);
  }
  // Entries are stored blue, green, red; a 4-byte entry's fourth byte stays zero.
  for (size_t i = 0; i < s.palette.size(); ++i) {
    v[palette_at + i * entry] = s.palette[i].b;
    v[palette_at + i * entry + 1] = s.palette[i].g;
    v[palette_at + i * entry + 2] = s.palette[i].r;
  }
  return v;
}

std::vector<uint8_t> WriteBmp(const BmpLayout& s) {
  std::vector<uint8_t> v = WriteBmpHead(s, s.pixels.size());
  v.insert(v.end(), s.pixels.begin(), s.pixels.end());
  v.insert(v.end(), s.icc_profile.begin(), s.icc_profile.end());
  v.insert(v.end(), s.trailer.begin(), s.trailer.end());
  return v;
}

std::vector<uint8_t> PackRows(const std::vector<std::vector<uint64_t>>& rows,
                              int bits, bool top_down) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    // rows run from top to bottom; unless top_down, the last one is written first, bottom-up.
    const auto& row = rows[top_down ? i : rows.size() - 1 - i];
    // Each row is rounded up to whole 32-bit words: 5 pixels of 4 bits are 20 bits, so 4 bytes; 5
    // pixels of 24 bits are 120 bits, so 16 bytes.
    const size_t stride = (row.size() * bits + 31) / 32 * 4;
    std::vector<uint8_t> r(stride, 0);
    for (size_t x = 0; x < row.size(); ++x) {
      if (bits < 8) {
        const size_t bit = x * bits;
        // The first pixel takes the high bits: at 4 bits, x = 1 starts at bit 4 and shifts by 8 -
        // 4 - 4 = 0 into the low nibble of byte 0.
        r[bit / 8] |= static_cast<uint8_t>(row[x] << (8 - bits - bit % 8));
      } else {
        for (int b = 0; b < bits / 8; ++b)
          r[x * bits / 8 + b] = (row[x] >> (8 * b)) & 0xFF;
      }
    }
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// ---------------------------------------------------------------------------
// Run-length encoding.

namespace {

// Encoded runs of one value, and absolute runs of at least three pixels,
// padded to a 16-bit boundary; a literal of one or two pixels is cheaper as
// runs of one.
void Rle8Row(std::vector<uint8_t>& out, const uint8_t* row, int width) {
  std::vector<uint8_t> literal;
  auto flush = [&] {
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
    // Example: 5 5 5 7 8 gives the encoded run 3,5, then 7 and 8, too few for absolute mode, as
    // 1,7 and 1,8.
    if (run >= 3) {
      flush();
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(row[x]);
      x += run;
    } else {
      literal.push_back(row[x]);
      ++x;
      if (literal.size() == 255) flush();
    }
  }
  flush();
}

void Rle4Literal(std::vector<uint8_t>& out,
                 const std::vector<uint8_t>& literal) {
  if (literal.size() >= 3) {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(literal.size()));
    std::vector<uint8_t> packed;
    for (size_t i = 0; i < literal.size(); i += 2) {
      const uint8_t hi = literal[i];
      const uint8_t lo = i + 1 < literal.size() ? literal[i + 1] : 0;
      packed.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    // Packed nibbles are padded to an even byte count: five nibbles fill three bytes and gain a
    // fourth.
    if (packed.size() % 2) packed.push_back(0);
    out.insert(out.end(), packed.begin(), packed.end());
  } else if (!literal.empty()) {
    const uint8_t hi = literal[0];
    const uint8_t lo = literal.size() > 1 ? literal[1] : 0;
    out.push_back(static_cast<uint8_t>(literal.size()));
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
}

// Like RLE8, but an encoded run repeats a pair of nibbles, so a run of two
// alternating colours packs as well as a run of one.
void Rle4Row(std::vector<uint8_t>& out, const uint8_t* row, int width) {
  std::vector<uint8_t> literal;
  int x = 0;
  while (x < width) {
    int run = 1;
    // Comparing with row[x + run % 2] checks even offsets against row[x] and odd ones against
    // row[x + 1], so 1 2 1 2 1 is a run of 5, written as 5, 0x12.
    while (x + run < width && run < 255 && row[x + run] == row[x + (run % 2)])
      ++run;
    // Only runs of four or more are encoded, which also ensures row[x + 1] exists.
    if (run >= 4) {
      Rle4Literal(out, literal);
      literal.clear();
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(static_cast<uint8_t>(row[x] << 4 | row[x + 1]));
      x += run;
    } else {
      literal.push_back(row[x]);
      ++x;
      if (literal.size() == 255) {
        Rle4Literal(out, literal);
        literal.clear();
      }
    }
  }
  Rle4Literal(out, literal);
}

}  // namespace

std::vector<uint8_t> EncodeRle(const std::vector<uint8_t>& indices, int width,
                               int bits) {
  if (bits != 4 && bits != 8) throw std::invalid_argument("RLE depth");
  // Integer division drops a partial last row, and a width of 0 or less gives no rows and an empty
  // result.
  const int height = width > 0 ? static_cast<int>(indices.size() / width) : 0;
  std::vector<uint8_t> out;
  for (int i = 0; i < height; ++i) {
    const uint8_t* row = &indices[static_cast<size_t>(height - 1 - i) * width];
    if (bits == 8)
      Rle8Row(out, row, width);
    else
      Rle4Row(out, row, width);
    out.push_back(0);
    out.push_back(i + 1 < height ? 0 : 1);  // end of line, or of bitmap
  }
  return out;
}

// ---------------------------------------------------------------------------
// Hostile variants.

namespace {

struct FieldPlace {
  size_t offset;
  size_t width;
};

// Offsets assume no "BA" header: the info header starts at 14, so width is at 14 + 4 = 18 and the
// profile offset at 14 + 112 = 126.
FieldPlace PlaceOf(Field field) {
  switch (field) {
    case Field::kFileSize:
      return {2, 4};
    case Field::kPixelOffset:
      return {10, 4};
    case Field::kHeaderSize:
      return {14, 4};
    case Field::kWidth:
      return {18, 4};
    case Field::kHeight:
      return {22, 4};
    case Field::kPlanes:
      return {26, 2};
    case Field::kBitCount:
      return {28, 2};
    case Field::kCompression:
      return {30, 4};
    case Field::kImageSize:
      return {34, 4};
    case Field::kColorsUsed:
      return {46, 4};
    case Field::kRedMask:
      return {54, 4};
    case Field::kGreenMask:
      return {58, 4};
    case Field::kBlueMask:
      return {62, 4};
    case Field::kAlphaMask:
      return {66, 4};
    case Field::kColorSpace:
      return {70, 4};
    case Field::kProfileOffset:
      return {126, 4};
    case Field::kProfileSize:
      return {130, 4};
  }
  // Reached only for a value outside the listed fields.
  throw std::invalid_argument("field");
}

}  // namespace

Bmp Bmp::With(size_t offset, const std::vector<uint8_t>& bytes) const {
  // Each edit works on a copy, leaving this Bmp unchanged, and refuses to write past the end
  // rather than grow the file.
  if (offset + bytes.size() > bytes_.size())
    throw std::out_of_range("edit past the end of the file");
  std::vector<uint8_t> out = bytes_;
  std::copy(bytes.begin(), bytes.end(), out.begin() + offset);
  return Bmp(std::move(out));
}

Bmp Bmp::With(Field field, int64_t value) const {
  const FieldPlace place = PlaceOf(field);
  std::vector<uint8_t> little(place.width);
  for (size_t i = 0; i < place.width; ++i)
    little[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  return With(place.offset, little);
}

Bmp Bmp::WithMasks(uint32_t red, uint32_t green, uint32_t blue) const {
  return With(Field::kRedMask, red)
      .With(Field::kGreenMask, green)
      .With(Field::kBlueMask, blue);
}

Bmp Bmp::WithPixelData(const std::vector<uint8_t>& bytes) const {
  if (bytes_.size() < 14) throw std::out_of_range("no file header");
  const size_t base = bytes_[0] == 'B' && bytes_[1] == 'A' ? 14 : 0;
  size_t offset = 0;
  // The pixel offset is read from the file itself, after any leading "BA" header, so an edited
  // offset moves where the data lands.
  for (int i = 3; i >= 0; --i) offset = offset << 8 | bytes_[base + 10 + i];
  return With(offset, bytes);
}

Bmp Bmp::TruncatedTo(size_t size) const {
  if (size > bytes_.size()) throw std::out_of_range("longer than the file");
  return Bmp(std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + size));
}

Bmp Bmp::ShortenedBy(size_t count) const {
  if (count > bytes_.size()) throw std::out_of_range("longer than the file");
  // Drops the last count bytes by keeping the rest through TruncatedTo.
  return TruncatedTo(bytes_.size() - count);
}

}  // namespace tessaline::bmp_writer
