// POSIX: the path is walked one name at a time from an open folder, links
// are followed only where the kernel's protected-links rule would follow
// them, and the temporary file, the checks and the rename all work from the
// target's folder as it was opened, so a name swapped meanwhile cannot send
// the write elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <random>
#include <thread>
#include <utility>

#include "imaging/atomic_file.h"
#include "imaging/atomic_file_internal.h"

namespace tessaline::imaging {

namespace atomic_internal {
void RemoveTemporary(const TempFile& temp) {
  ::unlinkat(temp.folder, temp.name.c_str(), 0);
}
}  // namespace atomic_internal

namespace {

using atomic_internal::Pending;
using atomic_internal::PendingWrites;
using atomic_internal::TempFile;

constexpr char kPlantedLink[] =
    "it is a link placed by another user in a shared folder";
constexpr char kDanglingLink[] =
    "it is a symbolic link to a file that does not exist";
constexpr char kLinkToOther[] =
    "it is a symbolic link to something that is not a regular file";
// As many links as the kernel follows in one path before it gives ELOOP.
constexpr int kMaxLinks = 40;

[[noreturn]] void Fail(int system_error, std::string description = {}) {
  throw FileFailure{system_error, std::move(description)};
}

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

// A descriptor closed on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens `name` in `folder` as a place to look up names, not to read.
Descriptor OpenFolder(int folder, const char* name) {
  Descriptor fd(::openat(folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) Fail(errno);
  return fd;
}

// Puts the names of `text` in front of those still to walk; "" and "." name
// nothing.
void PrependNames(const std::string& text, std::deque<std::string>* names) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  names->insert(names->begin(), parts.begin(), parts.end());
}

std::string LinkText(int link) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(link, "", text.data(), text.size());
    if (n < 0) Fail(errno);
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(n);
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// Follows the link `link` (of status `st`) met in `*folder` as the kernel
// would, but refuses it where the kernel's protected-links rule would, even
// where the machine does not enforce that rule: its names go in front of
// those still to walk, and an absolute link restarts the walk at "/".
// Returns how many names it put in front.
size_t FollowLink(const Descriptor& link, const struct stat& st, int* links,
                  Descriptor* folder, std::deque<std::string>* names) {
  if (++*links > kMaxLinks) Fail(ELOOP);
  struct stat folder_st {};
  if (::fstat(folder->get(), &folder_st) != 0) Fail(errno);
  if (!MayFollowLink(folder_st.st_mode, folder_st.st_uid, st.st_uid,
                     ::geteuid()))
    Fail(EACCES, kPlantedLink);
  const std::string text = LinkText(link.get());
  if (text.empty()) Fail(ENOENT, kDanglingLink);
  if (text.front() == '/') *folder = OpenFolder(AT_FDCWD, "/");
  const size_t before = names->size();
  PrependNames(text, names);
  return names->size() - before;
}

// Where a write to a path lands: the folder that holds the file, its name
// there, and the file's status when it exists.
struct Destination {
  Descriptor folder;
  std::string name;
  bool exists = false;
  struct stat st {};
};

// Walks `path` as the kernel would, links followed by FollowLink: the
// administrator converting into a shared folder must not replace whatever
// file another user's link points at.
Destination Resolve(const std::string& path) {
  std::deque<std::string> names;
  PrependNames(path, &names);
  Descriptor folder = OpenFolder(AT_FDCWD, path.front() == '/' ? "/" : ".");
  int links = 0;
  // The name the file is written under came from a link: a link to a
  // missing file or to a folder is then reported as such.
  bool through_link = false;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    const bool last = names.empty();
    if (name == "..") {
      if (last) Fail(EISDIR);
      folder = OpenFolder(folder.get(), "..");
      continue;
    }
    // O_PATH with O_NOFOLLOW opens a link itself, so what is checked below
    // is what gets followed, and a pipe or device is not opened for I/O.
    Descriptor entry(
        ::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) {
      const int error = errno;
      if (error == ENOENT && through_link) Fail(ENOENT, kDanglingLink);
      if (error == ENOENT && last) return {std::move(folder), name};
      Fail(error);
    }
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0) Fail(errno);
    if (S_ISLNK(st.st_mode)) {
      through_link = through_link || last;
      FollowLink(entry, st, &links, &folder, &names);
      if (names.empty()) Fail(EINVAL, kLinkToOther);  // a link to "/" or "."
      continue;
    }
    if (last) {
      if (!S_ISREG(st.st_mode)) {
        if (through_link) Fail(EINVAL, kLinkToOther);
        if (S_ISDIR(st.st_mode)) Fail(EISDIR);
        // Replacing a pipe or a device with a picture is never what was
        // meant.
        Fail(EINVAL, "it is not a regular file");
      }
      return {std::move(folder), name, true, st};
    }
    if (!S_ISDIR(st.st_mode)) Fail(ENOTDIR);
    folder = std::move(entry);
  }
  // The path names only folders ("/", ".", "a/..").
  Fail(EISDIR);
}

}  // namespace

