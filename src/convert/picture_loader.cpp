/*
 * Turns a source file into an imaging::Picture. LoadPictureFile reads the file's head and sends
 * bitmaps to the BMP decoder. Anything else is opened once through OpenSourceFile and handed to
 * QImageReader as a QFile on that open handle. PictureFromQImage then copies the decoded QImage
 * into a MemoryPicture whose layout is chosen from the QImage format: indexed images keep their
 * palette, grayscale stays gray, deep formats become big-endian 16-bit samples, and the rest
 * become 8-bit RGB or RGBA.
 */
#include "convert/picture_loader.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <cstring>

#include "convert/qt_source_file.h"
#include "convert/source_head.h"
#include "imaging/bmp/bmp_decoder.h"
#include "imaging/source_file.h"
#include "platform/error.h"
#include "platform/files.h"

namespace tessaline {
namespace {

using imaging::ColorSpace;
using imaging::ImageInfo;
using imaging::MemoryPicture;
using imaging::PixelFormat;

// Formats with more than 8 bits per channel, including the 10-bit packed and floating-point ones,
// are converted to 16-bit RGBA or RGBX before copying.
bool Is16BitFormat(QImage::Format f) {
  switch (f) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
      return true;
    default:
      return false;
  }
}

// The high byte is written first, the order PNG samples use: 0x1234 becomes 0x12 then 0x34.
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Size, resolution and colour space; the pixel layout is the copy's.
ImageInfo DescribeQImage(const QImage& source) {
  ImageInfo info;
  info.width = static_cast<uint32_t>(source.width());
  info.height = static_cast<uint32_t>(source.height());
  // Resolution is kept only when both axes are known; otherwise the info's defaults stand.
  if (source.dotsPerMeterX() > 0 && source.dotsPerMeterY() > 0) {
    info.x_pixels_per_metre = static_cast<uint32_t>(source.dotsPerMeterX());
    info.y_pixels_per_metre = static_cast<uint32_t>(source.dotsPerMeterY());
  }
  const QColorSpace space = source.colorSpace();
  if (space.isValid()) {
    // An sRGB space is marked as sRGB rather than embedded. Other valid spaces are kept only when
    // Qt gives an ICC profile for them; otherwise the default colour space stays.
    if (space == QColorSpace(QColorSpace::SRgb)) {
      info.color_space = ColorSpace::kSrgb;
    } else if (!space.iccProfile().isEmpty()) {
      const QByteArray icc = space.iccProfile();
      info.color_space = ColorSpace::kIccProfile;
      info.icc_profile.assign(icc.begin(), icc.end());
    }
  }
  info.source_description = "Qt image";
  return info;
}

// Rows whose bytes are already in our layout.
std::vector<uint8_t> CopyRows(const QImage& image, const ImageInfo& info) {
  // Exactly row_bytes are taken from each scanline, which drops Qt's row padding and requires that
  // the image is already in the layout info.format describes.
  const size_t row_bytes = info.row_bytes();
  std::vector<uint8_t> pixels(row_bytes * info.height);
  for (uint32_t y = 0; y < info.height; ++y)
    std::memcpy(pixels.data() + y * row_bytes,
                image.constScanLine(static_cast<int>(y)), row_bytes);
  return pixels;
}

// 16-bit samples, `channels` of every `stride` in Qt's native order, written
// big-endian as PNG stores them.
std::vector<uint8_t> CopyRows16(const QImage& image, const ImageInfo& info,
                                int channels, int stride) {
  // Example: RGBX64 has four samples per pixel; with channels 3 and stride 4, pixel x reads
  // samples 4x to 4x+2, drops X, and writes 6 bytes at offset 6x.
  std::vector<uint8_t> pixels(info.row_bytes() * info.height);
  for (uint32_t y = 0; y < info.height; ++y) {
    const auto* in = reinterpret_cast<const uint16_t*>(
        image.constScanLine(static_cast<int>(y)));
    uint8_t* out = pixels.data() + y * info.row_bytes();
    for (uint32_t x = 0; x < info.width; ++x)
      for (int c = 0; c < channels; ++c)
        PutBe16(out + (x * channels + c) * 2, in[x * stride + c]);
  }
  return pixels;
}

std::vector<uint8_t> CopyIndexed(const QImage& source, ImageInfo& info) {
  // MonoLSB holds the leftmost pixel in the low bit; converting it to Mono moves that pixel to the
  // high bit, the bit order the copied rows are then taken in.
  const QImage image = source.format() == QImage::Format_MonoLSB
                           ? source.convertToFormat(QImage::Format_Mono)
                           : source;
  info.format = image.format() == QImage::Format_Mono ? PixelFormat::kIndexed1
                                                      : PixelFormat::kIndexed8;
  for (QRgb c : image.colorTable())
    info.palette.push_back(
        {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
         static_cast<uint8_t>(qBlue(c)), static_cast<uint8_t>(qAlpha(c))});
  // An indexed image with no colour table gets black and white as its two entries.
  if (info.palette.empty())
    info.palette = {{0, 0, 0, 255}, {255, 255, 255, 255}};
  std::vector<uint8_t> pixels = CopyRows(image, info);
  // Indices past the palette would make an invalid PNG: show them as the
  // last entry, as a viewer would show something defined.
  if (info.format == PixelFormat::kIndexed8 && info.palette.size() < 256) {
    const uint8_t last = static_cast<uint8_t>(info.palette.size() - 1);
    for (uint8_t& p : pixels) p = std::min(p, last);
  }
  // A one-entry palette is doubled, so that both 1-bit pixel values, 0 and 1, have an entry.
  if (info.format == PixelFormat::kIndexed1 && info.palette.size() < 2)
    info.palette.push_back(info.palette.back());
  return pixels;
}

}  // namespace

