// Tessaline's own BMP decoder: every header variant, depth and compression of
// the Windows and OS/2 bitmap formats, exact colours, safe on hostile files.
// Qt-free, so the window, the headless converter and the fuzzer share it.
#ifndef TESSALINE_IMAGING_BMP_BMP_DECODER_H_
#define TESSALINE_IMAGING_BMP_BMP_DECODER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/bmp/bmp_error.h"
#include "imaging/image.h"

namespace tessaline::imaging {

struct DecodeLimits {
  // Width x height above this is refused before anything is allocated.
  uint64_t max_pixels = uint64_t{1} << 30;
  // Bytes a compressed (RLE, Huffman, PNG, JPEG) image may occupy once
  // decoded; uncompressed files are streamed and need only a few rows.
  uint64_t max_memory_bytes = uint64_t{1} << 32;
};

// How a bitmap stores its pixels.
enum class BmpCompression {
  kNone,
  kRle8,
  kRle4,
  kBitfields,  // BI_BITFIELDS and BI_ALPHABITFIELDS
  kHuffman1D,  // OS/2
  kRle24,      // OS/2
  kJpeg,
  kPng
};

// A bitmap's configuration as its headers and palette give it, read without
// its pixels: size and layout before (or instead of) decoding.
struct BmpInfo {
  // What the decoded picture reports too, except with a PNG or JPEG payload:
  // its own header gives the decoded size, so these are the bitmap header's.
  uint32_t width = 0;
  uint32_t height = 0;
  int bits_per_pixel = 0;  // as stored
  BmpCompression compression = BmpCompression::kNone;
  bool top_down = false;  // rows stored top first (negative height)
  // R, G, B, A masks of 16-, 24- and 32-bit pixels, the implied ones too;
  // A is 0 without an alpha mask.
  std::array<uint32_t, 4> masks{};
  // The colours indices name, as stored: at most 2^bits entries. The decoded
  // picture may add a black entry for indices beyond them and, for RLE, a
  // transparent one for skipped pixels.
  std::vector<PaletteEntry> palette;
  uint32_t x_pixels_per_metre = 0;
  uint32_t y_pixels_per_metre = 0;
  ColorSpace color_space = ColorSpace::kUnknown;
  std::vector<uint8_t> icc_profile;
  std::string source_description;  // as the decoded picture's
};

// Reads and validates the headers; rows are read from the file on demand.
// Throws BmpError (tessaline::Error 481, invalid picture, with a description
// and a status) for a bad file; tessaline::Error 53/70/76 when the file cannot
// be opened, 75 "not a regular file" for a pipe, device or socket (never
// waited on).
std::unique_ptr<Picture> LoadBmpFile(const std::string& utf8_path,
                                     const DecodeLimits& limits = {});

// Same from memory (fuzzer, tests). The picture keeps its own copy of the
// bytes it needs, so `bytes` may go away after the call.
std::unique_ptr<Picture> DecodeBmp(std::span<const uint8_t> bytes,
                                   const DecodeLimits& limits = {});

// The first phase of decoding alone: headers and palette read, the pixel
// limit checked, no pixels decoded (only three data bytes are peeked at, to
// tell RLE24 from JPEG). Throws as LoadBmpFile and DecodeBmp do for the same
// headers.
BmpInfo ReadBmpInfo(const std::string& utf8_path,
                    const DecodeLimits& limits = {});
BmpInfo ReadBmpInfo(std::span<const uint8_t> bytes,
                    const DecodeLimits& limits = {});

// True when the first bytes carry a bitmap signature: "BM", or "BA" for an
// OS/2 bitmap array. For the loader to pick a decoder.
bool LooksLikeBmp(std::span<const uint8_t> first_bytes);

}  // namespace tessaline::imaging

#endif  // TESSALINE_IMAGING_BMP_BMP_DECODER_H_
