#include "convert/png_writer.h"

#include <QFile>

namespace tessaline {

const std::vector<ImageEncoder>& InstalledEncoders() {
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
  return SaveBitmapAs(picture, path, mime_type, SaveOptions{}, nullptr);
}

bool SaveBitmapAs(const imaging::Picture* picture, const QString& path,
                  const QString& mime_type, const SaveOptions& options,
                  QString* reason) {
  auto fail = [&](const QString& why) {
    if (reason != nullptr) *reason = why;
    return false;
  };
  if (picture == nullptr)
    return fail(QStringLiteral("there is no picture to write"));
  const ImageEncoder* encoder = nullptr;
  if (!FindEncoderByMime(mime_type, &encoder))
    return fail(QStringLiteral("no encoder for %1").arg(mime_type));
  if (path.isEmpty())
    return fail(QStringLiteral("could not be written: no file name"));
  std::string why;
  const QByteArray native = QFile::encodeName(path);
  if (!encoder->save(*picture, std::string(native.constData(), native.size()),
                     options, &why))
    return fail(QString::fromStdString(why));
  return true;
}

bool ImagingSession::Start() {
  const ImageEncoder* png = nullptr;
  started_ = FindEncoderByMime(QStringLiteral("image/png"), &png);
  return started_;
}

void ImagingSession::Stop() { started_ = false; }

}  // namespace tessaline