void MakeFoldersFor(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  std::deque<std::string> names;
  PrependNames(path.substr(0, slash), &names);
  Descriptor folder = OpenFolder(AT_FDCWD, path.front() == '/' ? "/" : ".");
  int links = 0;
  // How many of the names in front came from a link's text: a link to a
  // folder that does not exist is reported, not made good.
  size_t from_link = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    const bool linked = from_link > 0;
    if (linked) --from_link;
    if (name == "..") {
      folder = OpenFolder(folder.get(), "..");
      continue;
    }
    Descriptor entry(
        ::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0 && errno == ENOENT && linked)
      Fail(ENOENT, kDanglingLink);
    if (entry.get() < 0 && errno == ENOENT) {
      // Made with the umask's say over the mode; one made meanwhile by
      // another worker is as good.
      if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        Fail(errno);
      entry = Descriptor(::openat(folder.get(), name.c_str(),
                                  O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (entry.get() < 0) Fail(errno);
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0) Fail(errno);
    if (S_ISLNK(st.st_mode)) {
      from_link += FollowLink(entry, st, &links, &folder, &names);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) Fail(ENOTDIR);
    folder = std::move(entry);
  }
}

namespace {

// Creates a new file of a fresh name in `folder`, readable by its owner
// alone until Commit() gives it its final mode. O_EXCL never follows a link
// and never opens a file that someone else made first.
int CreateTemporary(int folder, std::string* name) {
  static thread_local std::mt19937_64 random{
      std::random_device{}() ^
      std::hash<std::thread::id>{}(std::this_thread::get_id())};
  constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // A short fixed-form name, so that a target name at the length limit still
  // leaves room for the temporary one.
  for (int attempt = 0;; ++attempt) {
    std::string candidate = ".tessaline-";
    for (int i = 0; i < 6; ++i)
      candidate += kLetters[random() % (sizeof kLetters - 1)];
    const int fd =
        ::openat(folder, candidate.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST || attempt == 100) Fail(errno);
  }
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path) {
  if (path.empty() || path.back() == '/') Fail(ENOENT, "no file name");
  Destination destination = Resolve(path);
  replaces_ = destination.exists;
  if (replaces_) {
    const struct stat& st = destination.st;
    // The owner's write bit plays the read-only attribute: it protects the
    // file even from those the system would let replace it. A file that
    // this process may not write is protected too, whatever its folder
    // allows.
    if ((st.st_mode & S_IWUSR) == 0) Fail(EACCES);
    if (::faccessat(destination.folder.get(), destination.name.c_str(), W_OK,
                    AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
      Fail(errno);
    mode_ = st.st_mode & 0777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
  } else {
    mode_ = NewFileMode();
  }

  PendingWrites& pending = Pending();
  std::lock_guard lock(pending.mu);
  if (pending.abandoned.load()) Fail(ECANCELED, "cancelled");
  std::string temp;
  Descriptor fd(CreateTemporary(destination.folder.get(), &temp));
  try {
    pending.temps.insert(TempFile{destination.folder.get(), temp});
  } catch (...) {
    ::unlinkat(destination.folder.get(), temp.c_str(), 0);
    throw;
  }
  folder_ = destination.folder.release();
  target_ = std::move(destination.name);
  temp_ = std::move(temp);
  fd_ = fd.release();
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) {
    PendingWrites& pending = Pending();
    std::lock_guard lock(pending.mu);
    // Once abandoned, the file was removed already.
    if (pending.temps.erase(TempFile{folder_, temp_}) > 0)
      atomic_internal::RemoveTemporary(TempFile{folder_, temp_});
  }
  if (folder_ >= 0) ::close(folder_);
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
  // The rename replaces the name itself and never follows a link there, so
  // whatever took the target's name since it was checked is what goes.
  if (::renameat(folder_, temp_.c_str(), folder_, target_.c_str()) != 0)
    Fail(errno);
  pending.temps.erase(TempFile{folder_, temp_});
  committed_ = true;
}

}  // namespace tessaline::imaging
