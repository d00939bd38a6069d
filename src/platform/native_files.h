// The file-system facts a folder scan needs, on names as the file system
// holds them (bytes), without Qt: the answers platform/files.h gives for
// QString paths, so that the headless converter searches folders exactly as
// the window does. On Windows the names are UTF-8 and every call goes to the
// wide-character functions.
//
// On POSIX, inside a FolderHandleScope every query starts from an open
// handle of its folder (platform/folder_handles.h), as the window's queries
// do.
#ifndef TESSALINE_PLATFORM_NATIVE_FILES_H_
#define TESSALINE_PLATFORM_NATIVE_FILES_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::native {

// The attribute bits of platform/files.h, which are Windows' own values.
namespace attr {
inline constexpr int kReadOnly = 1;
inline constexpr int kHidden = 2;
inline constexpr int kSystem = 4;
inline constexpr int kDirectory = 16;
inline constexpr int kArchive = 32;
inline constexpr int kReparsePoint = 1024;
}  // namespace attr

// The longest path the folder scan enters, counted as the window counts it:
// in UTF-16 code units (see Utf16Length).
// kSeparator is the one paths are made with; kSeparators all that are taken
// (Windows takes "/" as well), and on Windows "C:" may start a path without
// one ("C:a.bmp", in drive C's working folder).
#ifdef _WIN32
inline constexpr size_t kMaxPath = 260;
inline constexpr char kSeparator = '\\';
inline constexpr char kSeparators[] = "\\/";
inline constexpr bool kDriveLetters = true;
#else
inline constexpr size_t kMaxPath = 4096;
inline constexpr char kSeparator = '/';
inline constexpr char kSeparators[] = "/";
inline constexpr bool kDriveLetters = false;
#endif

// Device and inode of a folder (links followed); on Windows the volume's
// serial number and the file index.
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FolderId&) const = default;
};

// The attributes of a path and, when it is a folder (links followed), its
// identity.
struct PathFacts {
  int attributes = 0;
  std::optional<FolderId> folder;
};

// One look at `path`. POSIX: directory from stat (links followed), hidden for
// a name starting with ".", read-only when the owner cannot write, reparse
// point for a symbolic link; system and archive are never set. Windows: the
// file's own attributes of those above, directory included for a link to a
// folder. Throws Error (53, 70, 76, 5) when the path cannot be examined.
PathFacts ExaminePath(const std::string& path);

// True when the path (links followed) is a regular file that opens for
// reading; it is closed again at once. Nothing else is ever opened, so a
// folder, pipe, device or socket is false without being touched.
bool CanOpenFile(const std::string& path);

enum class EntryKind { kFiles, kFolders };

// Names (without folder) of the entries of `folder` that match `pattern` (see
// WildcardMatch), in NTFS-like order (see NtfsNameLess). kFiles lists regular
// files only: pipes, devices, sockets and dangling links are left out, and no
// entry is opened to decide. kFolders lists folders without "." and "..".
// Links are followed to decide the kind. Throws Error (53, 70, 76, 5) when
// the folder cannot be read.
std::vector<std::string> ListFolder(const std::string& folder,
                                    std::string_view pattern, EntryKind kind);

// Whole-name match of `pattern`: "*" any run of UTF-16 code units, "?" one,
// any other character itself. ASCII letters match either case, and in a name
// U+017F and U+212A also match "s" and "k", as Unicode case folding has it;
// those are the only characters that fold to ASCII, so for ASCII patterns
// ("*.bmp", "*.*") this is the window's case-insensitive match exactly.
// Non-ASCII pattern characters match only themselves.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Sorts `names` in NtfsNameLess order, each name decoded once.
void SortByNtfsName(std::vector<std::string>& names);

// NTFS-like name order, as the window sorts: the names' UTF-16 code units
// upper-cased one by one (UpperUnit), then their own code units as the
// tiebreak, then their bytes (names that are not UTF-8 may decode alike).
bool NtfsNameLess(std::string_view a, std::string_view b);

// The UTF-16 code units of a UTF-8 name. A byte that does not belong to a
// valid sequence becomes one U+FFFD; such names never reach the window,
// which cannot hold them, so only the converter meets them.
std::u16string Utf16Units(std::string_view bytes);
// How many code units Utf16Units gives, without making them.
size_t Utf16Length(std::string_view bytes);

// The upper case of one UTF-16 code unit as Qt's QChar::toUpper gives it
// (simple case mapping; surrogates unchanged).
char16_t UpperUnit(char16_t unit);

// A path with doubled separators halved, as the window's CollapseBackslashes
// does: each pair of separators becomes one ("a//b" -> "a/b", "a///b" ->
// "a//b"). Leading separators become one on POSIX; on Windows (separator
// "\\") a leading one stays one and two or more become the network prefix
// "\\\\".
std::string CollapseSeparators(const std::string& path);

// True for a root the folder scan takes whatever its attributes: "/" (any
// number of them) on POSIX, a drive's root ("C:\\") on Windows.
bool IsRootPath(std::string_view path);

// True for a character that separates path parts here (kSeparators).
inline bool IsSeparator(char c) {
  return std::string_view(kSeparators).find(c) != std::string_view::npos;
}

// Where the file name of `path` starts: after its last separator, or after
// the drive of a drive-relative "C:a.bmp"; 0 for a bare name.
size_t FileNameStart(std::string_view path);

// `path` without the separators (kSeparators) it ends with, a root's
// excepted: "/data/Out/" gives "/data/Out"; "/" and "C:\" stay as they are,
// since "C:" alone names the drive's current folder.
std::string WithoutTrailingSeparators(std::string path);

// True for a file the window's folder scan leaves out for its attributes:
// exactly hidden + archive, which only Windows has.
bool HasSkippedFileAttributes(const std::string& path);

// `path` in the form in which two spellings that name one file on this
// platform's usual file systems are equal: unchanged on POSIX, upper-cased
// on Windows (UpperUnit on each UTF-16 code unit), whose names are told
// apart without regard to case.
std::string CaseKey(const std::string& path);

// For tessaline-convert, on paths as given. Exists: any entry, links
// followed. EntryExists: any entry, a dangling link included. IsFolder: an
// existing folder, links followed. None of them throws.
bool Exists(const std::string& path);
bool EntryExists(const std::string& path);
bool IsFolder(const std::string& path);

// What tells one version of a file from another, links followed: on POSIX
// its device, inode, size and modification and change times; on Windows its
// size and creation and last-write times. A file replaced or rewritten
// between two looks gives a different stamp.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // in the platform's own units
  int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};
// Nothing when the path cannot be examined.
std::optional<FileStamp> StampOf(const std::string& path);

// Gives `to` the access and modification times of `from`; 0, or the errno
// value of the failure. Nothing is done when `from` cannot be examined.
// std::fopen for a native path (UTF-8 on Windows, whatever the ANSI code
// page); null with errno set on failure.
std::FILE* OpenStdioFile(const std::string& path, const char* mode);

int CopyFileTimes(const std::string& from, const std::string& to);

}  // namespace tessaline::native

#endif  // TESSALINE_PLATFORM_NATIVE_FILES_H_
