// Pieces of the BMP decoder shared between its source files. Not for callers.
#ifndef TESSALINE_IMAGING_BMP_BMP_INTERNAL_H_
#define TESSALINE_IMAGING_BMP_BMP_INTERNAL_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/bmp/bmp_decoder.h"
#include "imaging/bmp/bmp_error.h"
#include "imaging/image.h"

namespace tessaline::imaging::bmp_internal {

// Throws BmpError(status, message): to users, Error 481 with `message`.
[[noreturn]] void Fail(BmpStatus status, const std::string& message);

// Pixels decoded from RLE8/RLE4/RLE24 or Huffman data, one entry per pixel,
// rows top-first. `written` is 0 where no code set the pixel (skipped by a
// delta or left by an early end): those are transparent.
struct DecodedPixels {
  std::vector<uint8_t> values;  // one index, or three bytes R,G,B for RLE24
  std::vector<uint8_t> written;
  bool any_unwritten = false;
};

enum class RleKind { kRle8, kRle4, kRle24 };

// Decodes a bottom-up RLE stream into width x height pixels. Pixels outside
// the image are dropped; data that ends before the end-of-bitmap marker and
// before the last row is a truncated file.
DecodedPixels DecodeRle(std::span<const uint8_t> data, RleKind kind,
                        uint32_t width, uint32_t height);

// Decodes ITU-T T.4 modified Huffman (1-D) rows, bottom-up, into one byte per
// pixel: 0 for white runs, 1 for black runs.
DecodedPixels DecodeHuffman1D(std::span<const uint8_t> data, uint32_t width,
                              uint32_t height);

// Decodes a PNG or JPEG payload into `info` (size, format, palette, profile)
// and top-first packed rows. Limits are checked before the pixels are
// allocated.
void DecodeEmbeddedPng(std::span<const uint8_t> data,
                       const DecodeLimits& limits, ImageInfo& info,
                       std::vector<uint8_t>& pixels);
void DecodeEmbeddedJpeg(std::span<const uint8_t> data,
                        const DecodeLimits& limits, ImageInfo& info,
                        std::vector<uint8_t>& pixels);

// Whether width x height is within the pixel limit and `bytes_needed` within
// the memory limit; CheckLimits throws "image too large" when not.
bool WithinLimits(uint64_t width, uint64_t height, uint64_t bytes_needed,
                  const DecodeLimits& limits);
void CheckLimits(uint64_t width, uint64_t height, uint64_t bytes_needed,
                 const DecodeLimits& limits);

}  // namespace tessaline::imaging::bmp_internal

#endif  // TESSALINE_IMAGING_BMP_BMP_INTERNAL_H_
