// Atomic writing of a PNG file: temporary file in the target folder, renamed
// over the target once complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "imaging/png/png_encoder.h"
#include "platform/error.h"

namespace tessaline::imaging {
namespace {

std::atomic<size_t> g_fail_after{0};
std::atomic<int> g_fail_errno{0};

// errno failures of the file itself, kept apart from the picture's errors so
// the reason can say "could not be written".
struct WriteFailure {
  int error_number;
};

std::string ErrnoText(int e) { return std::strerror(e); }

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
        if (written_ >= limit) throw WriteFailure{inject};
        chunk = std::min(chunk, limit - written_);
      }
      const ssize_t n = ::write(fd_, data, chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw WriteFailure{errno};
      }
      if (n == 0) throw WriteFailure{ENOSPC};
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

// Permission bits for a new file: 0666 less the process's umask, read without
// changing it (umask() itself would race with other threads creating files).
mode_t NewFileMode() {
  static const mode_t mode = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0)
        return static_cast<mode_t>(0666 &
                                   ~std::stoul(line.substr(6), nullptr, 8));
    }
    return static_cast<mode_t>(0644);
  }();
  return mode;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

namespace testing {
void InjectWriteFailure(size_t after_bytes, int error_number) {
  g_fail_after.store(after_bytes);
  g_fail_errno.store(error_number);
}
}  // namespace testing

bool WritePngFile(const Picture& picture, const std::string& utf8_path,
                  const PngOptions& options, std::string* reason) {
  auto fail = [&](const std::string& why) {
    if (reason != nullptr) *reason = why;
    return false;
  };
  if (utf8_path.empty() || utf8_path.back() == '/')
    return fail("could not be written: no file name");
  struct stat target;
  if (::stat(utf8_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
    return fail("could not be written: " + ErrnoText(EISDIR));

  // A short fixed-form name, so that a target name at the length limit still
  // leaves room for the temporary one.
  std::string temp = FolderOf(utf8_path) + "/.tessaline-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("could not be written: " + ErrnoText(errno));

  std::string why;
  try {
    ::fchmod(fd, NewFileMode());
    FdSink sink(fd);
    EncodePng(picture, sink, options);
    sink.Flush();
  } catch (const WriteFailure& f) {
    why = "could not be written: " + ErrnoText(f.error_number);
  } catch (const PngCancelled&) {
    why = "cancelled";
  } catch (const Error& e) {
    why = e.description();
  } catch (const std::bad_alloc&) {
    why = "could not be written: " + ErrnoText(ENOMEM);
  }
  if (::close(fd) != 0 && why.empty())
    why = "could not be written: " + ErrnoText(errno);
  if (why.empty() && ::rename(temp.c_str(), utf8_path.c_str()) != 0)
    why = "could not be written: " + ErrnoText(errno);
  if (!why.empty()) {
    ::unlink(temp.c_str());
    return fail(why);
  }
  return true;
}

}  // namespace tessaline::imaging
