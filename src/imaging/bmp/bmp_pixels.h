// Phase 2 of decoding: a picture from the image configuration. PNG and
// JPEG payloads and run-length or Huffman data are decoded into memory;
// uncompressed rows are streamed from the source. Not for callers.
#ifndef TESSALINE_IMAGING_BMP_BMP_PIXELS_H_
#define TESSALINE_IMAGING_BMP_BMP_PIXELS_H_

#include <memory>

#include "imaging/bmp/bmp_byte_source.h"
#include "imaging/bmp/bmp_decoder.h"
#include "imaging/bmp/bmp_headers.h"
#include "imaging/image.h"

namespace tessaline::imaging::bmp_internal {

// The picture `config` describes, its pixels read from `source`.
std::unique_ptr<Picture> DecodePixels(std::shared_ptr<const ByteSource> source,
                                      ImageConfig config,
                                      const DecodeLimits& limits);

}  // namespace tessaline::imaging::bmp_internal

#endif  // TESSALINE_IMAGING_BMP_BMP_PIXELS_H_
