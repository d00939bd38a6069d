#include "util/paths.h"

#include "platform/error.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace tessaline {

namespace {

// One pass replacing each non-overlapping doubled separator by a single one.
// Copied in runs, not character by character: scanned paths can be
// thousands of characters long.
QString HalveRuns(QStringView text, QChar sep) {
  const QChar pair[2] = {sep, sep};
  const QStringView doubled(pair, 2);
  qsizetype at = text.indexOf(doubled);
  if (at < 0) return text.toString();
  QString out;
  out.reserve(text.size());
  qsizetype from = 0;
  for (; at >= 0; at = text.indexOf(doubled, from)) {
    out.append(text.sliced(from, at + 1 - from));
    from = at + 2;
  }
  out.append(text.sliced(from));
  return out;
}

}  // namespace

QChar Separator(PathStyle style) {
  return style == PathStyle::kWindows ? QLatin1Char('\\') : QLatin1Char('/');
}

bool IsFullPath(const QString& path, PathStyle style) {
  const QChar sep = Separator(style);
  if (path.startsWith(sep)) return true;
  return style == PathStyle::kWindows && path.size() > 2 &&
         path[0].isLetter() && path[1] == QLatin1Char(':') && path[2] == sep;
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

QString CollapseSeparators(const QString& path, PathStyle style) {
  const QChar sep = Separator(style);
  const QChar pair[2] = {sep, sep};
  if (!path.contains(QStringView(pair, 2))) return path;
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
