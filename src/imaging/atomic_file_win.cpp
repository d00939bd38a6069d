// Windows: the temporary file is made beside the target with CreateFileW and
// put in its place with MoveFileExW. The read-only attribute protects a
// file; a target that another program holds open without letting others
// delete it cannot be replaced, and stays as it was.
// windows.h comes before the other system headers.
// clang-format off
#define NOMINMAX
#include <windows.h>
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "imaging/atomic_file.h"
#include "imaging/atomic_file_internal.h"
#include "platform/wide_text.h"

namespace tessaline::imaging {

namespace atomic_internal {
void RemoveTemporary(const TempFile& temp) {
  // The temporary file is opened for sharing deletion, so this works while
  // a writer still has it open; it goes when the last handle closes.
  DeleteFileW(win::Wide(temp.name).c_str());
}
}  // namespace atomic_internal

namespace {

using atomic_internal::Pending;
using atomic_internal::PendingWrites;
using atomic_internal::TempFile;

// The attributes a replaced file passes on to the new one.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

[[noreturn]] void Fail(int system_error, std::string description = {}) {
  throw FileFailure{system_error, std::move(description)};
}

[[noreturn]] void FailWindows(DWORD code) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
    Fail(EACCES, "Permission denied: another program has the file open");
  // A folder on the way that is not there: the C library's text for its
  // number ("Not a directory") would send the user looking for a file.
  if (code == ERROR_PATH_NOT_FOUND)
    Fail(win::ErrnoFromWindowsError(code), std::strerror(ENOENT));
  Fail(win::ErrnoFromWindowsError(code));
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The folder part, with its separator, or "" for a bare name; "C:" stays
// drive-relative.
std::string FolderOf(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  if (at != std::string::npos) return path.substr(0, at + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return {};
}

std::string NameOf(const std::string& path) {
  return path.substr(FolderOf(path).size());
}

// The file a symbolic link or junction leads to, as a plain path.
std::string FinalPath(const std::string& path) {
  const HANDLE h =
      CreateFileW(win::Wide(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      Fail(ENOENT, "it is a symbolic link to a file that does not exist");
    FailWindows(code);
  }
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final.data(),
                                      static_cast<DWORD>(final.size()), 0);
  if (n >= final.size()) {
    final.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, final.data(),
                                  static_cast<DWORD>(final.size()), 0);
  }
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (n == 0) FailWindows(code);
  final.resize(n);
  // "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share".
  if (final.starts_with(L"\\\\?\\UNC\\"))
    final = L"\\" + final.substr(7);
  else if (final.starts_with(L"\\\\?\\"))
    final = final.substr(4);
  return win::Utf8(final);
}

}  // namespace

void MakeFoldersFor(const std::string& path) {
  const std::string folder = FolderOf(path);
  // Each folder on the way, shortest first; those that exist (a drive, a
  // share, a link to a folder) are passed, and a network path's server and
  // share are never made.
  size_t from = 0;
  if (folder.size() > 2 && IsSeparator(folder[0]) && IsSeparator(folder[1])) {
    from = folder.find_first_of("\\/", 2);
    if (from != std::string::npos) from = folder.find_first_of("\\/", from + 1);
    if (from == std::string::npos) return;
  }
  for (size_t at = folder.find_first_of("\\/", from); at != std::string::npos;
       at = folder.find_first_of("\\/", at + 1)) {
    const std::string prefix = folder.substr(0, at);
    if (prefix.empty() || prefix.back() == ':' || IsSeparator(prefix.back()))
      continue;
    const std::wstring wide = win::Wide(prefix);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    if (!CreateDirectoryW(wide.c_str(), nullptr)) {
      const DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS) FailWindows(code);
    }
  }
}

AtomicFile::AtomicFile(const std::string& path) {
  if (path.empty() || IsSeparator(path.back())) Fail(ENOENT, "no file name");
  // Said plainly rather than as whatever the file functions make of it: a
  // device name would even open the device.
  if (const std::string why = win::ForbiddenNameReason(NameOf(path));
      !why.empty())
    Fail(EINVAL, why);
  target_ = path;
  DWORD attributes = GetFileAttributesW(win::Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    // A new file; a missing folder shows when the temporary file is made.
    if (code != ERROR_FILE_NOT_FOUND) FailWindows(code);
  } else {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      target_ = FinalPath(path);
      attributes = GetFileAttributesW(win::Wide(target_).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) FailWindows(GetLastError());
      if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        Fail(EINVAL,
             "it is a symbolic link to something that is not a regular file");
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) Fail(EISDIR);
    if (attributes & FILE_ATTRIBUTE_READONLY) Fail(EACCES);
    replaces_ = true;
    mode_ = attributes & kKeptAttributes;
  }

  // A short fixed-form name, so that a target name at the length limit still
  // leaves room for the temporary one.
  const std::string folder = FolderOf(target_);
  static thread_local std::mt19937_64 random{std::random_device{}() ^
                                             GetCurrentThreadId()};
  PendingWrites& pending = Pending();
  std::lock_guard lock(pending.mu);
  if (pending.abandoned.load()) Fail(ECANCELED, "cancelled");
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string temp;
  for (int attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFF));
    temp = folder + ".tessaline-" + suffix;
    handle = CreateFileW(win::Wide(temp).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS || attempt == 100) FailWindows(code);
    }
  }
  fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd_ < 0) {
    CloseHandle(handle);
    DeleteFileW(win::Wide(temp).c_str());
    Fail(EMFILE);
  }
  try {
    pending.temps.insert(TempFile{-1, temp});
  } catch (...) {
    _close(fd_);
    DeleteFileW(win::Wide(temp).c_str());
    throw;
  }
  temp_ = std::move(temp);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) _close(fd_);
  if (committed_ || temp_.empty()) return;
  PendingWrites& pending = Pending();
  std::lock_guard lock(pending.mu);
  // Once abandoned, the file was removed already.
  if (pending.temps.erase(TempFile{-1, temp_}) > 0)
    atomic_internal::RemoveTemporary(TempFile{-1, temp_});
}

void AtomicFile::Commit() {
  const int fd = std::exchange(fd_, -1);
  if (_close(fd) != 0) Fail(errno);
  const std::wstring temp = win::Wide(temp_);
  const std::wstring target = win::Wide(target_);
  if (replaces_ && mode_ != 0) SetFileAttributesW(temp.c_str(), mode_);
  PendingWrites& pending = Pending();
  std::lock_guard lock(pending.mu);
  if (pending.abandoned.load()) Fail(ECANCELED, "cancelled");
  // A virus scanner or indexer may hold the old file for a moment; another
  // program that keeps it open is told after a few tries.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(temp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      break;
    const DWORD code = GetLastError();
    const bool busy = code == ERROR_SHARING_VIOLATION ||
                      code == ERROR_LOCK_VIOLATION ||
                      (code == ERROR_ACCESS_DENIED && replaces_);
    if (!busy || attempt == 4) {
      // The read-only attribute may have been set meanwhile.
      const DWORD now = GetFileAttributesW(target.c_str());
      if (code == ERROR_ACCESS_DENIED && now != INVALID_FILE_ATTRIBUTES &&
          (now & FILE_ATTRIBUTE_READONLY))
        Fail(EACCES);
      if (busy)
        Fail(EACCES, "Permission denied: another program has the file open");
      FailWindows(code);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  pending.temps.erase(TempFile{-1, temp_});
  committed_ = true;
}

}  // namespace tessaline::imaging
