/*
 * Decodes the first picture of an icon or cursor file into a QImage with a hotspot, and makes a
 * pointer from it. LoadCursorFile reads the file and passes the bytes to DecodeCursorData.
 * DecodeCursorData checks the file header and the first directory entry, then decodes that entry
 * as PNG through Qt or as a DIB through DecodeDib. U16 and U32 read little-endian values at a byte
 * offset without bounds checks, so each caller checks sizes first.
 */
#include "app/cursor_file.h"

#include <QFile>
#include <QPixmap>
#include <cstdint>

#include "platform/error.h"

namespace tessaline {

namespace {

// Little-endian: the bytes 0x34 0x12 give 0x1234.
uint16_t U16(const QByteArray& d, qsizetype at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) |
                               static_cast<uint8_t>(d[at + 1]) << 8);
}
uint32_t U32(const QByteArray& d, qsizetype at) {
  return static_cast<uint32_t>(U16(d, at)) |
         static_cast<uint32_t>(U16(d, at + 2)) << 16;
}

// A DIB entry: header, palette, colour rows, then the 1-bit AND mask; both
// bottom-up; the header's height counts both halves.
std::optional<QImage> DecodeDib(const QByteArray& dib) {
  // A 40-byte header is the smallest accepted, and every field read below lies within it.
  if (dib.size() < 40) return std::nullopt;
  const uint32_t header_size = U32(dib, 0);
  const int32_t width = static_cast<int32_t>(U32(dib, 4));
  const int32_t double_height = static_cast<int32_t>(U32(dib, 8));
  const int bpp = U16(dib, 14);
  const uint32_t compression = U32(dib, 16);
  uint32_t colors_used = U32(dib, 32);
  if (header_size < 40 || header_size > 256 || compression != 0)
    return std::nullopt;
  if (width <= 0 || width > 512 || double_height <= 0 || double_height > 1024)
    return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
    return std::nullopt;
  // The height field counts colour rows and mask rows together, so 64 means a 32-row picture; a
  // height of 1 halves to 0 and is turned away.
  const int height = double_height / 2;
  if (height <= 0) return std::nullopt;
  // A paletted picture whose count is 0, or too large for its depth, uses the full 2^bpp entries,
  // e.g. 16 for 4 bits.
  if (bpp <= 8 && (colors_used == 0 || colors_used > (1u << bpp)))
    colors_used = 1u << bpp;
  if (bpp > 8) colors_used = 0;

  const qsizetype palette_at = header_size;
  const qsizetype pixels_at =
      palette_at + 4 * static_cast<qsizetype>(colors_used);
  // Rows are padded to whole 4-byte words: 10 pixels at 24 bits take 30 bytes, so the stride is
  // 32.
  const qsizetype stride =
      ((static_cast<qsizetype>(width) * bpp + 31) / 32) * 4;
  const qsizetype mask_stride = ((static_cast<qsizetype>(width) + 31) / 32) * 4;
  const qsizetype mask_at = pixels_at + stride * height;
  // The mask is used only when all its rows fit. The colour rows must fit or nothing is decoded,
  // which also keeps every pixel and palette read below inside the data.
  const bool has_mask = mask_at + mask_stride * height <= dib.size();
  if (mask_at > dib.size()) return std::nullopt;

  QImage image(width, height, QImage::Format_ARGB32);
  bool any_alpha = false;
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom-up, so image row 0 reads the last stored row.
    const qsizetype row = pixels_at + stride * (height - 1 - y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      uint8_t b = 0, g = 0, r = 0, a = 255;
      if (bpp == 32 || bpp == 24) {
        const qsizetype p = row + static_cast<qsizetype>(x) * (bpp / 8);
        b = static_cast<uint8_t>(dib[p]);
        g = static_cast<uint8_t>(dib[p + 1]);
        r = static_cast<uint8_t>(dib[p + 2]);
        if (bpp == 32) {
          a = static_cast<uint8_t>(dib[p + 3]);
          any_alpha = any_alpha || a != 0;
        }
      } else {
        const qsizetype bit = static_cast<qsizetype>(x) * bpp;
        const uint8_t byte = static_cast<uint8_t>(dib[row + bit / 8]);
        // The leftmost pixel sits in the high bits: at 4 bits, x=2 takes the high nibble of byte 1
        // (shift 4) and x=3 its low nibble (shift 0).
        const int shift = 8 - bpp - static_cast<int>(bit % 8);
        const uint32_t index = (byte >> shift) & ((1u << bpp) - 1);
        // An index beyond the palette leaves the pixel opaque black.
        if (index < colors_used) {
          const qsizetype p = palette_at + 4 * static_cast<qsizetype>(index);
          b = static_cast<uint8_t>(dib[p]);
          g = static_cast<uint8_t>(dib[p + 1]);
          r = static_cast<uint8_t>(dib[p + 2]);
        }
      }
      out[x] = qRgba(r, g, b, a);
    }
  }
  // Without an alpha channel of its own the AND mask says what is clear.
  if (has_mask && !(bpp == 32 && any_alpha)) {
    for (int y = 0; y < height; ++y) {
      const qsizetype row = mask_at + mask_stride * (height - 1 - y);
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x) {
        const uint8_t byte = static_cast<uint8_t>(dib[row + x / 8]);
        if (byte & (0x80 >> (x % 8))) out[x] = qRgba(0, 0, 0, 0);
      }
    }
  }
  return image;
}

}  // namespace

