// Where a bitmap's bytes come from: a file read with positioned reads (so
// several row readers can share it) or a memory buffer, and the
// little-endian words every header field is read as. Not for callers.
#ifndef TESSALINE_IMAGING_BMP_BMP_BYTE_SOURCE_H_
#define TESSALINE_IMAGING_BMP_BMP_BYTE_SOURCE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "imaging/bmp/bmp_internal.h"
#include "imaging/source_file.h"
#include "platform/error.h"

namespace tessaline::imaging::bmp_internal {

inline uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}
inline int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  uint64_t size() const { return size_; }
  // Reads up to n bytes at `offset`; fewer only at the end of the data.
  virtual size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) const = 0;

  // Reads exactly n bytes or fails with "truncated file: <what> ...".
  void ReadExact(uint64_t offset, uint8_t* out, size_t n,
                 const char* what) const {
    if (n == 0) return;
    if (offset > size_ || size_ - offset < n || ReadAt(offset, out, n) != n) {
      Fail(BmpStatus::kTruncated,
           std::string("truncated file: the file ends inside the ") + what);
    }
  }

 protected:
  uint64_t size_ = 0;
};

// A memory buffer, or a private copy of it when a picture must outlive the
// caller's bytes.
class MemorySource : public ByteSource {
 public:
  MemorySource(std::span<const uint8_t> bytes, bool copy) {
    if (copy) {
      copy_.assign(bytes.begin(), bytes.end());
      bytes = copy_;
    }
    data_ = bytes;
    size_ = data_.size();
  }
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) const override {
    if (offset >= size_ || n == 0) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    std::memcpy(out, data_.data() + offset, n);
    return n;
  }

 private:
  std::vector<uint8_t> copy_;
  std::span<const uint8_t> data_;
};

class FileSource : public ByteSource {
 public:
  // A folder where a picture file was expected counts as no file at all.
  explicit FileSource(const std::string& utf8_path)
      : file_(OpenSourceFile(utf8_path, Error(errnum::kFileNotFound))) {
    size_ = file_.size();
  }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) const override {
    return file_.ReadAt(offset, out, n);
  }

 private:
  SourceFile file_;
};

}  // namespace tessaline::imaging::bmp_internal

#endif  // TESSALINE_IMAGING_BMP_BMP_BYTE_SOURCE_H_
