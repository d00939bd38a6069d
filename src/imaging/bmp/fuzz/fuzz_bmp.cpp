// libFuzzer target: header parsing and row decoding of arbitrary bytes. Every
// input must either decode within the limits or raise a BmpError.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/bmp/bmp_decoder.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaline::imaging;
  DecodeLimits limits;
  // Small limits keep the fuzzer's memory in bounds; the checks are the same.
  limits.max_pixels = uint64_t{1} << 16;
  limits.max_memory_bytes = uint64_t{1} << 20;
  std::span<const uint8_t> bytes(data, size);
  (void)LooksLikeBmp(bytes);
  try {
    const auto picture = DecodeBmp(bytes, limits);
    const ImageInfo& info = picture->info();
    if (IsIndexed(info.format) && info.palette.empty()) __builtin_trap();
    if (info.palette.size() > (size_t{1} << BitDepth(info.format)) &&
        IsIndexed(info.format)) {
      __builtin_trap();
    }
    std::vector<uint8_t> row(info.row_bytes());
    auto rows = picture->OpenRows();
    for (uint32_t y = 0; y < info.height; ++y) {
      rows->ReadRow(row);
      // Every index must name a palette entry.
      if (IsIndexed(info.format)) {
        const int bits = BitDepth(info.format);
        for (uint32_t x = 0; x < info.width; ++x) {
          const size_t bit = size_t{x} * bits;
          const unsigned index =
              (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
          if (index >= info.palette.size()) __builtin_trap();
        }
      }
    }
  } catch (const BmpError& e) {
    if (e.number() != tessaline::errnum::kInvalidPicture) __builtin_trap();
  } catch (const tessaline::Error&) {
    // Every failure about the bytes must say which kind it is.
    __builtin_trap();
  }
  return 0;
}
