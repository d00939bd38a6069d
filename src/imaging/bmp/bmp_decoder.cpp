#include "imaging/bmp/bmp_decoder.h"

#include "platform/error.h"

namespace tessaline::imaging {

std::unique_ptr<Picture> LoadBmpFile(const std::string&, const DecodeLimits&) {
  throw Error(errnum::kInvalidPicture, "BMP decoder not built yet");
}

std::unique_ptr<Picture> DecodeBmp(std::span<const uint8_t>, const DecodeLimits&) {
  throw Error(errnum::kInvalidPicture, "BMP decoder not built yet");
}

bool LooksLikeBmp(std::span<const uint8_t> b) {
  if (b.size() < 2) return false;
  const char c0 = static_cast<char>(b[0]), c1 = static_cast<char>(b[1]);
  return (c0 == 'B' && (c1 == 'M' || c1 == 'A')) ||
         (c0 == 'C' && (c1 == 'I' || c1 == 'P')) ||
         (c0 == 'I' && c1 == 'C') || (c0 == 'P' && c1 == 'T');
}

}  // namespace tessaline::imaging
