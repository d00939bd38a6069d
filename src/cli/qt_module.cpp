// tessaline-convert-qt: the Qt half of tessaline-convert, loaded on first
// need. It runs without a QCoreApplication, as the folder scan and Qt's image
// readers allow.
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "cli/qt_module_api.h"
#include "convert/picture_loader.h"
#include "filelist/folder_scan.h"
#include "imaging/image.h"
#include "platform/error.h"

namespace tessaline {
namespace {

// LoadPicture shares its picture; the command wants one it owns.
class OwnedPicture final : public imaging::Picture {
 public:
  // Holds a share of the loaded picture for as long as this object lives, and forwards info and
  // rows to it.
  explicit OwnedPicture(std::shared_ptr<const imaging::Picture> picture)
      : picture_(std::move(picture)) {}
  const imaging::ImageInfo& info() const override { return picture_->info(); }
  std::unique_ptr<imaging::RowReader> OpenRows() const override {
    return picture_->OpenRows();
  }

 private:
  std::shared_ptr<const imaging::Picture> picture_;
};

// Uses malloc because the caller releases the block with free(). The extra byte ends the copy with
// a NUL, so a text can be read as a C string. Returns null when allocation fails.
char* MallocCopy(const char* data, size_t size) {
  char* copy = static_cast<char*>(std::malloc(size + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, data, size);
  copy[size] = '\0';
  return copy;
}

// If copying the text fails, the outcome keeps its status and number with a null message.
TessalineQtOutcome Outcome(int status, int number, const std::string& text) {
  return {status, number, MallocCopy(text.data(), text.size())};
}

// Runs `body`, turning whatever it throws into an outcome.
template <typename Body>
TessalineQtOutcome Guarded(Body body) noexcept {
  // Error is caught before the general std::exception handler so that its number survives.
  // bad_alloc is reported without a message, so nothing more is allocated while memory is short.
  try {
    body();
    return {kTessalineQtOk, 0, nullptr};
  } catch (const Error& e) {
    return Outcome(kTessalineQtError, e.number(), e.description());
  } catch (const std::bad_alloc&) {
    return {kTessalineQtNoMemory, 0, nullptr};
  } catch (const std::exception& e) {
    return Outcome(kTessalineQtFailed, 0, e.what());
  } catch (...) {
    return Outcome(kTessalineQtFailed, 0, "unexpected failure");
  }
}

}  // namespace
}  // namespace tessaline

extern "C" {

// Lets the client refuse a module whose number differs from its own.
TESSALINE_QT_EXPORT int tessaline_qt_interface(void) {
  return TESSALINE_QT_INTERFACE;
}

TESSALINE_QT_EXPORT TessalineQtOutcome tessaline_qt_scan_folder(
    const char* folder, const char* pattern, char** paths, size_t* size) {
  *paths = nullptr;
  *size = 0;
  // The outputs are cleared before the body runs, so a failed call leaves null and 0.
  return tessaline::Guarded([&] {
    const QStringList found = tessaline::ScanFolderForFiles(
        QFile::decodeName(folder), QString::fromUtf8(pattern));
    // Example: "a.bmp" and "b/c.bmp" give 14 bytes, each path followed by its NUL. MallocCopy's
    // extra NUL is not counted in `size`.
    std::string block;
    for (const QString& path : found) {
      const QByteArray native = QFile::encodeName(path);
      block.append(native.constData(), static_cast<size_t>(native.size()));
      block.push_back('\0');
    }
    char* copy = tessaline::MallocCopy(block.data(), block.size());
    // Thrown so that Guarded reports it as kTessalineQtNoMemory.
    if (copy == nullptr) throw std::bad_alloc();
    *paths = copy;
    *size = block.size();
  });
}

TESSALINE_QT_EXPORT TessalineQtOutcome tessaline_qt_load_picture(
    const char* path, tessaline::imaging::Picture** picture) {
  *picture = nullptr;
  return tessaline::Guarded([&] {
    *picture = new tessaline::OwnedPicture(
        tessaline::LoadPicture(QFile::decodeName(path)));
  });
}

}  // extern "C"
