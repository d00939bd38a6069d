// Loads a source file as a picture for the writer: bitmaps through
// Tessaline's own BMP decoder (rows read lazily, so huge files never sit in
// memory whole), every other format Qt can read (PNG, JPEG, GIF, TIFF,
// WebP...) through Qt's image readers, keeping alpha and 16-bit samples where
// Qt delivers them.
#ifndef TESSALINE_CONVERT_PICTURE_LOADER_H_
#define TESSALINE_CONVERT_PICTURE_LOADER_H_

#include <QImage>
#include <QString>
#include <memory>
#include <string>

#include "imaging/image.h"

namespace tessaline {

// Throws Error 481 ("Invalid picture", with the reason) for a file that is
// not a readable picture, 53 / 70 / 76 for a missing, forbidden or bad path,
// and 75 "not a regular file" for a pipe, device or socket, without waiting
// on it.
std::shared_ptr<const imaging::Picture> LoadPicture(const QString& path);
// The same for a native path.
std::shared_ptr<const imaging::Picture> LoadPictureFile(
    const std::string& native_path);

// The picture of a QImage in the closest exact layout. Throws Error 481 for a
// null image.
std::shared_ptr<const imaging::Picture> PictureFromQImage(const QImage& image);

}  // namespace tessaline

#endif  // TESSALINE_CONVERT_PICTURE_LOADER_H_
