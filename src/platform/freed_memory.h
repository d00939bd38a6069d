// What becomes of the memory the process frees: kept for its next
// allocations while the window's run holds pictures and PNGs ahead of their
// turns, and handed back to the system when the run ends.
#ifndef TESSALINE_PLATFORM_FREED_MEMORY_H_
#define TESSALINE_PLATFORM_FREED_MEMORY_H_

namespace tessaline::native {

// Freed blocks, large ones too, are kept for the next allocations instead of
// being handed back to the system at once: memory fresh from the system
// costs the kernel's time at every page it gives, and a run that holds each
// PNG in memory until its turn would pay that for every byte it writes.
void KeepFreedMemory();

// Hands the freed memory that is kept back to the system.
void ReturnFreedMemory();

}  // namespace tessaline::native

#endif  // TESSALINE_PLATFORM_FREED_MEMORY_H_
