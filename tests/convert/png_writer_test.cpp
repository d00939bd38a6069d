// The writer facade: MIME lookup, the empty picture, unknown types, missing
// folders, replacing, names in any script, the imaging session.
#include "convert/png_writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "imaging/image.h"

namespace tessaline {
namespace {

// Three by two pixels of three bytes each is 18 bytes, rows top first. Pixel (0,0) is red and
// pixel (2,1) is 7, 8, 9, which the write test reads back.
imaging::MemoryPicture SmallPicture() {
  imaging::ImageInfo info;
  info.width = 3;
  info.height = 2;
  info.format = imaging::PixelFormat::kRgb8;
  return imaging::MemoryPicture(
      info, {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9});
}

TEST(PngWriterTest, FindsEncodersByMimeWithoutRegardToCase) {
  struct Case {
    const char* mime;
    bool found;
  };
  // The MIME type matches regardless of letter case but is otherwise exact: a trailing space, the
  // empty string and a type with no encoder all fail.
  const Case cases[] = {{"image/png", true},   {"IMAGE/PNG", true},
                        {"Image/Png", true},   {"image/jpeg", false},
                        {"image/png ", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    // The sentinel is only compared, never dereferenced. A failed lookup must leave the
    // out-parameter exactly as it was.
    const ImageEncoder* sentinel = reinterpret_cast<const ImageEncoder*>(0x1);
    const ImageEncoder* encoder = sentinel;
    EXPECT_EQ(FindEncoderByMime(QString::fromUtf8(c.mime), &encoder), c.found);
    if (c.found) {
      EXPECT_EQ(encoder->mime_type, "image/png");
    } else {
      EXPECT_EQ(encoder, sentinel);  // untouched
    }
  }
}

TEST(PngWriterTest, RefusalsCreateNothing) {
  QTemporaryDir dir;
  const imaging::MemoryPicture picture = SmallPicture();
  using Status = imaging::WriteResult::Status;
  struct Case {
    const char* name;
    const imaging::Picture* picture;
    QString path;
    QString mime;
    Status status;
  };
  const Case cases[] = {
      {"empty picture", nullptr, dir.filePath("a.png"), "image/png",
       Status::kBadPicture},
      {"unknown type", &picture, dir.filePath("b.png"), "image/x-unknown",
       Status::kBadPicture},
      {"missing folder", &picture, dir.filePath("missing/c.png"), "image/png",
       Status::kIoError},
      {"missing folders", &picture, dir.filePath("missing/deeper/c.png"),
       "image/png", Status::kIoError},
      {"empty path", &picture, "", "image/png", Status::kIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both overloads are tried for each case: the boolean one must fail, and the one taking
    // options must give the expected status with a description.
    EXPECT_FALSE(SaveBitmapAs(c.picture, c.path, c.mime));
    const imaging::WriteResult r = SaveBitmapAs(c.picture, c.path, c.mime, {});
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.description.empty());
    // No refusal may leave anything behind, neither a partial file nor any of the missing folders.
    EXPECT_TRUE(
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
            .isEmpty());
  }
}

TEST(PngWriterTest, WritesAndReplacesUnderNamesInAnyScript) {
  QTemporaryDir dir;
  const imaging::MemoryPicture picture = SmallPicture();
  for (const QString& name :
       {QStringLiteral("plain.png"), QStringLiteral("Ελληνικά.png"),
        QStringLiteral("日本語 名前.png"), QStringLiteral("עברית.png"),
        QStringLiteral("emoji 🎨.png")}) {
    SCOPED_TRACE(name.toStdString());
    const QString path = dir.filePath(name);
    {
      // A file already sits at the path, so each save must replace existing contents.
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("old contents");
    }
    // The MIME type is given in upper case, relying on the case-blind lookup.
    ASSERT_TRUE(SaveBitmapAs(&picture, path, "IMAGE/PNG"));
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(2, 1), qRgb(7, 8, 9));
  }
  // Hidden entries are counted too, so exactly five files means each name was replaced in place
  // with no temporary or extra file left.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

TEST(PngWriterTest, SessionStartsWhenPngIsInstalled) {
  ImagingSession session;
  EXPECT_TRUE(session.Start());
  EXPECT_TRUE(session.started());
  session.Stop();
  session.Stop();  // stopping twice, or without a start, is harmless
  EXPECT_FALSE(session.started());
}

}  // namespace
}  // namespace tessaline
