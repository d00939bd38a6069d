/*
 * Caches, per thread, one libdeflate compressor for each level asked for and one raw zlib stream
 * that is rebuilt only when its level changes and otherwise reset; the destructor frees them all.
 */
#include "imaging/png/png_thread_state.h"

#include <new>

namespace tessaline::imaging::png {

ThreadState::~ThreadState() {
  for (Compressor& c : compressors_) libdeflate_free_compressor(c.c);
  if (z_level_ >= 0) deflateEnd(&z_);
}

libdeflate_compressor* ThreadState::Deflater(int level) {
  for (Compressor& c : compressors_)
    if (c.level == level) return c.c;
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (c == nullptr) throw std::bad_alloc();
  compressors_.push_back({level, c});
  return c;
}

z_stream* ThreadState::Stream(int level) {
  if (z_level_ != level) {
    if (z_level_ >= 0) deflateEnd(&z_);
    // Marked unset before initialising, so that if deflateInit2 fails the destructor does not call
    // deflateEnd on a stream that was never set up.
    z_level_ = -1;
    z_ = z_stream{};
    if (deflateInit2(&z_, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
      throw std::bad_alloc();
    z_level_ = level;
  } else {
    deflateReset(&z_);
  }
  return &z_;
}

ThreadState& ThisThreadState() {
  thread_local ThreadState state;
  return state;
}

}  // namespace tessaline::imaging::png
