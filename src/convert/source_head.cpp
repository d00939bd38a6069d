#include "convert/source_head.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "imaging/bmp/bmp_decoder.h"
#include "imaging/source_file.h"
#include "platform/error.h"

namespace tessaline {

std::string ReadSourceHead(const std::string& native_path) {
  const imaging::SourceFile file = imaging::OpenSourceFile(
      native_path,
      Error(errnum::kInvalidPicture, "is a folder, not a picture"));
  uint8_t head[16];
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(sizeof head, file.size()));
  const size_t n = file.ReadAt(0, head, want);
  // Fewer bytes than the file had when opened: a read error, or the file
  // was cut short meanwhile.
  if (n < want)
    throw Error(errnum::kInvalidPicture, "could not be read: read error");
  return std::string(reinterpret_cast<const char*>(head), n);
}

bool HeadLooksLikeBmp(const std::string& head) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
  return imaging::LooksLikeBmp(std::span<const uint8_t>(bytes, head.size()));
}

}  // namespace tessaline
