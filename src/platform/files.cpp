/*
 * Converts the window's QString paths to UTF-8, hands them to the Qt-free layer, and converts its
 * answers back to QString.
 */
#include "platform/files.h"

#include <QDir>
#include <QFileInfo>

namespace tessaline {

int FileAttributes(const QString& path) {
  return native::ExaminePath(NativePath(path)).attributes;
}

bool FileExists(const QString& path) {
  // An empty path is answered false before Qt is asked.
  return !path.isEmpty() && QFileInfo::exists(path);
}

QChar NativeSeparator() { return QDir::separator(); }

std::string NativePath(const QString& path) { return path.toStdString(); }

QString WithoutTrailingSeparators(const QString& folder) {
  return QString::fromStdString(
      native::WithoutTrailingSeparators(NativePath(folder)));
}

}  // namespace tessaline
