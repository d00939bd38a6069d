// A file system under the PNG writer that fails or stops answering when a
// test says so, given to the writer as its way of writing
// (imaging::PngOptions::write, or the window's environment).
#ifndef TESSALINE_TESTS_SUPPORT_FAULTY_WRITES_H_
#define TESSALINE_TESTS_SUPPORT_FAULTY_WRITES_H_

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "imaging/png/png_encoder.h"

namespace tessaline::testing {

class FaultyWrites {
 public:
  // Once `after_bytes` bytes of a file are in, its writes fail with
  // `error_number` (an errno value); 0 writes normally again.
  void FailAfter(size_t after_bytes, int error_number) {
    fail_after_.store(after_bytes);
    fail_errno_.store(error_number);
  }
  // From now on, every write after a file's first waits until Release(),
  // as on a file system that stopped answering mid-file.
  void Stall() {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stalled_ = false;
    }
    released_.notify_all();
  }
  // Returns once a writer is held by Stall(), its file half-written: true,
  // or false when none was held within a minute (a writer that failed or
  // finished before its second write).
  bool WaitUntilStalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    return held_.wait_for(lock, std::chrono::minutes(1),
                          [this] { return writers_held_ > 0; });
  }

  // The way of writing to hand to the writer. The writer fills each file
  // from its start, so the file's offset counts the bytes already in.
  imaging::FileWrite Write() {
    return [this](int fd, const uint8_t* data, size_t size) -> long {
      const off_t offset = ::lseek(fd, 0, SEEK_CUR);
      if (offset < 0) return -1;
      const size_t written = static_cast<size_t>(offset);
      if (written > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stalled_) {
          ++writers_held_;
          held_.notify_all();
          released_.wait(lock, [this] { return !stalled_; });
          --writers_held_;
        }
      }
      const int error_number = fail_errno_.load();
      if (error_number != 0) {
        const size_t limit = fail_after_.load();
        if (written >= limit) {
          errno = error_number;
          return -1;
        }
        size = std::min(size, limit - written);
      }
      return static_cast<long>(::write(fd, data, size));
    };
  }

 private:
  std::atomic<size_t> fail_after_{0};
  std::atomic<int> fail_errno_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  std::condition_variable held_;
  bool stalled_ = false;
  int writers_held_ = 0;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_FAULTY_WRITES_H_
