#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/files.h"
#include "platform/folders.h"

namespace tessaline {

QString ProgramFolder() {
  const QString exe_dir = QCoreApplication::applicationDirPath();
  // Installed as <prefix>/bin/tessaline: the data is in
  // <prefix>/share/tessaline.
  const QString installed =
      QDir::cleanPath(exe_dir + QStringLiteral("/../share/tessaline"));
  if (QFileInfo(exe_dir).fileName() == QLatin1String("bin") &&
      QFileInfo(installed).isDir())
    return installed;
  return exe_dir;
}

QString DesktopLocation() {
  QString desktop =
      QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Machines without a desktop environment name a ~/Desktop that does not
  // exist; the home folder is where such a user expects results instead.
  if (!desktop.isEmpty() && !QFileInfo(desktop).isDir()) {
    const QString home =
        QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (!home.isEmpty() && QFileInfo(home).isDir()) desktop = home;
  }
  return WithoutTrailingSeparators(desktop);
}

}  // namespace tessaline
