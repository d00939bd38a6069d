// Large working buffers straight from the system's pages, each platform in
// its own file (png_page_memory_posix.cpp, png_page_memory_win.cpp). Not for
// callers outside the encoder's Buffer.
#ifndef TESSALINE_IMAGING_PNG_PNG_PAGE_MEMORY_H_
#define TESSALINE_IMAGING_PNG_PNG_PAGE_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace tessaline::imaging::png {

struct PageMapping {
  void* base = nullptr;  // what UnmapPages takes back; null: no mapping made
  size_t size = 0;
  uint8_t* data = nullptr;  // `capacity` usable bytes inside the mapping
  size_t capacity = 0;
};

// At least `size` bytes on transparent huge pages, for sizes where they pay;
// no mapping (base null) where they do not or the platform has none, and the
// caller allocates as usual. Throws std::bad_alloc when the mapping fails.
PageMapping MapHugePages(size_t size);
void UnmapPages(void* base, size_t size);

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_PAGE_MEMORY_H_
