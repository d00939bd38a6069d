#include "imaging/source_file.h"

#include <utility>

// Opening and reading are each platform's own (source_file_posix.cpp,
// source_file_win.cpp); owning the handle is shared.
namespace tessaline::imaging {

SourceFile::SourceFile(SourceFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), size_(other.size_) {}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  if (this != &other) {
    if (is_open()) Close(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
    size_ = other.size_;
  }
  return *this;
}

SourceFile::~SourceFile() {
  if (is_open()) Close(handle_);
}

SourceFile::Handle SourceFile::Release() {
  return std::exchange(handle_, kNoHandle);
}

}  // namespace tessaline::imaging
