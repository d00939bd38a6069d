/*
 * Builds bitmap file bytes from a BmpLayout for decoder tests. WriteBmp first works out every
 * section's offset: the optional "BA" wrapper, file header, info header, trailing masks, palette,
 * gap, pixels and ICC profile, in that order. It then fills a zeroed buffer of exactly that size
 * and appends the trailer. Position fields default to the computed places unless the layout
 * overrides them. PackRows makes the pixel bytes separately, padding each row to four bytes.
 */
#include "bmp_writer.h"

namespace tessaline::testing {

namespace {

// Little-endian stores into bytes that must already exist; nothing grows the vector.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = x & 0xFF;
  v[at + 1] = (x >> 8) & 0xFF;
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

}  // namespace

std::vector<uint8_t> WriteBmp(const BmpLayout& s) {
  // The wrapper takes 14 bytes ahead of the file header, shifting every later offset by 14.
  const size_t base = s.bitmap_array ? 14 : 0;
  const bool os2v1 = s.header_size == 12;
  const bool masks_after = s.header_size == 40 && !s.masks.empty();
  const size_t header_at = base + 14;
  const size_t masks_at = header_at + s.header_size;
  const size_t palette_at = masks_at + (masks_after ? 4 * s.masks.size() : 0);
  const size_t entry = os2v1 ? 3 : 4;
  // With no wrapper, a 40-byte header and two palette entries, header_at is 14, palette_at 54 and
  // pixels_at 62.
  const size_t pixels_at = palette_at + entry * s.palette.size() + s.gap;
  const size_t profile_at = pixels_at + s.pixels.size();
  const size_t end = profile_at + s.icc_profile.size();

  std::vector<uint8_t> v(end, 0);
  if (s.bitmap_array) {
    v[0] = 'B';
    v[1] = 'A';
    Put32(v, 2, 40);
  }
  v[base] = s.signature[0];
  v[base + 1] = s.signature[1];
  // The size field counts bytes through the profile, not the trailer appended later.
  Put32(v, base + 2, static_cast<uint32_t>(end));
  Put32(v, base + 10,
        s.pixel_offset.value_or(static_cast<uint32_t>(pixels_at)));
  Put32(v, header_at, s.header_size);
  if (os2v1) {
    Put16(v, header_at + 4, static_cast<uint32_t>(s.width));
    Put16(v, header_at + 6, static_cast<uint32_t>(s.height));
    Put16(v, header_at + 8, s.planes);
    Put16(v, header_at + 10, s.bits);
  } else {
    // Shortened OS/2 2.x headers simply stop early; write into a full-size
    // scratch header and copy what fits.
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
    // Masks go inside the header at offset 40 for sizes 52 and up except 64, at most four of them.
    if (s.header_size >= 52 && s.header_size != 64) {
      for (size_t i = 0; i < s.masks.size() && i < 4; ++i)
        Put32(h, 40 + 4 * i, s.masks[i]);
    }
    if (s.header_size >= 108) Put32(h, 56, s.cs_type);
    if (s.header_size == 124) {
      // The default profile offset is measured from the header's start, not the file's.
      Put32(h, 112,
            s.profile_offset.value_or(
                static_cast<uint32_t>(profile_at - header_at)));
      Put32(h, 116, static_cast<uint32_t>(s.icc_profile.size()));
    }
    // A 16-byte header keeps only size, width, height, planes and bits.
    std::copy(h.begin(), h.begin() + std::min<size_t>(s.header_size, 124),
              v.begin() + header_at);
  }
  if (masks_after) {
    for (size_t i = 0; i < s.masks.size(); ++i)
      Put32(v, masks_at + 4 * i, s.masks[i]);
  }
  for (size_t i = 0; i < s.palette.size(); ++i) {
    v[palette_at + i * entry] = s.palette[i].b;
    v[palette_at + i * entry + 1] = s.palette[i].g;
    v[palette_at + i * entry + 2] = s.palette[i].r;
  }
  std::copy(s.pixels.begin(), s.pixels.end(), v.begin() + pixels_at);
  std::copy(s.icc_profile.begin(), s.icc_profile.end(), v.begin() + profile_at);
  v.insert(v.end(), s.trailer.begin(), s.trailer.end());
  return v;
}

std::vector<uint8_t> PackRows(const std::vector<std::vector<uint64_t>>& rows,
                              int bits, bool top_down) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[top_down ? i : rows.size() - 1 - i];
    // Row bits round up to 32: three 4-bit pixels take 4 bytes, three 24-bit ones 12.
    const size_t stride = (row.size() * bits + 31) / 32 * 4;
    std::vector<uint8_t> r(stride, 0);
    for (size_t x = 0; x < row.size(); ++x) {
      if (bits < 8) {
        const size_t bit = x * bits;
        // Pixels fill from the high bits: with 4 bits, x=1 shifts by 0 into the low nibble of byte
        // 0.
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

}  // namespace tessaline::testing
