// The BMP decoder's entry points. Decoding runs in two phases: the headers
// and palette (bmp_headers), then the pixels (bmp_pixels), which streams the
// rows of uncompressed files (bmp_row_conversion) and decodes compressed
// ones in memory.
#include "imaging/bmp/bmp_decoder.h"

#include <memory>
#include <string>

#include "imaging/bmp/bmp_byte_source.h"
#include "imaging/bmp/bmp_headers.h"
#include "imaging/bmp/bmp_internal.h"
#include "imaging/bmp/bmp_pixels.h"

namespace tessaline::imaging {

namespace bmp_internal {

void Fail(BmpStatus status, const std::string& message) {
  throw BmpError(status, message);
}

bool WithinLimits(uint64_t width, uint64_t height, uint64_t bytes_needed,
                  const DecodeLimits& limits) {
  // Both bounds must hold; with the default limits, 40000 × 30000 = 1,200,000,000 pixels exceeds
  // 2^30 = 1,073,741,824 and is refused whatever the memory figure.
  return width * height <= limits.max_pixels &&
         bytes_needed <= limits.max_memory_bytes;
}

void CheckLimits(uint64_t width, uint64_t height, uint64_t bytes_needed,
                 const DecodeLimits& limits) {
  // Called before any pixel buffer is sized, so an oversized header fails as kTooLarge instead of
  // as an allocation failure.
  if (!WithinLimits(width, height, bytes_needed, limits)) {
    Fail(BmpStatus::kTooLarge, "image too large: " + std::to_string(width) +
                                   " \u00d7 " + std::to_string(height) +
                                   " pixels");
  }
}

}  // namespace bmp_internal

const char* BmpStatusName(BmpStatus status) {
  switch (status) {
    case BmpStatus::kNotBmp:
      return "kNotBmp";
    case BmpStatus::kBadHeader:
      return "kBadHeader";
    case BmpStatus::kUnsupported:
      return "kUnsupported";
    case BmpStatus::kTruncated:
      return "kTruncated";
    case BmpStatus::kTooLarge:
      return "kTooLarge";
    case BmpStatus::kBadCompressedData:
      return "kBadCompressedData";
  }
  // Reached only for a value outside the listed enumerators, such as an integer cast to BmpStatus.
  return "?";
}

namespace {

using bmp_internal::ByteSource;
using bmp_internal::FileSource;
using bmp_internal::MemorySource;
using bmp_internal::ReadImageConfig;
using bmp_internal::ToBmpInfo;

std::unique_ptr<Picture> Decode(std::shared_ptr<const ByteSource> source,
                                const DecodeLimits& limits) {
  // The headers are read and checked first; DecodePixels then takes shared ownership of the
  // source, so rows can still be read from it after this returns.
  bmp_internal::ImageConfig config = ReadImageConfig(*source, limits);
  return bmp_internal::DecodePixels(std::move(source), std::move(config),
                                    limits);
}

}  // namespace

std::unique_ptr<Picture> LoadBmpFile(const std::string& utf8_path,
                                     const DecodeLimits& limits) {
  // The file stays open inside the shared source for as long as the picture reads rows from it.
  return Decode(std::make_shared<FileSource>(utf8_path), limits);
}

std::unique_ptr<Picture> DecodeBmp(std::span<const uint8_t> bytes,
                                   const DecodeLimits& limits) {
  // Copied because the returned picture may read the bytes after the caller's buffer is gone.
  return Decode(std::make_shared<MemorySource>(bytes, /*copy=*/true), limits);
}

BmpInfo ReadBmpInfo(const std::string& utf8_path, const DecodeLimits& limits) {
  const FileSource source(utf8_path);
  return ToBmpInfo(ReadImageConfig(source, limits));
}

BmpInfo ReadBmpInfo(std::span<const uint8_t> bytes,
                    const DecodeLimits& limits) {
  // No copy: only the headers are read, and the source lives just for this call.
  const MemorySource source(bytes, /*copy=*/false);
  return ToBmpInfo(ReadImageConfig(source, limits));
}

bool LooksLikeBmp(std::span<const uint8_t> b) {
  // Needs at least two bytes; any shorter span is not a bitmap.
  return b.size() >= 2 && b[0] == 'B' && (b[1] == 'M' || b[1] == 'A');
}

}  // namespace tessaline::imaging
