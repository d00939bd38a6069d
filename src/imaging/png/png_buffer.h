// A growable byte buffer for large working areas. Its contents are left
// uninitialised (no page is touched before it is used), and on Linux large
// buffers ask for transparent huge pages, since first touches of fresh 4 KiB
// pages cost more than the compression of the bytes in them.
#ifndef TESSALINE_IMAGING_PNG_PNG_BUFFER_H_
#define TESSALINE_IMAGING_PNG_PNG_BUFFER_H_

#include <cstddef>
#include <cstdint>

namespace tessaline::imaging::png {

class Buffer {
 public:
  Buffer() = default;
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;

  // At least `size` bytes; earlier contents are not kept when it grows.
  uint8_t* Reserve(size_t size);
  uint8_t* data() { return data_; }
  size_t capacity() const { return capacity_; }
  void Release();

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  void* map_base_ = nullptr;  // set when the memory came from mmap
  size_t map_size_ = 0;
};

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_BUFFER_H_
