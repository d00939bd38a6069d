#include "imaging/source_file.h"

#include <cerrno>
#include <utility>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tessaline::imaging {

namespace {

[[noreturn]] void ThrowNotRegular() {
  throw Error(errnum::kPathFileAccess, kNotRegularFile);
}

#ifdef _WIN32

void Close(SourceFile::Handle handle) { CloseHandle(handle); }

#else

void Close(SourceFile::Handle fd) { ::close(fd); }

void CheckKind(mode_t mode, const Error& if_folder) {
  if (S_ISDIR(mode)) throw if_folder;
  if (!S_ISREG(mode)) ThrowNotRegular();
}

#endif

}  // namespace

SourceFile::SourceFile(SourceFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), size_(other.size_) {}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  if (this != &other) {
    if (is_open()) Close(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
    size_ = other.size_;
  }
  return *this;
}

SourceFile::~SourceFile() {
  if (is_open()) Close(handle_);
}

SourceFile::Handle SourceFile::Release() {
  return std::exchange(handle_, kNoHandle);
}

#ifdef _WIN32

SourceFile OpenSourceFile(const std::string& path, const Error& if_folder) {
  const int wide_length =
      MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(wide_length > 0 ? wide_length : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), wide_length);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw if_folder;
  const HANDLE handle =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    throw Error(err == ERROR_ACCESS_DENIED    ? errnum::kPermissionDenied
                : err == ERROR_PATH_NOT_FOUND ? errnum::kPathNotFound
                                              : errnum::kFileNotFound);
  }
  SourceFile file(handle, 0);
  // Device names (NUL, COM1, CON...) open as character devices.
  if (GetFileType(handle) != FILE_TYPE_DISK) ThrowNotRegular();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) ThrowNotRegular();
  return SourceFile(file.Release(), static_cast<uint64_t>(size.QuadPart));
}

#else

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

#endif

}  // namespace tessaline::imaging
