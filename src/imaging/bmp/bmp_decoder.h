// Tessaline's own BMP decoder: every header variant, depth and compression of
// the Windows and OS/2 bitmap formats, exact colours, safe on hostile files.
// Qt-free, so the window, the headless converter and the fuzzer share it.
#ifndef TESSALINE_IMAGING_BMP_BMP_DECODER_H_
#define TESSALINE_IMAGING_BMP_BMP_DECODER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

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

// True when the first bytes carry a bitmap signature: "BM", or "BA" for an
// OS/2 bitmap array. For the loader to pick a decoder.
bool LooksLikeBmp(std::span<const uint8_t> first_bytes);

}  // namespace tessaline::imaging

#endif  // TESSALINE_IMAGING_BMP_BMP_DECODER_H_
