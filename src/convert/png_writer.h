// The writer the conversion run hands each loaded picture to: the picture,
// the output path and a MIME type in, true or false out. The encoder is
// picked from a registry by MIME type, matched without regard to case;
// "image/png" is Tessaline's own PNG encoder. No message comes from here.
#ifndef TESSALINE_CONVERT_PNG_WRITER_H_
#define TESSALINE_CONVERT_PNG_WRITER_H_

#include <QString>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "imaging/png/png_encoder.h"

namespace tessaline {

// Speed, threads and cancelling of one save.
using SaveOptions = imaging::PngOptions;

// One installed encoder: the MIME type it answers to and how it saves.
struct ImageEncoder {
  QString mime_type;
  // Writes the picture to a path atomically; on failure any existing file
  // stays untouched.
  imaging::WriteResult (*save)(const imaging::Picture& picture,
                               const std::string& native_path,
                               const SaveOptions& options);
};

// The installed encoders, in lookup order.
const std::vector<ImageEncoder>& InstalledEncoders();

// True and `encoder` set to the first installed encoder whose MIME type
// equals `mime_type` without regard to case; false and `encoder` untouched
// otherwise.
bool FindEncoderByMime(const QString& mime_type, const ImageEncoder** encoder);

// Writes `picture` to `path` with the encoder for `mime_type`. False when the
// picture is null (nothing loaded), no encoder has the type, or the save
// fails; nothing is created then and an existing file stays as it was. An
// existing file is replaced without a question; no folders are created.
bool SaveBitmapAs(const imaging::Picture* picture, const QString& path,
                  const QString& mime_type);
// Same, with options, and how it ended: the failures above are bad-picture
// results ("there is no picture to write", "no encoder for ...") or an I/O
// error for an empty path.
imaging::WriteResult SaveBitmapAs(const imaging::Picture* picture,
                                  const QString& path, const QString& mime_type,
                                  const SaveOptions& options);

// Start-up and shut-down of the imaging engine for the window. Start is true
// when an encoder for "image/png" is installed; Stop holds nothing to release
// and may be called whether or not Start succeeded.
class ImagingSession {
 public:
  bool Start();
  void Stop();
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

}  // namespace tessaline

#endif  // TESSALINE_CONVERT_PNG_WRITER_H_
