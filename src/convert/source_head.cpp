#include "convert/source_head.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "imaging/bmp/bmp_decoder.h"
#include "imaging/source_file.h"
#include "platform/error.h"

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tessaline {

std::string ReadSourceHead(const std::string& native_path) {
  const imaging::SourceFile file = imaging::OpenSourceFile(
      native_path,
      Error(errnum::kInvalidPicture, "is a folder, not a picture"));
  char head[16];
#ifdef _WIN32
  DWORD n = 0;
  if (!ReadFile(file.handle(), head, sizeof head, &n, nullptr))
    throw Error(errnum::kInvalidPicture, "could not be read");
#else
  const ssize_t n = ::read(file.handle(), head, sizeof head);
  const int err = errno;
  if (n < 0)
    throw Error(errnum::kInvalidPicture,
                std::string("could not be read: ") + std::strerror(err));
#endif
  return std::string(head, static_cast<size_t>(n));
}

bool HeadLooksLikeBmp(const std::string& head) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
  return imaging::LooksLikeBmp(std::span<const uint8_t>(bytes, head.size()));
}

}  // namespace tessaline
