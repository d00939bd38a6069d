// The Windows side's boundary with the rest of the program, which speaks
// UTF-8: paths become UTF-16 only for the wide-character file functions (no
// ANSI code page anywhere), and Windows error codes are told in the errno
// terms the shared code maps to the program's numbers. Windows only.
#ifndef TESSALINE_PLATFORM_WIDE_TEXT_H_
#define TESSALINE_PLATFORM_WIDE_TEXT_H_

#include <string>
#include <string_view>

namespace tessaline::win {

// UTF-8 to UTF-16. A byte that is not valid UTF-8 becomes U+FFFD, which
// names no file, so such a path is not found rather than some other one.
std::wstring Wide(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view wide);

// The errno value for a GetLastError() code: ERROR_FILE_NOT_FOUND ->
// ENOENT, ERROR_PATH_NOT_FOUND and bad names -> ENOTDIR, ERROR_ACCESS_DENIED
// and sharing or lock violations -> EACCES, a full disk -> ENOSPC, else EIO.
int ErrnoFromWindowsError(unsigned long code);

// Why Windows refuses `name` (the last part of a path) as a file name, or ""
// when it does not: a reserved device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, with or without an extension), a character Windows forbids
// (< > : " / \ | ? * or a control code), or a trailing dot or space.
std::string ForbiddenNameReason(std::string_view name);

// True for a reserved device name (see above): opening it opens the device.
bool IsDeviceName(std::string_view name);

}  // namespace tessaline::win

#endif  // TESSALINE_PLATFORM_WIDE_TEXT_H_
