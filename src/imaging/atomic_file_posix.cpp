#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "imaging/atomic_file.h"
#include "imaging/atomic_file_internal.h"

namespace tessaline::imaging {

namespace atomic_internal {
void RemoveTemporary(const std::string& temp) { ::unlink(temp.c_str()); }
}  // namespace atomic_internal

namespace {

using atomic_internal::Pending;
using atomic_internal::PendingWrites;

// Permission bits for a new file: 0666 less the process's umask, read without
// changing it (umask() itself would race with other threads creating files).
mode_t NewFileMode() {
  static const mode_t mode = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0)
        return static_cast<mode_t>(0666 &
                                   ~std::stoul(line.substr(6), nullptr, 8));
    }
    return static_cast<mode_t>(0644);
  }();
  return mode;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

[[noreturn]] void Fail(int system_error, std::string description = {}) {
  throw FileFailure{system_error, std::move(description)};
}

// The file a write to `path` replaces, and its status when it exists.
std::string ResolveTarget(const std::string& path, struct stat* st,
                          bool* exists) {
  *exists = false;
  struct stat link_st {};
  if (::lstat(path.c_str(), &link_st) != 0) {
    // A new file; a missing folder shows when the temporary file is made.
    if (errno == ENOENT) return path;
    Fail(errno);
  }
  std::string target = path;
  if (S_ISLNK(link_st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      if (errno == ENOENT)
        Fail(ENOENT, "it is a symbolic link to a file that does not exist");
      Fail(errno);
    }
    target = real;
    std::free(real);
    if (::stat(target.c_str(), st) != 0) Fail(errno);
    if (!S_ISREG(st->st_mode))
      Fail(EINVAL,
           "it is a symbolic link to something that is not a regular file");
  } else {
    *st = link_st;
    if (S_ISDIR(st->st_mode)) Fail(EISDIR);
    // Replacing a pipe or a device with a picture is never what was meant.
    if (!S_ISREG(st->st_mode)) Fail(EINVAL, "it is not a regular file");
  }
  *exists = true;
  return target;
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path) {
  if (path.empty() || path.back() == '/') Fail(ENOENT, "no file name");
  struct stat st {};
  target_ = ResolveTarget(path, &st, &replaces_);
  if (replaces_) {
    // The owner's write bit plays the read-only attribute: it protects the
    // file even from those the system would let replace it. A file that
    // this process may not write is protected too, whatever its folder
    // allows.
    if ((st.st_mode & S_IWUSR) == 0) Fail(EACCES);
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
      Fail(errno);
    mode_ = st.st_mode & 0777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
  } else {
    mode_ = NewFileMode();
  }

  // A short fixed-form name, so that a target name at the length limit still
  // leaves room for the temporary one.
  std::string temp = FolderOf(target_) + "/.tessaline-XXXXXX";
  PendingWrites& pending = Pending();
  std::lock_guard lock(pending.mu);
  if (pending.abandoned.load()) Fail(ECANCELED, "cancelled");
  fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd_ < 0) Fail(errno);
  try {
    pending.temps.insert(temp);
  } catch (...) {
    ::close(fd_);
    atomic_internal::RemoveTemporary(temp);
    throw;
  }
  temp_ = std::move(temp);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (committed_ || temp_.empty()) return;
  PendingWrites& pending = Pending();
  std::lock_guard lock(pending.mu);
  // Once abandoned, the file was removed already.
  if (pending.temps.erase(temp_) > 0) atomic_internal::RemoveTemporary(temp_);
}

void AtomicFile::Commit() {
  if (replaces_) {
    // Only the administrator may give a file away; a member of the old
    // group may still keep that.
    if (::fchown(fd_, owner_, group_) != 0)
      (void)::fchown(fd_, static_cast<uid_t>(-1), group_);
  }
  if (::fchmod(fd_, mode_) != 0) Fail(errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) Fail(errno);
  PendingWrites& pending = Pending();
  std::lock_guard lock(pending.mu);
  if (pending.abandoned.load()) Fail(ECANCELED, "cancelled");
  if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
  pending.temps.erase(temp_);
  committed_ = true;
}

}  // namespace tessaline::imaging
