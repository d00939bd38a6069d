// File-system facts in the terms the program speaks: attribute bits,
// existence, openability, sorted wildcard listings and folder identity.
#ifndef TESSALINE_PLATFORM_FILES_H_
#define TESSALINE_PLATFORM_FILES_H_

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "platform/native_files.h"

namespace tessaline {

// The attribute bits and folder facts are the Qt-free layer's, so both
// scans speak of the same values.
namespace attr = native::attr;
using FolderId = native::FolderId;
using PathFacts = native::PathFacts;

// The longest path the folder scan enters.
#ifdef _WIN32
inline constexpr int kMaxPath = 260;
#else
inline constexpr int kMaxPath = 4096;
#endif

// Attribute bits of a path. Throws Error (53, 70, 76) when the path cannot be
// examined. On POSIX: directory from stat (links followed), hidden for a name
// starting with ".", read-only when the owner cannot write, reparse point for
// a symbolic link; system and archive are never set.
int FileAttributes(const QString& path);

// True when the last-modification time of the path can be read (files and
// folders alike); false on any failure.
bool FileExists(const QString& path);

// True when the path (links followed) is a regular file that opens for
// reading; it is closed again at once. Nothing else is ever opened, so a
// folder, pipe, device or socket is false without being touched.
bool CanOpenFile(const QString& path);

enum class EntryKind { kFiles, kFolders };

// Names (without folder) of the entries of `folder` that match the wildcard
// `pattern` (`*` and `?`, case-insensitive; "*.*" matches every name), sorted
// the way an NTFS folder lists them (see NtfsNameLess).
// kFiles lists regular files only: pipes, devices, sockets and dangling links
// are left out, and no entry is opened to decide. kFolders lists folders
// without "." and "..". Links are followed to decide the kind. Throws Error
// (53, 70, 76) when the folder cannot be read.
QStringList ListFolder(const QString& folder, const QString& pattern,
                       EntryKind kind);

// Case-insensitive wildcard match of a whole name.
bool WildcardMatch(const QString& pattern, const QString& name);

// NTFS-like name order: the names upper-cased, compared by UTF-16 code unit,
// then their own code units as the tiebreak. So "[", "\", "]", "^", "_" and
// "`" come after "Z", not before "a", and "é" after all of them.
bool NtfsNameLess(const QString& a, const QString& b);

// Device and inode of a folder (links followed), for entering each folder at
// most once per scan. Empty when the folder cannot be examined.
std::optional<FolderId> FolderIdentity(const QString& path);

// The attributes of a path and, when it is a folder (links followed), its
// identity, from one look. Throws as FileAttributes does.
PathFacts ExaminePath(const QString& path);

// The native separator: "\" on Windows, "/" elsewhere.
QChar NativeSeparator();

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_FILES_H_
