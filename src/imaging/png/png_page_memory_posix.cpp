/*
 * Maps anonymous memory for large buffers and advises the kernel to back it with huge pages. It
 * maps one extra huge page so that a 2 MiB-aligned range of the rounded size fits inside, and
 * returns both ranges; UnmapPages must get base and size, not data and capacity.
 */
#include <sys/mman.h>

#include <new>

#include "imaging/png/png_page_memory.h"

namespace tessaline::imaging::png {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

PageMapping MapHugePages(size_t size) {
  // Requests under one huge page get an empty mapping.
  if (size < kHugePage) return {};
  // Huge pages need 2 MiB alignment, so map one huge page more and align.
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  // For example, a request of 3 MiB rounds to 4 MiB and maps 6 MiB.
  const size_t mapped = rounded + kHugePage;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t aligned =
      (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage;
  // The madvise result is ignored, so the pages stay usable even if the kernel declines huge
  // pages.
  madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
  PageMapping pages;
  pages.base = p;
  pages.size = mapped;
  pages.data = reinterpret_cast<uint8_t*>(aligned);
  pages.capacity = rounded;
  return pages;
}

void UnmapPages(void* base, size_t size) { munmap(base, size); }

}  // namespace tessaline::imaging::png
