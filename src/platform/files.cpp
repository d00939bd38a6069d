#include "platform/files.h"

#include <QDir>
#include <QFileInfo>

namespace tessaline {

int FileAttributes(const QString& path) {
  return native::ExaminePath(path.toUtf8().toStdString()).attributes;
}

bool FileExists(const QString& path) {
  return !path.isEmpty() && QFileInfo::exists(path);
}

QChar NativeSeparator() { return QDir::separator(); }

}  // namespace tessaline
