/*
 * Keeps a one-entry registry of encoders looked up by MIME type, and routes each save through it.
 * The boolean SaveBitmapAs wraps the one with options, and ImagingSession only records whether a
 * PNG encoder was found.
 */
#include "convert/png_writer.h"

#include <cerrno>

#include "platform/files.h"

namespace tessaline {

const std::vector<ImageEncoder>& InstalledEncoders() {
  // The list is built on first use and lives for the whole program, so the pointers that
  // FindEncoderByMime hands out stay valid.
  static const std::vector<ImageEncoder> encoders = {
      {QStringLiteral("image/png"), &imaging::WritePngFile},
  };
  return encoders;
}

bool FindEncoderByMime(const QString& mime_type, const ImageEncoder** encoder) {
  for (const ImageEncoder& e : InstalledEncoders()) {
    if (QString::compare(e.mime_type, mime_type, Qt::CaseInsensitive) == 0) {
      *encoder = &e;
      return true;
    }
  }
  return false;
}

bool SaveBitmapAs(const imaging::Picture* picture, const QString& path,
                  const QString& mime_type) {
  return SaveBitmapAs(picture, path, mime_type, SaveOptions{}).written();
}

imaging::WriteResult SaveBitmapAs(const imaging::Picture* picture,
                                  const QString& path, const QString& mime_type,
                                  const SaveOptions& options) {
  using imaging::WriteResult;
  if (picture == nullptr)
    return WriteResult::BadPicture("there is no picture to write");
  const ImageEncoder* encoder = nullptr;
  if (!FindEncoderByMime(mime_type, &encoder))
    return WriteResult::BadPicture(
        QStringLiteral("no encoder for %1").arg(mime_type).toStdString());
  // The checks run in order: null picture, then encoder, then empty path. A null picture is
  // therefore reported even when the path is empty too.
  if (path.isEmpty()) return WriteResult::IoError(ENOENT, "no file name");
  return encoder->save(*picture, NativePath(path), options);
}

bool ImagingSession::Start() {
  const ImageEncoder* png = nullptr;
  started_ = FindEncoderByMime(QStringLiteral("image/png"), &png);
  return started_;
}

void ImagingSession::Stop() { started_ = false; }

}  // namespace tessaline
