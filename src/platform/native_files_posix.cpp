/*
 * POSIX side of the native file queries, built on the stat family. ExaminePath, CanOpenFile and
 * ListFolder turn their path into a folder handle and a name with Locate and use the *at calls on
 * them. Exists, EntryExists, IsFolder, StampOf and CopyFileTimes pass the path as given, so it is
 * taken relative to the process's working folder. Failures in the scan calls become Error through
 * ThrowErrno, while the converter's calls report by return value. ListFolder hands the descriptor
 * it opens, with its path, to KeepFolderHandle before reading the folder.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/folder_handles.h"
#include "platform/native_files.h"

namespace tessaline::native {
namespace {

// The errno value becomes the program's error number and its standard text; for the
// invalid-argument number the system's strerror text replaces it, and the path follows after ": ".
[[noreturn]] void ThrowErrno(int err, const std::string& path) {
  const int number = ErrnoToErrorNumber(err);
  std::string text = StandardDescription(number);
  if (number == errnum::kInvalidArgument) text = std::strerror(err);
  throw Error(number, text + ": " + path);
}

// The folder and name it gives go straight to fstatat and openat, so the path's folder part is
// never joined again here.
PathAt Locate(const std::string& path) {
  return LocatePath(path.c_str(), path.size());
}

// A name starting with "." is hidden; trailing separators are not part of
// the name, and the root is never hidden.
bool IsHiddenName(std::string_view path) {
  // Trailing slashes are trimmed but one character always stays: "/data/.cache//" ends at
  // "/data/.cache", its name starts after the slash at 5 and begins with ".", so it is hidden; "/"
  // and "///" end at 1 and are the root.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 1 && path[0] == '/') return false;
  const size_t slash = path.rfind('/', end - 1);
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return start < end && path[start] == '.';
}

}  // namespace

PathFacts ExaminePath(const std::string& path) {
  if (path.empty())
    throw Error(errnum::kPathNotFound, "Path not found: empty path");
  const PathAt at = Locate(path);
  // The link itself is looked at first, so a symbolic link is known as one before it is followed.
  struct stat link_st {};
  if (::fstatat(at.folder, at.name, &link_st, AT_SYMLINK_NOFOLLOW) != 0)
    ThrowErrno(errno, path);
  struct stat st = link_st;
  const bool is_link = S_ISLNK(link_st.st_mode);
  // A dangling link keeps its own stat: not a folder, read-only from the link's mode, yet still
  // marked as a reparse point.
  if (is_link && ::fstatat(at.folder, at.name, &st, 0) != 0)
    st = link_st;  // dangling link
  PathFacts facts;
  int& value = facts.attributes;
  if (S_ISDIR(st.st_mode)) {
    value |= attr::kDirectory;
    facts.folder = FolderId{static_cast<uint64_t>(st.st_dev),
                            static_cast<uint64_t>(st.st_ino)};
  }
  if (IsHiddenName(path)) value |= attr::kHidden;
  // Only the owner's write bit counts, not whether the running user could write.
  if (!(st.st_mode & S_IWUSR)) value |= attr::kReadOnly;
  if (is_link) value |= attr::kReparsePoint;
  return facts;
}

bool CanOpenFile(const std::string& path) {
  if (path.empty()) return false;
  const PathAt at = Locate(path);
  // Only a regular file is ever opened: opening a device can act on it, and a
  // pipe named like a picture would later block the load.
  struct stat st {};
  if (::fstatat(at.folder, at.name, &st, 0) != 0 || !S_ISREG(st.st_mode))
    return false;
  // O_NONBLOCK keeps the open from waiting if a pipe has taken the file's place since the stat.
  const int fd =
      ::openat(at.folder, at.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // The path may have been replaced between the stat and the open.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

std::vector<std::string> ListFolder(const std::string& folder,
                                    std::string_view pattern, EntryKind kind) {
  // An empty folder means the working folder, yet errors name the folder as given.
  const std::string dir_path = folder.empty() ? "." : folder;
  const PathAt at = Locate(dir_path);
  const int fd =
      ::openat(at.folder, at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowErrno(errno, folder);
  KeepFolderHandle(dir_path.c_str(), dir_path.size(), fd);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // errno is saved before close can change it; on success closedir closes this descriptor.
    const int err = errno;
    ::close(fd);
    ThrowErrno(err, folder);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const char* raw = entry->d_name;
    if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
    // Links, and file systems that give no type, are asked with stat; a
    // dangling link is neither kind.
    bool is_folder = entry->d_type == DT_DIR;
    bool is_file = entry->d_type == DT_REG;
    if (!is_folder && !is_file) {
      struct stat st {};
      // The stat is made relative to the listed folder's descriptor, so the bare name suffices;
      // when it fails, as for a dangling link, both flags stay false and the entry is dropped for
      // either kind.
      if (::fstatat(fd, raw, &st, 0) == 0) {
        is_folder = S_ISDIR(st.st_mode);
        is_file = S_ISREG(st.st_mode);
      }
    }
    if (!(kind == EntryKind::kFolders ? is_folder : is_file)) continue;
    if (WildcardMatch(pattern, raw)) names.emplace_back(raw);
  }
  ::closedir(dir);

  // readdir gives no set order, so the names are sorted before they are returned.
  SortByNtfsName(names);
  return names;
}

std::string CollapseSeparators(const std::string& path) {
  // Halving is per pair: "a////b" finds "//" at 1 and writes "a/", then at 3 writes "/", then "b",
  // giving "a//b".
  if (path.find("//") == std::string::npos) return path;
  // One pass replacing each non-overlapping pair by one separator.
  auto halve = [](std::string_view text, std::string& out) {
    for (size_t from = 0;;) {
      const size_t at = text.find("//", from);
      if (at == std::string_view::npos) {
        out.append(text.substr(from));
        return;
      }
      out.append(text.substr(from, at + 1 - from));
      from = at + 2;
    }
  };
  std::string out;
  out.reserve(path.size());
  // A leading run of any length becomes one "/": "///a" gives "/a", and a path of slashes only
  // gives "/".
  const size_t leading = path.find_first_not_of('/');
  if (leading == 0) {
    halve(path, out);
  } else {
    out.push_back('/');
    if (leading != std::string::npos)
      halve(std::string_view(path).substr(leading), out);
  }
  return out;
}

bool IsRootPath(std::string_view path) {
  return !path.empty() && path.find_first_not_of('/') == std::string::npos;
}

bool HasSkippedFileAttributes(const std::string&) {
  // Hidden + archive is Windows' pair; POSIX has no archive bit.
  return false;
}

// Names are compared byte for byte here, as on case-sensitive file systems.
std::string CaseKey(const std::string& path) { return path; }

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds become one count: 5 s and 20 ns give 5000000020.
  constexpr int64_t kNs = 1000000000;
  return FileStamp{static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size),
                   st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * kNs + st.st_ctim.tv_nsec};
}

int CopyFileTimes(const std::string& from, const std::string& to) {
  struct stat st;
  // A source that cannot be examined counts as success, with `to` left as it was.
  if (::stat(from.c_str(), &st) != 0) return 0;  // nothing to copy
  // The first time is access, the second modification; flags 0 follow a link at `to`.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return errno;
  return 0;
}

}  // namespace tessaline::native
