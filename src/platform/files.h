// File-system facts for paths as the window holds them (QString): attribute
// bits, existence and the separator. The Qt-free layer (native_files.h)
// answers; this only converts the path.
#ifndef TESSALINE_PLATFORM_FILES_H_
#define TESSALINE_PLATFORM_FILES_H_

#include <QString>
#include <string>

#include "platform/native_files.h"

namespace tessaline {

// The attribute bits and folder facts are the Qt-free layer's, so the window
// and the converter speak of the same values.
namespace attr = native::attr;
using FolderId = native::FolderId;
using PathFacts = native::PathFacts;
using native::kMaxPath;

// Attribute bits of a path (native::ExaminePath). Throws Error (53, 70, 76)
// when the path cannot be examined.
int FileAttributes(const QString& path);

// True when the path exists (links followed: a dangling link does not);
// false on any failure.
bool FileExists(const QString& path);

// The native separator: "\" on Windows, "/" elsewhere.
QChar NativeSeparator();

// The path as the Qt-free layer takes it: UTF-8 on every system (on Windows
// that layer widens it for the wide-character functions). QFile::encodeName
// gives the ANSI code page on Windows, which cannot hold most names.
std::string NativePath(const QString& path);

// A folder path without the separators it ends with, a root's excepted
// (native::WithoutTrailingSeparators): the form the window keeps folders in.
QString WithoutTrailingSeparators(const QString& folder);

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_FILES_H_
