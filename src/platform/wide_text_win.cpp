/*
 * Implements the Windows text boundary: UTF-8 and UTF-16 conversion through the Windows conversion
 * calls, GetLastError codes mapped to errno values, and checks of one file name against what
 * Windows refuses.
 */
#include "platform/wide_text.h"

#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace tessaline::win {

std::wstring Wide(std::string_view utf8) {
  // Empty input returns at once, since both calls fail on a zero length.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // A first call without a buffer returns the UTF-16 length; the second fills a string of exactly
  // that many units.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // Same two-step sizing as Wide, counted in UTF-8 bytes.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0,
                                    nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr,
                      nullptr);
  return utf8;
}

int ErrnoFromWindowsError(unsigned long code) {
  // Beyond the header's list, a too-long name, an existing file and lack of memory map to
  // ENAMETOOLONG, EEXIST and ENOMEM.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return ENOENT;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// Checks characters first, then the trailing dot or space, then device names, so "CON." reports
// the trailing dot.
std::string ForbiddenNameReason(std::string_view name) {
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Each byte is checked alone, so the bytes of multibyte UTF-8 characters, all 128 or above,
    // pass.
    if (u < 32 ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      return "Windows does not allow the character '" +
             (u < 32 ? "\\x" + std::to_string(u) : std::string(1, c)) +
             "' in a file name";
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return "Windows does not allow a file name that ends with a dot or a space";
  if (IsDeviceName(name))
    return "Windows reserves the name '" + std::string(name) + "' for a device";
  return {};
}

bool IsDeviceName(std::string_view name) {
  // Reserved whatever follows the first dot, and with trailing spaces.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  // "com3 .txt" gives the stem "COM3", which is reserved; "COM0" and "COM10" are not.
  const bool numbered = stem.size() == 4 &&
                        (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                        stem[3] >= '1' && stem[3] <= '9';
  return numbered || stem == "CON" || stem == "PRN" || stem == "AUX" ||
         stem == "NUL";
}

}  // namespace tessaline::win
