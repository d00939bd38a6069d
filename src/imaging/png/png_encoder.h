// Tessaline's own PNG encoder: exact, deterministic, and fast. Qt-free.
//
// The PNG keeps the picture's pixel layout exactly (palette images stay
// palette images, 16-bit stays 16-bit, opaque images carry no alpha) and the
// facts the source carries: resolution (pHYs), an ICC profile (iCCP) or the
// sRGB colour space (sRGB). Nothing else is written, so equal input and equal
// options give byte-identical files, whatever the number of threads.
#ifndef TESSALINE_IMAGING_PNG_PNG_ENCODER_H_
#define TESSALINE_IMAGING_PNG_PNG_ENCODER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/atomic_file.h"
#include "imaging/cpu_features.h"
#include "imaging/image.h"

namespace tessaline::imaging {

enum class PngEffort { kFast, kDefault, kSmallest };

// Writes bytes to a file descriptor as ::write does: the count written, or -1
// with errno set.
using FileWrite = std::function<long(int fd, const uint8_t* data, size_t size)>;

struct PngOptions {
  PngEffort effort = PngEffort::kDefault;
  // Upper bound on the threads this picture may use, the caller's included.
  // 1 means everything runs on the calling thread.
  int threads = 1;
  // When set and it becomes true, the encoder stops at the next row or stripe
  // and throws PngCancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Images whose filtered data exceed this many bytes are compressed in
  // stripes with bounded memory instead of in one piece.
  size_t whole_image_limit = size_t{64} << 20;
  // Filtered bytes per stripe on the streaming path.
  size_t stripe_bytes = size_t{2} << 20;
  // The code that filters the rows; both give the same bytes.
  CodePath filter_code = CodePath::kFastest;
  // How WritePngFile's bytes reach the file; empty means ::write. A caller
  // may stand in for a file system that fills up or stops answering.
  FileWrite write;
};

// Thrown when PngOptions::cancel was raised during encoding.
struct PngCancelled {};

// Where the encoded bytes go. Write throws on failure.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const uint8_t* data, size_t size) = 0;
};

// A sink that keeps the bytes in memory.
class MemorySink : public ByteSink {
 public:
  void Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  std::vector<uint8_t> bytes;
};

// Encodes `picture` as PNG into `sink`. Throws tessaline::Error when the
// picture cannot be written as PNG or its rows fail to read, whatever the
// sink throws, and PngCancelled.
void EncodePng(const Picture& picture, ByteSink& sink,
               const PngOptions& options = {});

// Writes `picture` as a PNG file at `utf8_path` through an AtomicFile: the
// target changes only once the new file is complete, a protected target is
// refused, a link is written through. On failure (or cancel) nothing is left
// behind and the result says why. Creates no folders.
WriteResult WritePngFile(const Picture& picture, const std::string& utf8_path,
                         const PngOptions& options = {});

// Writes `png`, the bytes of a PNG that EncodePng made beforehand, as
// WritePngFile writes its own: atomically, through options.write, and
// stopping when options.cancel is raised.
WriteResult WritePngBytes(std::span<const uint8_t> png,
                          const std::string& utf8_path,
                          const PngOptions& options = {});

}  // namespace tessaline::imaging

#endif  // TESSALINE_IMAGING_PNG_PNG_ENCODER_H_
