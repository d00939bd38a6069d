/*
 * Builds the window's output paths as QStrings: the source's file name, split in the given path
 * style, becomes a PNG name, which is joined to a folder before CollapseSeparators removes the
 * doubled separator.
 */
#include "convert/conversion_run.h"

#include "convert/conversion_outcome.h"

namespace tessaline {

namespace {

QString PngName(const QString& source, PathStyle style) {
  return QString::fromStdString(
      PngFileNameFor(FileNamePart(source, style).toStdString()));
}

}  // namespace

QString OutputPathInFolder(const QString& folder, const QString& source,
                           PathStyle style) {
  return CollapseSeparators(folder + Separator(style) + PngName(source, style),
                            style);
}

QString OutputPathBesideSource(const QString& source, PathStyle style) {
  // The folder keeps its trailing separator; the doubled one collapses.
  return CollapseSeparators(
      FolderPart(source, style) + Separator(style) + PngName(source, style),
      style);
}

// QString::toStdString gives UTF-8, the text RunTally keys its files and reasons by.
std::string DisplayText(const QString& path) { return path.toStdString(); }

}  // namespace tessaline
