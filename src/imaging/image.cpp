/*
 * Derives each format's sample layout through switches and holds a fully decoded picture, checked
 * when it is built to cover every row. Its reader copies rows top-first, one per call, starting at
 * row index times row_bytes. The reader borrows the picture by reference, so the picture must
 * outlive every reader opened from it.
 */
#include "imaging/image.h"

#include <cstring>

#include "platform/error.h"

namespace tessaline::imaging {

int ChannelCount(PixelFormat f) {
  switch (f) {
    case PixelFormat::kRgb8:
    case PixelFormat::kRgb16:
      return 3;
    case PixelFormat::kRgba8:
    case PixelFormat::kRgba16:
      return 4;
    default:
      return 1;
  }
}

int BitDepth(PixelFormat f) {
  switch (f) {
    case PixelFormat::kIndexed1:
      return 1;
    case PixelFormat::kIndexed2:
      return 2;
    case PixelFormat::kIndexed4:
      return 4;
    case PixelFormat::kGray16:
    case PixelFormat::kRgb16:
    case PixelFormat::kRgba16:
      return 16;
    default:
      return 8;
  }
}

int BitsPerPixel(PixelFormat f) { return BitDepth(f) * ChannelCount(f); }

bool IsIndexed(PixelFormat f) {
  return f == PixelFormat::kIndexed1 || f == PixelFormat::kIndexed2 ||
         f == PixelFormat::kIndexed4 || f == PixelFormat::kIndexed8;
}

bool HasAlpha(PixelFormat f) {
  return f == PixelFormat::kRgba8 || f == PixelFormat::kRgba16;
}

size_t RowBytes(PixelFormat f, uint32_t width) {
  // Rounds bits up to whole bytes: kIndexed4 at width 5 is 20 bits, so (20 + 7) / 8 = 3 bytes.
  return (static_cast<size_t>(width) * BitsPerPixel(f) + 7) / 8;
}

namespace {

class MemoryRowReader : public RowReader {
 public:
  MemoryRowReader(const MemoryPicture& picture) : picture_(picture) {}
  void ReadRow(std::span<uint8_t> out) override {
    const size_t bytes = picture_.info().row_bytes();
    // Throws once all rows have been read, or when the span is shorter than a row; a longer span
    // gets only row_bytes written.
    if (out.size() < bytes || row_ >= picture_.info().height)
      throw Error(errnum::kInvalidArgument,
                  "row read past the end of the picture");
    std::memcpy(out.data(), picture_.pixels().data() + row_ * bytes, bytes);
    ++row_;
  }

 private:
  const MemoryPicture& picture_;
  size_t row_ = 0;
};

}  // namespace

MemoryPicture::MemoryPicture(ImageInfo info, std::vector<uint8_t> pixels)
    : info_(std::move(info)), pixels_(std::move(pixels)) {
  // Extra bytes are allowed; only a buffer too short for every row is rejected.
  if (pixels_.size() < info_.row_bytes() * info_.height)
    throw Error(errnum::kInvalidArgument,
                "pixel buffer smaller than the image");
}

std::unique_ptr<RowReader> MemoryPicture::OpenRows() const {
  return std::make_unique<MemoryRowReader>(*this);
}

}  // namespace tessaline::imaging
