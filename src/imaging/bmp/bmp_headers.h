// Phase 1 of decoding, the image configuration: headers, palette and
// limits. Only a peek at the first bytes of the data (JPEG or RLE24?)
// reaches past the palette, so ReadBmpInfo can stop after this phase. Not
// for callers.
#ifndef TESSALINE_IMAGING_BMP_BMP_HEADERS_H_
#define TESSALINE_IMAGING_BMP_BMP_HEADERS_H_

#include <array>
#include <cstdint>

#include "imaging/bmp/bmp_byte_source.h"
#include "imaging/bmp/bmp_decoder.h"
#include "imaging/image.h"

namespace tessaline::imaging::bmp_internal {

enum class HeaderKind { kOs2v1, kOs2v2, kInfo, kV2, kV3, kV4, kV5 };

// The headers' fields, as the rest of decoding needs them.
struct Header {
  uint64_t base = 0;  // offset of the BITMAPFILEHEADER ("BM")
  uint32_t pixel_offset = 0;
  uint32_t size = 0;
  HeaderKind kind = HeaderKind::kInfo;
  uint32_t width = 0, height = 0;
  bool top_down = false;
  int bit_count = 0;
  uint32_t compression = 0;
  BmpCompression codec = BmpCompression::kNone;
  bool alpha_bitfields = false;
  uint32_t size_image = 0;
  int32_t x_ppm = 0, y_ppm = 0;
  uint32_t colors_used = 0;
  std::array<uint32_t, 4> masks{};  // R, G, B, A
  uint64_t after_header = 0;        // where the palette (or masks) start
};

// Everything the picture builders need, read without the pixel data.
struct ImageConfig {
  Header header;
  // Size, resolution, colour facts, description and the palette as stored;
  // the format is set by the builder.
  ImageInfo info;
  bool palette_based = false;  // pixels are indices into info.palette
  uint64_t pixel_start = 0;    // from the start of the file
  uint64_t available = 0;      // bytes from there to the end of the file
};

// PNG and JPEG payloads, decoded by their own libraries.
bool IsEmbedded(BmpCompression codec);
// Run-length and Huffman data, decoded whole into memory.
bool IsRunCoded(BmpCompression codec);

// Reads and checks the headers and the palette; throws BmpError for a bad
// file.
ImageConfig ReadImageConfig(const ByteSource& source,
                            const DecodeLimits& limits);
BmpInfo ToBmpInfo(ImageConfig config);

}  // namespace tessaline::imaging::bmp_internal

#endif  // TESSALINE_IMAGING_BMP_BMP_HEADERS_H_
