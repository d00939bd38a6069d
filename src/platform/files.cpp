#include "platform/files.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/folder_handles.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tessaline {

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

[[noreturn]] void ThrowErrno(int err, const QString& path) {
  const int number = ErrnoToErrorNumber(err);
  std::string text = StandardDescription(number);
  if (number == errnum::kInvalidArgument) text = std::strerror(err);
  text += ": " + path.toStdString();
  throw Error(number, text);
}

// A name starting with "." is hidden; trailing separators are not part of
// the name, and the root is never hidden.
bool IsHiddenName(const QString& path) {
  qsizetype end = path.size();
  while (end > 1 && path[end - 1] == QLatin1Char('/')) --end;
  if (end == 1 && path[0] == QLatin1Char('/')) return false;
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
  return slash + 1 < end && path[slash + 1] == QLatin1Char('.');
}

}  // namespace

QChar NativeSeparator() {
#ifdef _WIN32
  return QLatin1Char('\\');
#else
  return QLatin1Char('/');
#endif
}

PathFacts ExaminePath(const QString& path) {
  if (path.isEmpty())
    throw Error(errnum::kPathNotFound, "Path not found: empty path");
  const QByteArray native = Native(path);
  const PathAt at =
      LocatePath(native.constData(), static_cast<size_t>(native.size()));
  struct stat link_st {};
  if (::fstatat(at.folder, at.name, &link_st, AT_SYMLINK_NOFOLLOW) != 0)
    ThrowErrno(errno, path);
  struct stat st = link_st;
  const bool is_link = S_ISLNK(link_st.st_mode);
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
  if (!(st.st_mode & S_IWUSR)) value |= attr::kReadOnly;
  if (is_link) value |= attr::kReparsePoint;
  return facts;
}

int FileAttributes(const QString& path) { return ExaminePath(path).attributes; }

bool FileExists(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray native = Native(path);
  const PathAt at =
      LocatePath(native.constData(), static_cast<size_t>(native.size()));
  struct stat st {};
  return ::fstatat(at.folder, at.name, &st, 0) == 0;
}

bool CanOpenFile(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray native = Native(path);
  const PathAt at =
      LocatePath(native.constData(), static_cast<size_t>(native.size()));
  // Only a regular file is ever opened: opening a device can act on it, and a
  // pipe named like a picture would later block the load.
  struct stat st {};
  if (::fstatat(at.folder, at.name, &st, 0) != 0 || !S_ISREG(st.st_mode))
    return false;
  const int fd =
      ::openat(at.folder, at.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // The path may have been replaced between the stat and the open.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

bool WildcardMatch(const QString& pattern, const QString& name) {
  if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*"))
    return true;
  // Iterative glob with one backtrack point: linear enough for file names.
  const QString p = pattern.toCaseFolded();
  const QString n = name.toCaseFolded();
  qsizetype pi = 0, ni = 0, star = -1, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == QLatin1Char('?') || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == QLatin1Char('*')) {
      star = pi++;
      mark = ni;
    } else if (star >= 0) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == QLatin1Char('*')) ++pi;
  return pi == p.size();
}

// NTFS compares names by their upper-cased UTF-16 code units, one unit at a
// time (no special casing, surrogates as they are). Folding to lower case
// instead would put "[", "\", "]", "^", "_" and "`" before the letters, where
// NTFS has them after "Z".
bool NtfsNameLess(const QString& a, const QString& b) {
  const qsizetype common = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < common; ++i) {
    const char16_t x = a[i].toUpper().unicode();
    const char16_t y = b[i].toUpper().unicode();
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Names that differ only in case: the code units decide.
  for (qsizetype i = 0; i < common; ++i)
    if (a[i] != b[i]) return a[i].unicode() < b[i].unicode();
  return false;
}

QStringList ListFolder(const QString& folder, const QString& pattern,
                       EntryKind kind) {
  const QString dir_path = folder.isEmpty() ? QStringLiteral(".") : folder;
  const QByteArray native = Native(dir_path);
  const PathAt at =
      LocatePath(native.constData(), static_cast<size_t>(native.size()));
  const int fd =
      ::openat(at.folder, at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowErrno(errno, folder);
  KeepFolderHandle(native.constData(), static_cast<size_t>(native.size()), fd);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    ThrowErrno(err, folder);
  }
  QStringList names;
  while (dirent* entry = ::readdir(dir)) {
    const char* raw = entry->d_name;
    if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
    // Links, and file systems that give no type, are asked with stat; a
    // dangling link is neither kind.
    enum { kRegular, kFolder, kOther } found;
    if (entry->d_type == DT_DIR) {
      found = kFolder;
    } else if (entry->d_type == DT_REG) {
      found = kRegular;
    } else {
      struct stat st {};
      if (::fstatat(fd, raw, &st, 0) != 0)
        found = kOther;
      else
        found = S_ISDIR(st.st_mode)   ? kFolder
                : S_ISREG(st.st_mode) ? kRegular
                                      : kOther;
    }
    if (found != (kind == EntryKind::kFolders ? kFolder : kRegular)) continue;
    const QString name = QFile::decodeName(raw);
    if (WildcardMatch(pattern, name)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), NtfsNameLess);
  return names;
}

std::optional<FolderId> FolderIdentity(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const QByteArray native = Native(path);
  const PathAt at =
      LocatePath(native.constData(), static_cast<size_t>(native.size()));
  struct stat st {};
  if (::fstatat(at.folder, at.name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
    return std::nullopt;
  return FolderId{static_cast<uint64_t>(st.st_dev),
                  static_cast<uint64_t>(st.st_ino)};
}

}  // namespace tessaline
