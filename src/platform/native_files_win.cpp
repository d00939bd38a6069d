// Windows: the file's own attributes, listings with FindFirstFileExW, and
// folder identity from the volume serial number and file index; every path
// goes through the wide-character functions.
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/folder_handles.h"
#include "platform/native_files.h"
#include "platform/wide_text.h"

namespace tessaline::native {
namespace {

// Asking to share everything keeps a query from being refused by, or blocking, other openers of
// the same file.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attribute bits the program speaks of; the others (compressed,
// offline...) are no business of the scan.
constexpr DWORD kKnownAttributes = attr::kReadOnly | attr::kHidden |
                                   attr::kSystem | attr::kDirectory |
                                   attr::kArchive | attr::kReparsePoint;

// A Windows error code goes through errno to the program's error number, so both platforms report
// a failure with the same number and text.
[[noreturn]] void ThrowWindows(DWORD code, const std::string& path) {
  const int err = win::ErrnoFromWindowsError(code);
  const int number = ErrnoToErrorNumber(err);
  std::string text = StandardDescription(number);
  if (number == errnum::kInvalidArgument) text = std::strerror(err);
  throw Error(number, text + ": " + path);
}

std::wstring WidePath(const std::string& path) { return win::Wide(path); }

// An open handle to what `path` names, links followed; folders too.
HANDLE OpenForQuery(const std::wstring& path) {
  // Access 0 asks for no read or write rights, only for metadata; FILE_FLAG_BACKUP_SEMANTICS lets
  // a folder be opened, and without FILE_FLAG_OPEN_REPARSE_POINT a link is followed to what it
  // names.
  return CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

PathFacts ExaminePath(const std::string& path) {
  if (path.empty())
    throw Error(errnum::kPathNotFound, "Path not found: empty path");
  const std::wstring wide = WidePath(path);
  // These are the entry's own attributes, so a link keeps its reparse-point bit, and the values
  // are kept unconverted because the attr constants are Windows' own.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) ThrowWindows(GetLastError(), path);
  PathFacts facts;
  facts.attributes = static_cast<int>(attributes & kKnownAttributes);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // The identity of the folder a junction or link leads to, so that a
    // link back up the tree is seen as the folder it names.
    const HANDLE h = OpenForQuery(wide);
    BY_HANDLE_FILE_INFORMATION info;
    // When the handle cannot be opened or asked, the directory bit stays set but `folder` stays
    // empty.
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
      // The two halves of the file index become one number: high 1 and low 2 give 0x100000002.
      facts.folder =
          FolderId{info.dwVolumeSerialNumber,
                   (static_cast<uint64_t>(info.nFileIndexHigh) << 32) |
                       info.nFileIndexLow};
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return facts;
}

bool CanOpenFile(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // A folder is never opened; a device name has no attributes of a file.
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Only a disk file counts: a name that opens a character device or a pipe gives another file
  // type and is false.
  const bool ok = GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  return ok;
}

std::vector<std::string> ListFolder(const std::string& folder,
                                    std::string_view pattern, EntryKind kind) {
  std::string dir = folder.empty() ? "." : folder;
  // "C:\pics" becomes "C:\pics\*" and an empty folder ".\*": everything is listed and
  // WildcardMatch alone applies the pattern.
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  WIN32_FIND_DATAW found;
  const HANDLE find =
      FindFirstFileExW(WidePath(dir + '*').c_str(), FindExInfoBasic, &found,
                       FindExSearchNameMatch, nullptr, 0);
  std::vector<std::string> names;
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // The search fails this way only when there is no entry at all, as a drive's root can have no
    // "." entry, so an empty list is returned instead of an error.
    if (code == ERROR_FILE_NOT_FOUND) return names;  // not even "." there
    ThrowWindows(code, folder);
  }
  do {
    const std::wstring_view raw = found.cFileName;
    // continue in a do-while goes to the condition, so FindNextFileW still moves to the next
    // entry.
    if (raw == L"." || raw == L"..") continue;
    // The kind comes from the directory bit in the find data alone; no entry is opened to decide.
    const bool is_folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if ((kind == EntryKind::kFolders) != is_folder) continue;
    // Matching is done on the UTF-8 name, as on POSIX, so both platforms match the same patterns.
    std::string name = win::Utf8(raw);
    if (WildcardMatch(pattern, name)) names.push_back(std::move(name));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  SortByNtfsName(names);
  return names;
}

std::string CollapseSeparators(const std::string& path) {
  // Only backslashes are halved here: "\\\server\\share" has a leading run of 3, which becomes
  // "\\", and the rest becomes "server\share".
  if (path.find("\\\\") == std::string::npos) return path;
  std::string out;
  out.reserve(path.size());
  const size_t leading = path.find_first_not_of('\\');
  size_t from = 0;
  if (leading != 0) {
    // One stays one; more are the network prefix.
    out.append(leading == 1 ? 1 : 2, '\\');
    // A path of backslashes only ends as one or two of them.
    if (leading == std::string::npos) return out;
    from = leading;
  }
  for (;;) {
    const size_t at = path.find("\\\\", from);
    if (at == std::string::npos) {
      out.append(path, from, std::string::npos);
      return out;
    }
    out.append(path, from, at + 1 - from);
    from = at + 2;
  }
}

bool IsRootPath(std::string_view path) {
  // "C:" alone is too short and is not a root; "c:\\" is, and "C:/" is not, since only backslashes
  // may follow the colon.
  if (path.size() < 3 || path[1] != ':') return false;
  const char drive = path[0];
  if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')))
    return false;
  return path.find_first_not_of('\\', 2) == std::string_view::npos;
}

bool HasSkippedFileAttributes(const std::string& path) {
  // Equality, not a mask: any further bit, such as read-only or system, keeps the file.
  return GetFileAttributesW(WidePath(path).c_str()) ==
         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
}

std::string CaseKey(const std::string& path) {
  // Each UTF-16 unit is upper-cased alone and the result made UTF-8 again; the cast holds because
  // wchar_t is 16 bits on Windows.
  std::u16string units = Utf16Units(path);
  for (char16_t& unit : units) unit = UpperUnit(unit);
  return win::Utf8(std::wstring_view(
      reinterpret_cast<const wchar_t*>(units.data()), units.size()));
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  // The mode is made wide as well, since _wfopen takes both as wide strings.
  return _wfopen(WidePath(path).c_str(), win::Wide(mode).c_str());
}

bool Exists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A reparse point is opened to follow it, so a link whose target is gone is false here.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  const HANDLE h = OpenForQuery(WidePath(path));
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool EntryExists(const std::string& path) {
  // The entry's own attributes are read without following it, so a dangling link still exists
  // here.
  return !path.empty() &&
         GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  // A link to a folder carries the directory bit itself, so it counts as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<FileStamp> StampOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard,
                            &data))
    return std::nullopt;
  // FILETIME values and sizes come as two 32-bit halves; the times are in the 100 ns units of
  // FILETIME, and device and inode stay 0.
  const auto whole = [](DWORD high, DWORD low) {
    return (static_cast<uint64_t>(high) << 32) | low;
  };
  FileStamp stamp;
  stamp.size = whole(data.nFileSizeHigh, data.nFileSizeLow);
  stamp.modified = static_cast<int64_t>(whole(
      data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime));
  // On Windows `changed` holds the creation time.
  stamp.changed = static_cast<int64_t>(whole(
      data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime));
  return stamp;
}

int CopyFileTimes(const std::string& from, const std::string& to) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(from).c_str(), GetFileExInfoStandard,
                            &data))
    return 0;  // nothing to copy
  const HANDLE h =
      CreateFileW(WidePath(to).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return win::ErrnoFromWindowsError(GetLastError());
  const bool ok =
      SetFileTime(h, nullptr, &data.ftLastAccessTime, &data.ftLastWriteTime);
  // The error is read before CloseHandle, which could replace it.
  const DWORD code = GetLastError();
  CloseHandle(h);
  return ok ? 0 : win::ErrnoFromWindowsError(code);
}

}  // namespace tessaline::native
