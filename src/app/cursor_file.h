// Reads the pointer pictures shipped beside the program (.cur and .ico).
#ifndef TESSALINE_APP_CURSOR_FILE_H_
#define TESSALINE_APP_CURSOR_FILE_H_

#include <QByteArray>
#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <optional>

namespace tessaline {

struct CursorPicture {
  QImage image;
  QPoint hotspot;
};

// The first image of an icon or cursor file and its hotspot: the one stored
// in a .cur file, the centre for a .ico. Entries may be PNG or DIB
// (32-bit with alpha, or 24/8/4/1-bit with the AND mask). Nothing for data
// that is not such a file.
std::optional<CursorPicture> DecodeCursorData(const QByteArray& data);

// The pointer made from a file; throws Error 53 when it cannot be read and
// 481 "Invalid picture" when it holds no usable picture.
QCursor LoadCursorFile(const QString& path);

}  // namespace tessaline

#endif  // TESSALINE_APP_CURSOR_FILE_H_
