#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "imaging/source_file.h"

namespace tessaline::imaging {

namespace {

[[noreturn]] void ThrowNotRegular() {
  throw Error(errnum::kPathFileAccess, kNotRegularFile);
}

void CheckKind(mode_t mode, const Error& if_folder) {
  if (S_ISDIR(mode)) throw if_folder;
  if (!S_ISREG(mode)) ThrowNotRegular();
}

}  // namespace

void SourceFile::Close(Handle fd) { ::close(fd); }

size_t SourceFile::ReadAt(uint64_t offset, uint8_t* out, size_t n) const {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(handle_, out + done, n - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

SourceFile OpenSourceFile(const std::string& path, const Error& if_folder) {
  struct stat st;
  // Looked at before opening, so that a pipe or device is not even opened;
  // when the stat fails, the open below names the reason.
  if (::stat(path.c_str(), &st) == 0) CheckKind(st.st_mode, if_folder);
  // O_NONBLOCK: should the path have become a pipe since, the open returns at
  // once instead of waiting for a writer. O_NOCTTY: a terminal never becomes
  // the controlling one.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw Error(ErrnoToErrorNumber(errno));
  SourceFile file(fd, 0);
  if (::fstat(fd, &st) != 0) throw Error(ErrnoToErrorNumber(errno));
  CheckKind(st.st_mode, if_folder);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    throw Error(ErrnoToErrorNumber(errno));
  return SourceFile(file.Release(), static_cast<uint64_t>(st.st_size));
}

}  // namespace tessaline::imaging
