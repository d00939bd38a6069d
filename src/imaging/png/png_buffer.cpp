#include "imaging/png/png_buffer.h"

#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tessaline::imaging::png {
namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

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
#ifdef __linux__
  if (map_base_ != nullptr) {
    munmap(map_base_, map_size_);
  } else {
    delete[] data_;
  }
#else
  delete[] data_;
#endif
  data_ = nullptr;
  capacity_ = 0;
  map_base_ = nullptr;
  map_size_ = 0;
}

uint8_t* Buffer::Reserve(size_t size) {
  if (size <= capacity_) return data_;
  Release();
  if (size == 0) return data_;
#ifdef __linux__
  if (size >= kHugePage) {
    // Huge pages need 2 MiB alignment, so map one huge page more and align.
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    const size_t mapped = rounded + kHugePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) /
                              kHugePage * kHugePage;
    madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
    map_base_ = p;
    map_size_ = mapped;
    data_ = reinterpret_cast<uint8_t*>(aligned);
    capacity_ = rounded;
    return data_;
  }
#endif
  data_ = new uint8_t[size];
  capacity_ = size;
  return data_;
}

}  // namespace tessaline::imaging::png
