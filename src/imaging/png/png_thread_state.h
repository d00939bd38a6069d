// Per-thread working state of the encoder: buffers and compressors kept
// across pictures, so that a batch reuses them instead of allocating fresh
// memory (and fresh compressor tables) per file.
#ifndef TESSALINE_IMAGING_PNG_PNG_THREAD_STATE_H_
#define TESSALINE_IMAGING_PNG_PNG_THREAD_STATE_H_

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "imaging/png/png_buffer.h"
#include "imaging/png/png_cost_driven_deflater.h"
#include "imaging/png/png_run_length_deflater.h"

namespace tessaline::imaging::png {

struct ThreadState {
  ThreadState() = default;
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
  ~ThreadState();

  // libdeflate's compressor at `level`, made on first use.
  libdeflate_compressor* Deflater(int level);
  // A raw-deflate zlib stream at `level`, reset for a new stripe.
  z_stream* Stream(int level);

  Buffer filtered, compressed, raw;
  // The rows filtered by the classic rule, and the matcher's output of them.
  Buffer classic_filtered, classic_compressed;
  RunLengthDeflater run_length;
  std::vector<uint8_t> run_length_out;
  CostDrivenDeflater cost_driven;
  std::vector<uint8_t> cost_driven_out;

 private:
  struct Compressor {
    int level = 0;
    libdeflate_compressor* c = nullptr;
  };
  std::vector<Compressor> compressors_;
  z_stream z_{};
  int z_level_ = -1;
};

// The calling thread's state.
ThreadState& ThisThreadState();

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_THREAD_STATE_H_
