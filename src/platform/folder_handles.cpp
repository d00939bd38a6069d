#include "platform/folder_handles.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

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
  int Open(const std::string& folder) {
    if (const int fd = Find(folder); fd >= 0) return fd;
    // Walk up to a folder whose handle is at hand, then open downwards.
    std::vector<std::string> names;
    std::string at = folder;
    int base = -1;
    for (;;) {
      if ((base = Find(at)) >= 0) break;
      const size_t slash = at.rfind('/');
      if (slash == std::string::npos) {  // relative: from the working folder
        names.push_back(at);
        at.clear();
        base = AT_FDCWD;
        break;
      }
      if (at == "/") {
        base = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (base < 0) return -1;
        Put(at, base);
        break;
      }
      names.push_back(at.substr(slash + 1));
      at.resize(slash == 0 ? 1 : slash);
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      if (name->empty()) return -1;  // doubled separators: the plain path
      const int fd =
          ::openat(base, name->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return -1;
      if (at.empty()) {
        at = *name;
      } else {
        if (at != "/") at += '/';
        at += *name;
      }
      Put(at, fd);
      base = fd;
    }
    return base;
  }

 private:
  // A linear look from the most recent: the folder asked for is nearly
  // always one of the last few, and paths of different lengths (a chain's
  // folders all differ) are told apart without reading them.
  int Find(const std::string& folder) {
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

  void Put(const std::string& folder, int fd) {
    if (entries_.size() == kCapacity) {
      // The oldest goes: never the handle just opened, nor those it was
      // opened from, which are newer.
      ::close(entries_.front().second);
      entries_.erase(entries_.begin());
    }
    entries_.emplace_back(folder, fd);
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

PathAt LocatePath(const std::string& native_path) {
  // A path the system would refuse as too long stays refused: the handles
  // must not make reachable what the plain path is not.
  if (t_cache == nullptr || native_path.size() >= PATH_MAX)
    return {AT_FDCWD, native_path};
  size_t end = native_path.size();
  while (end > 1 && native_path[end - 1] == '/') --end;
  const size_t slash =
      end == 0 ? std::string::npos : native_path.rfind('/', end - 1);
  if (slash == std::string::npos || end <= 1) return {AT_FDCWD, native_path};
  std::string folder = native_path.substr(0, slash == 0 ? 1 : slash);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const int fd = t_cache->Open(folder);
  if (fd < 0) return {AT_FDCWD, native_path};
  return {fd, native_path.substr(slash + 1)};
}

}  // namespace tessaline
