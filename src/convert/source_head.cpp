#include "convert/source_head.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "imaging/bmp/bmp_decoder.h"
#include "platform/error.h"

namespace tessaline {

std::string ReadSourceHead(const std::string& native_path) {
  const int fd = ::open(native_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(ErrnoToErrorNumber(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Error(errnum::kInvalidPicture, "is a folder, not a picture");
  }
  char head[16];
  const ssize_t n = ::read(fd, head, sizeof head);
  const int err = errno;
  ::close(fd);
  if (n < 0)
    throw Error(errnum::kInvalidPicture,
                std::string("could not be read: ") + std::strerror(err));
  return std::string(head, static_cast<size_t>(n));
}

bool HeadLooksLikeBmp(const std::string& head) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
  return imaging::LooksLikeBmp(std::span<const uint8_t>(bytes, head.size()));
}

}  // namespace tessaline
