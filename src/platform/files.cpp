#include "platform/files.h"

#include <QFile>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/folder_handles.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace tessaline {

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

std::string NativeString(const QString& path) {
  const QByteArray native = Native(path);
  return std::string(native.constData(), static_cast<size_t>(native.size()));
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
  return native::ExaminePath(NativeString(path));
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
  return native::CanOpenFile(NativeString(path));
}

bool WildcardMatch(const QString& pattern, const QString& name) {
  return native::WildcardMatch(pattern.toStdString(), name.toStdString());
}

bool NtfsNameLess(const QString& a, const QString& b) {
  return native::NtfsNameLess(a.toStdString(), b.toStdString());
}

QStringList ListFolder(const QString& folder, const QString& pattern,
                       EntryKind kind) {
  const std::vector<std::string> found = native::ListFolder(
      NativeString(folder), pattern.toStdString(),
      kind == EntryKind::kFolders ? native::EntryKind::kFolders
                                  : native::EntryKind::kFiles);
  QStringList names;
  names.reserve(static_cast<qsizetype>(found.size()));
  for (const std::string& name : found)
    names.push_back(QFile::decodeName(QByteArray::fromStdString(name)));
  return names;
}

std::optional<FolderId> FolderIdentity(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  try {
    return native::ExaminePath(NativeString(path)).folder;
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace tessaline