std::shared_ptr<const imaging::Picture> PictureFromQImage(
    const QImage& source) {
  if (source.isNull())
    throw Error(errnum::kInvalidPicture, "the picture is empty");
  ImageInfo info = DescribeQImage(source);
  std::vector<uint8_t> pixels;
  const QImage::Format f = source.format();
  // Whether the format has an alpha channel, not whether any pixel is transparent, chooses between
  // the RGB and RGBA layouts below.
  const bool alpha = source.hasAlphaChannel();
  if (f == QImage::Format_Indexed8 || f == QImage::Format_Mono ||
      f == QImage::Format_MonoLSB) {
    pixels = CopyIndexed(source, info);
  } else if (f == QImage::Format_Grayscale8 || f == QImage::Format_Alpha8) {
    info.format = PixelFormat::kGray8;
    pixels = CopyRows(source.convertToFormat(QImage::Format_Grayscale8), info);
  } else if (f == QImage::Format_Grayscale16) {
    info.format = PixelFormat::kGray16;
    // Grayscale16 rows need no conversion: each pixel is one 16-bit sample, so channels and stride
    // are both 1.
    pixels = CopyRows16(source, info, 1, 1);
  } else if (Is16BitFormat(f)) {
    info.format = alpha ? PixelFormat::kRgba16 : PixelFormat::kRgb16;
    // Any other deep format is converted to RGBA64 or RGBX64, four 16-bit samples per pixel; RGBX
    // keeps only the first three, hence stride 4 with channels 3.
    pixels = CopyRows16(source.convertToFormat(alpha ? QImage::Format_RGBA64
                                                     : QImage::Format_RGBX64),
                        info, alpha ? 4 : 3, 4);
  } else {
    info.format = alpha ? PixelFormat::kRgba8 : PixelFormat::kRgb8;
    // Everything left, such as RGB32 or ARGB32, is converted to the byte-ordered RGBA8888 or
    // RGB888 that kRgba8 and kRgb8 copy directly.
    pixels = CopyRows(source.convertToFormat(alpha ? QImage::Format_RGBA8888
                                                   : QImage::Format_RGB888),
                      info);
  }
  return std::make_shared<MemoryPicture>(std::move(info), std::move(pixels));
}

std::shared_ptr<const imaging::Picture> LoadPicture(const QString& path) {
  return LoadPictureFile(NativePath(path));
}

std::shared_ptr<const imaging::Picture> LoadPictureFile(
    const std::string& native_path) {
  // An empty path is reported as not found before any file is touched.
  if (native_path.empty()) throw Error(errnum::kPathNotFound);
  if (HeadLooksLikeBmp(ReadSourceHead(native_path)))
    return imaging::LoadBmpFile(native_path);
  // Qt reads from a file opened here and never opens the path itself, as its
  // own open would wait forever on a pipe. With no name to go by, the reader
  // is picked by the content alone.
  imaging::SourceFile source = imaging::OpenSourceFile(
      native_path,
      Error(errnum::kInvalidPicture, "is a folder, not a picture"));
  // The QFile borrows source's open handle and is declared after it, so it is destroyed first, as
  // OpenAsQFile requires.
  QFile file;
  if (!OpenAsQFile(source, file))
    throw Error(errnum::kInvalidPicture,
                "could not be read: " + file.errorString().toStdString());
  QImageReader reader(&file);
  // With auto-transform off, an EXIF orientation is not applied and the pixels are written as
  // stored.
  reader.setAutoTransform(false);
  const QImage image = reader.read();
  if (image.isNull())
    throw Error(
        errnum::kInvalidPicture,
        "not a readable picture: " + reader.errorString().toStdString());
  return PictureFromQImage(image);
}

}  // namespace tessaline
