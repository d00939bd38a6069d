// Writing a PNG file atomically: the encoder writes into an AtomicFile, which
// takes the target's place once complete.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "imaging/atomic_file.h"
#include "imaging/png/png_encoder.h"
#include "platform/error.h"

namespace tessaline::imaging {
namespace {

std::atomic<size_t> g_fail_after{0};
std::atomic<int> g_fail_errno{0};
std::atomic<bool> g_stall{false};

class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}

  void Write(const uint8_t* data, size_t size) override {
    if (used_ + size > sizeof buffer_) {
      Flush();
      if (size >= sizeof buffer_) {
        WriteAll(data, size);
        return;
      }
    }
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
  }

  void Flush() {
    WriteAll(buffer_, used_);
    used_ = 0;
  }

 private:
  void WriteAll(const uint8_t* data, size_t size) {
    while (size > 0) {
      size_t chunk = size;
      const int inject = g_fail_errno.load(std::memory_order_relaxed);
      if (inject != 0) {
        const size_t limit = g_fail_after.load(std::memory_order_relaxed);
        if (written_ >= limit) throw FileFailure{inject, {}};
        chunk = std::min(chunk, limit - written_);
      }
      // Stands for a file system that stopped answering mid-file.
      while (written_ > 0 && g_stall.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const ssize_t n = ::write(fd_, data, chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileFailure{errno, {}};
      }
      if (n == 0) throw FileFailure{ENOSPC, {}};
      data += n;
      size -= static_cast<size_t>(n);
      written_ += static_cast<size_t>(n);
    }
  }

  int fd_;
  size_t used_ = 0;
  size_t written_ = 0;
  uint8_t buffer_[1 << 16];
};

}  // namespace

namespace testing {
void InjectWriteFailure(size_t after_bytes, int error_number) {
  g_fail_after.store(after_bytes);
  g_fail_errno.store(error_number);
}
void StallWrites(bool stall) { g_stall.store(stall); }
}  // namespace testing

WriteResult WritePngFile(const Picture& picture, const std::string& utf8_path,
                         const PngOptions& options) {
  // Every way out of here, exceptions of any kind included, closes the
  // temporary file and removes it unless it took the target's place.
  try {
    AtomicFile file(utf8_path);
    FdSink sink(file.descriptor());
    EncodePng(picture, sink, options);
    sink.Flush();
    file.Commit();
    return WriteResult::Written();
  } catch (const FileFailure& f) {
    if (f.system_error == ECANCELED) return WriteResult::Cancelled();
    return WriteResult::IoError(f.system_error, f.description);
  } catch (const PngCancelled&) {
    return WriteResult::Cancelled();
  } catch (const Error& e) {
    return WriteResult::BadPicture(e.description());
  } catch (const std::bad_alloc&) {
    return WriteResult::IoError(ENOMEM);
  } catch (const std::system_error& e) {
    return WriteResult::IoError(e.code().value(), e.what());
  } catch (const std::exception& e) {
    return WriteResult::IoError(0, e.what());
  } catch (...) {
    return WriteResult::IoError(0, "unexpected failure");
  }
}

}  // namespace tessaline::imaging
