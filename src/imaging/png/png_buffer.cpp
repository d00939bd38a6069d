/*
 * Owns one block of working memory, taken either from a page mapping or from new[]. It keeps the
 * mapping's base and size apart from data_ and capacity_, so that Release returns the block the
 * way it came. Moves hand the block over and leave the source empty.
 */
#include "imaging/png/png_buffer.h"

#include <utility>

#include "imaging/png/png_page_memory.h"

namespace tessaline::imaging::png {

Buffer::~Buffer() { Release(); }

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      map_base_(std::exchange(other.map_base_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    map_base_ = std::exchange(other.map_base_, nullptr);
    map_size_ = std::exchange(other.map_size_, 0);
  }
  return *this;
}

void Buffer::Release() {
  if (map_base_ != nullptr) {
    UnmapPages(map_base_, map_size_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  capacity_ = 0;
  map_base_ = nullptr;
  map_size_ = 0;
}

uint8_t* Buffer::Reserve(size_t size) {
  if (size <= capacity_) return data_;
  // Growing frees the old block first, so earlier contents are lost and at most one block is held
  // at a time.
  Release();
  if (size == 0) return data_;
  const PageMapping pages = MapHugePages(size);
  if (pages.base != nullptr) {
    map_base_ = pages.base;
    map_size_ = pages.size;
    data_ = pages.data;
    capacity_ = pages.capacity;
    return data_;
  }
  data_ = new uint8_t[size];
  capacity_ = size;
  return data_;
}

}  // namespace tessaline::imaging::png
