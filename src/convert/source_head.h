// The first bytes of a source file, read to tell a bitmap (Tessaline's own
// decoder) from every other format (Qt's readers). Qt-free, so that the
// headless converter decides the same way as the window without loading Qt.
#ifndef TESSALINE_CONVERT_SOURCE_HEAD_H_
#define TESSALINE_CONVERT_SOURCE_HEAD_H_

#include <string>

namespace tessaline {

// Up to 16 bytes from the start of the file at `native_path` (the path's bytes
// as the file system holds them). Throws Error 53 / 70 / 76 for a missing,
// forbidden or bad path, 75 "not a regular file" for a pipe, device or socket
// (never waiting on it), and 481 for a folder or a file that cannot be read.
std::string ReadSourceHead(const std::string& native_path);

// True when `head` starts a bitmap.
bool HeadLooksLikeBmp(const std::string& head);

}  // namespace tessaline

#endif  // TESSALINE_CONVERT_SOURCE_HEAD_H_
