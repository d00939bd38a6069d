/*
 * Each check asks the processor once and keeps the answer in a function-local static; builds
 * without TESSALINE_X86_VECTORS answer false.
 */
#include "imaging/cpu_features.h"

namespace tessaline::imaging {

bool CpuHasSsse3() {
#ifdef TESSALINE_X86_VECTORS
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#else
  return false;
#endif
}

bool CpuHasAvx2() {
#ifdef TESSALINE_X86_VECTORS
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace tessaline::imaging