std::optional<CursorPicture> DecodeCursorData(const QByteArray& data) {
  // This is the 6-byte file header plus one 16-byte directory entry; only the first entry is ever
  // read.
  if (data.size() < 6 + 16) return std::nullopt;
  const uint16_t type = U16(data, 2);
  const uint16_t count = U16(data, 4);
  // The reserved word must be 0; type 1 is an icon and type 2 a cursor.
  if (U16(data, 0) != 0 || (type != 1 && type != 2) || count == 0)
    return std::nullopt;
  const uint32_t size = U32(data, 6 + 8);
  const uint32_t offset = U32(data, 6 + 12);
  // The check is written as a subtraction so that offset plus size cannot wrap around.
  if (offset > static_cast<uint32_t>(data.size()) ||
      size > static_cast<uint32_t>(data.size()) - offset)
    return std::nullopt;
  const QByteArray entry = data.mid(offset, size);

  std::optional<QImage> image;
  if (entry.startsWith("\x89PNG")) {
    QImage png;
    if (png.loadFromData(entry, "PNG")) image = png;
  } else {
    image = DecodeDib(entry);
  }
  if (!image || image->isNull()) return std::nullopt;

  CursorPicture picture;
  picture.image = *image;
  if (type == 2) {
    // In a cursor's directory entry, bytes 4 and 6 hold the hotspot's x and y.
    picture.hotspot = QPoint(U16(data, 6 + 4), U16(data, 6 + 6));
  } else {
    picture.hotspot = QPoint(image->width() / 2, image->height() / 2);
  }
  // The hotspot is clamped onto the picture, e.g. an x of 40 on a 32-wide image becomes 31.
  picture.hotspot.setX(qBound(0, picture.hotspot.x(), image->width() - 1));
  picture.hotspot.setY(qBound(0, picture.hotspot.y(), image->height() - 1));
  return picture;
}

QCursor LoadCursorFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw Error(errnum::kFileNotFound);
  // Pointer pictures are small; anything large is not one.
  const QByteArray data = file.read(4 * 1024 * 1024);
  const std::optional<CursorPicture> picture = DecodeCursorData(data);
  if (!picture) throw Error(errnum::kInvalidPicture);
  return QCursor(QPixmap::fromImage(picture->image), picture->hotspot.x(),
                 picture->hotspot.y());
}

}  // namespace tessaline
