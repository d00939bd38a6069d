#include <cstdlib>  // says whether the C library is glibc

#include "platform/freed_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessaline::native {

#if defined(__GLIBC__)
// glibc maps blocks above its threshold afresh and unmaps them when freed,
// and hands the top of its heaps back once this much is free there.
void KeepFreedMemory() {
  constexpr int kMapAbove = 32 << 20;  // the most glibc takes
  constexpr int kTrimAbove = 256 << 20;
  mallopt(M_MMAP_THRESHOLD, kMapAbove);
  mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

void ReturnFreedMemory() { malloc_trim(0); }
#else
void KeepFreedMemory() {}
void ReturnFreedMemory() {}
#endif

}  // namespace tessaline::native
