// The bench's size reference: a PNG re-encoded the plain way, with each row's
// filter chosen by the classic rule (the least sum of the filtered bytes
// taken as signed; no filter for palette pictures and depths below 8, as
// common encoders do) and the rows compressed by libdeflate at
// level 6. It reads a PNG (the bench hands it tessaline-convert's) so that
// every chunk but the image data stays as it was: only the coding of the
// pixels is compared.
//
//   reference_png IN.png OUT.png
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/png/png_filter.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

void PutBig32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(v >> shift);
}

void PutChunk(Bytes& out, const char* type, const uint8_t* data, size_t n) {
  PutBig32(out, static_cast<uint32_t>(n));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + n);
  PutBig32(out, libdeflate_crc32(0, out.data() + at, n + 4));
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "reference_png: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: reference_png IN.png OUT.png");
  std::ifstream in(argv[1], std::ios::binary);
  const Bytes png((std::istreambuf_iterator<char>(in)), {});
  if (png.size() < 8 + 25) Fail("not a PNG");

  // The chunks: image data gathered, the others kept in order around it.
  Bytes head(png.begin(), png.begin() + 8), tail, idat;
  bool seen_idat = false;
  uint32_t width = 0, height = 0;
  int depth = 0, colour = 0;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t n = Big32(&png[at]);
    if (at + 12 + n > png.size()) Fail("truncated chunk");
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    const uint8_t* data = &png[at + 8];
    if (type == "IHDR") {
      width = Big32(data);
      height = Big32(data + 4);
      depth = data[8];
      colour = data[9];
      if (data[12] != 0) Fail("interlaced pictures are not handled");
    }
    if (type == "IDAT") {
      idat.insert(idat.end(), data, data + n);
      seen_idat = true;
    } else {
      Bytes& to = seen_idat ? tail : head;
      to.insert(to.end(), png.begin() + at, png.begin() + at + 12 + n);
    }
    at += 12 + n;
  }
  const int channels = colour == 0   ? 1
                       : colour == 2 ? 3
                       : colour == 3 ? 1
                       : colour == 4 ? 2
                                     : 4;
  const size_t bits = size_t{width} * channels * depth;
  const size_t row = (bits + 7) / 8;
  const int bpp = std::max<int>(1, channels * depth / 8);
  const size_t stride = row + 1;
  Bytes filtered(stride * height);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t got = 0;
  if (libdeflate_zlib_decompress(d, idat.data(), idat.size(), filtered.data(),
                                 filtered.size(), &got) != LIBDEFLATE_SUCCESS ||
      got != filtered.size())
    Fail("image data do not inflate to the picture's size");
  libdeflate_free_decompressor(d);

  // Unfiltered rows, then each row filtered again by the classic rule.
  Bytes raw(row * height), out(stride * height);
  const bool filter = colour != 3 && depth >= 8;
  tessaline::imaging::png::RowFilter classic(
      row, bpp,
      filter ? tessaline::imaging::png::FilterMode::kClassic
             : tessaline::imaging::png::FilterMode::kNone);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* f = &filtered[y * stride];
    uint8_t* r = &raw[y * row];
    const uint8_t* up = y > 0 ? &raw[(y - 1) * row] : nullptr;
    for (size_t x = 0; x < row; ++x) {
      const int a = x >= size_t(bpp) ? r[x - bpp] : 0;
      const int b = up ? up[x] : 0;
      const int c = up && x >= size_t(bpp) ? up[x - bpp] : 0;
      r[x] = static_cast<uint8_t>(
          f[1 + x] + tessaline::imaging::png::Predict(f[0], a, b, c));
    }
    classic.Filter(r, up, &out[y * stride]);
  }

  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes z(libdeflate_zlib_compress_bound(c, out.size()));
  z.resize(
      libdeflate_zlib_compress(c, out.data(), out.size(), z.data(), z.size()));
  libdeflate_free_compressor(c);
  if (z.empty()) Fail("compression failed");
  Bytes result = head;
  PutChunk(result, "IDAT", z.data(), z.size());
  result.insert(result.end(), tail.begin(), tail.end());
  std::ofstream(argv[2], std::ios::binary)
      .write(reinterpret_cast<const char*>(result.data()),
             static_cast<std::streamsize>(result.size()));
  return 0;
}
