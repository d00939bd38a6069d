#include "imaging/png/png_page_memory.h"

namespace tessaline::imaging::png {

// Windows gives large pages only to accounts holding a privilege users do
// not have: buffers come from the ordinary allocator.
PageMapping MapHugePages(size_t) { return {}; }

void UnmapPages(void*, size_t) {}

}  // namespace tessaline::imaging::png
