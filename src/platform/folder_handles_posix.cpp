#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder_handles.h"

namespace tessaline {
namespace {

// The most recently used folder handles. A scan works folder by folder and
// each folder's children right after it, so a few dozen handles cover both
// a deep chain and a wide level; few enough not to press the process's limit
// on open files.
class HandleCache {
 public:
  static constexpr size_t kCapacity = 64;

  ~HandleCache() {
    for (const auto& [path, fd] : entries_) ::close(fd);
  }

  // The handle of `folder` (no trailing separator but the root), opened
  // from the nearest cached folder above it; -1 when it cannot be opened.
  // Keeps a copy of `fd`, a handle of `folder` opened elsewhere, unless one
  // is at hand already.
  void Keep(std::string_view folder, int fd) {
    if (Find(folder) >= 0) return;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) Put(folder, copy);
  }

  int Open(std::string_view folder) {
    if (const int fd = Find(folder); fd >= 0) return fd;
    // Walk up to a folder whose handle is at hand, then open downwards.
    size_t known = 0;  // length of the prefix whose handle is `base`
    int base = AT_FDCWD;
    for (size_t end = folder.size();;) {
      const size_t slash = folder.rfind('/', end - 1);
      if (slash == std::string_view::npos) break;  // relative: from the cwd
      if (slash == 0) {
        known = 1;
        base = Find(folder.substr(0, 1));
        if (base < 0) {
          base = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
          if (base < 0) return -1;
          Put(folder.substr(0, 1), base);
        }
        break;
      }
      if (const int fd = Find(folder.substr(0, slash)); fd >= 0) {
        known = slash;
        base = fd;
        break;
      }
      end = slash;
    }
    // Open each remaining name from the one above it.
    size_t at = known == 0 ? 0 : known + (known == 1 ? 0 : 1);
    while (at < folder.size()) {
      size_t next = folder.find('/', at);
      if (next == std::string_view::npos) next = folder.size();
      if (next == at) return -1;  // doubled separators: the plain path
      const std::string name(folder.substr(at, next - at));
      const int fd =
          ::openat(base, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return -1;
      Put(folder.substr(0, next), fd);
      base = fd;
      at = next + 1;
    }
    return base;
  }

 private:
  // A linear look from the most recent: the folder asked for is nearly
  // always one of the last few, and paths of different lengths (a chain's
  // folders all differ) are told apart without reading them.
  int Find(std::string_view folder) {
    for (size_t i = entries_.size(); i-- > 0;) {
      const std::string& path = entries_[i].first;
      // Paths in one tree share their beginning: their last bytes tell most
      // apart before the whole is compared.
      if (path.size() != folder.size() || path.back() != folder.back() ||
          std::memcmp(path.data(), folder.data(), path.size()) != 0)
        continue;
      const int fd = entries_[i].second;
      if (i + 1 != entries_.size()) {
        std::rotate(entries_.begin() + static_cast<std::ptrdiff_t>(i),
                    entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    entries_.end());
      }
      return fd;
    }
    return -1;
  }

  void Put(std::string_view folder, int fd) {
    if (entries_.size() == kCapacity) {
      // The oldest goes: never the handle just opened, nor those it was
      // opened from, which are newer.
      ::close(entries_.front().second);
      entries_.erase(entries_.begin());
    }
    entries_.emplace_back(std::string(folder), fd);
  }

  std::vector<std::pair<std::string, int>> entries_;  // most recent last
};

thread_local HandleCache* t_cache = nullptr;

}  // namespace

FolderHandleScope::FolderHandleScope() : owns_(t_cache == nullptr) {
  if (owns_) t_cache = new HandleCache;
}

FolderHandleScope::~FolderHandleScope() {
  if (!owns_) return;
  delete t_cache;
  t_cache = nullptr;
}

namespace {

// `native_path` without its trailing separators (but the root's).
std::string_view FolderKey(const char* native_path, size_t size) {
  std::string_view path(native_path, size);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

void KeepFolderHandle(const char* native_path, size_t size, int fd) {
  if (t_cache == nullptr || size == 0 || size >= PATH_MAX) return;
  t_cache->Keep(FolderKey(native_path, size), fd);
}

PathAt LocatePath(const char* native_path, size_t size) {
  const PathAt plain{AT_FDCWD, native_path};
  // A path the system would refuse as too long stays refused: the handles
  // must not make reachable what the plain path is not.
  if (t_cache == nullptr || size >= PATH_MAX) return plain;
  const std::string_view path(native_path, size);
  size_t end = size;
  while (end > 1 && path[end - 1] == '/') --end;
  if (end <= 1) return plain;
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string_view::npos) return plain;
  const int fd = t_cache->Open(FolderKey(native_path, slash == 0 ? 1 : slash));
  if (fd < 0) return plain;
  // The name runs to the end of the caller's text, trailing separators
  // included, so it needs no copy of its own.
  return {fd, native_path + slash + 1};
}

}  // namespace tessaline
