// Writing a PNG file atomically: the encoder writes into an AtomicFile, which
// takes the target's place once complete.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <system_error>

#include "imaging/atomic_file.h"
#include "imaging/png/png_encoder.h"
#include "platform/error.h"

namespace tessaline::imaging {
namespace {

class FdSink : public ByteSink {
 public:
  FdSink(int fd, const FileWrite& write) : fd_(fd), write_(write) {}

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
      const long n =
          write_ ? write_(fd_, data, size) : ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileFailure{errno, {}};
      }
      if (n == 0) throw FileFailure{ENOSPC, {}};
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  int fd_;
  const FileWrite& write_;
  size_t used_ = 0;
  uint8_t buffer_[1 << 16];
};

// Writes through an AtomicFile what `fill` puts into the sink, and says how
// it went. Every way out of here, exceptions of any kind included, closes
// the temporary file and removes it unless it took the target's place.
template <typename Fill>
WriteResult WriteAtomically(const std::string& utf8_path,
                            const PngOptions& options, Fill fill) {
  try {
    AtomicFile file(utf8_path);
    FdSink sink(file.descriptor(), options.write);
    fill(sink);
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

}  // namespace

WriteResult WritePngFile(const Picture& picture, const std::string& utf8_path,
                         const PngOptions& options) {
  return WriteAtomically(utf8_path, options, [&](ByteSink& sink) {
    EncodePng(picture, sink, options);
  });
}

WriteResult WritePngBytes(std::span<const uint8_t> png,
                          const std::string& utf8_path,
                          const PngOptions& options) {
  return WriteAtomically(utf8_path, options, [&](ByteSink& sink) {
    // In pieces as the encoder writes, so that a close need not wait for a
    // slow disk to take the whole file.
    constexpr size_t kPiece = size_t{1} << 16;
    for (size_t at = 0; at < png.size(); at += kPiece) {
      if (options.cancel && options.cancel->load()) throw PngCancelled{};
      sink.Write(png.data() + at, std::min(kPiece, png.size() - at));
    }
  });
}

}  // namespace tessaline::imaging
