#include "util/paths.h"

#include "platform/error.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace tessaline {

namespace {

// One pass replacing each non-overlapping doubled separator by a single one.
QString HalveRuns(QStringView text, QChar sep) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    out.append(text[i]);
    if (text[i] == sep && i + 1 < text.size() && text[i + 1] == sep) ++i;
  }
  return out;
}

}  // namespace

QChar Separator(PathStyle style) {
  return style == PathStyle::kWindows ? QLatin1Char('\\') : QLatin1Char('/');
}

QString FileNamePart(const QString& path, PathStyle style) {
  return path.mid(path.lastIndexOf(Separator(style)) + 1);
}

QString FolderPart(const QString& path, PathStyle style) {
  const qsizetype p = path.lastIndexOf(Separator(style));
  return p < 0 ? QString() : path.left(p + 1);
}

QString StripExtension(const QString& name) {
  const qsizetype p = name.lastIndexOf(QLatin1Char('.'));
  return p >= 1 ? name.left(p) : name;
}

bool IsFolder(const QString& path) {
  try {
    return (FileAttributes(path) & attr::kDirectory) != 0;
  } catch (...) {
    return false;
  }
}

QString CollapseBackslashes(const QString& path, PathStyle style) {
  const QChar sep = Separator(style);
  if (!path.startsWith(sep)) return HalveRuns(path, sep);
  qsizetype k = 0;
  while (k < path.size() && path[k] == sep) ++k;
  const QString rest = HalveRuns(QStringView(path).mid(k), sep);
  // A path rooted on the current drive (one `\`) must not turn into a network
  // path; POSIX has no network prefix at all.
  const int prefix = (style == PathStyle::kWindows && k >= 2) ? 2 : 1;
  return QString(prefix, sep) + rest;
}

QString DesktopFolder() {
  const QString desktop = DesktopLocation();
  if (desktop.isEmpty()) throw Error(errnum::kInvalidArgument);
  if (desktop.endsWith(Separator())) return desktop;
  return desktop + Separator();
}

}  // namespace tessaline
