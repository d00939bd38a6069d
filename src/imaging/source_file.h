// Opens a source file for reading without ever waiting on, or acting on,
// something that is not a file: opening a pipe that has no writer blocks until
// one comes, and opening a device can act on the device. Every reader of a
// source (the head check, the BMP decoder, Qt's readers) opens it here.
// Qt-free.
#ifndef TESSALINE_IMAGING_SOURCE_FILE_H_
#define TESSALINE_IMAGING_SOURCE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace tessaline::imaging {

// An open regular file, closed when its owner goes.
class SourceFile {
 public:
#ifdef _WIN32
  using Handle = void*;  // a HANDLE
  static constexpr Handle kNoHandle = nullptr;
#else
  using Handle = int;  // a file descriptor
  static constexpr Handle kNoHandle = -1;
#endif

  SourceFile() = default;
  SourceFile(Handle handle, uint64_t size) : handle_(handle), size_(size) {}
  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  bool is_open() const { return handle_ != kNoHandle; }
  Handle handle() const { return handle_; }
  // The size when the file was opened.
  uint64_t size() const { return size_; }
  // Gives up the handle; the caller closes it.
  Handle Release();
  // Reads up to `n` bytes at `offset` without moving any file position, so
  // that threads may share the file; fewer at the end of the file or on a
  // read error.
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) const;

 private:
  static void Close(Handle handle);

  Handle handle_ = kNoHandle;
  uint64_t size_ = 0;
};

// The description of the error for a pipe, device or socket given as a source.
inline constexpr char kNotRegularFile[] = "not a regular file";

// Opens `path` for reading (on POSIX the path's bytes as the file system holds
// them, on Windows UTF-8) and makes sure it is a regular file; the descriptor
// is blocking again when returned. On Windows others may go on reading,
// writing, renaming or deleting the file meanwhile, as nothing of theirs
// should wait on a conversion. Throws Error:
//  - 53 / 70 / 76 / 5 (ErrnoToErrorNumber) when the path cannot be opened;
//  - a copy of `if_folder` for a folder, which each reader words its own way;
//  - 75 "not a regular file" for a pipe, device, socket or anything else that
//    is not a file. Such a path is recognised before it is opened, and is
//    checked again on what was opened in case the path changed meanwhile.
SourceFile OpenSourceFile(const std::string& path, const Error& if_folder);

}  // namespace tessaline::imaging

#endif  // TESSALINE_IMAGING_SOURCE_FILE_H_
