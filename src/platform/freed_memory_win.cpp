#include "platform/freed_memory.h"

namespace tessaline::native {

// The Windows heap keeps what is freed and decommits on its own.
void KeepFreedMemory() {}
void ReturnFreedMemory() {}

}  // namespace tessaline::native
