// Loading: other formats through Qt with alpha and 16-bit kept, and failures
// as the program's error numbers.
#include "convert/picture_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "platform/error.h"

namespace tessaline {
namespace {

using imaging::PixelFormat;

std::vector<uint8_t> AllRows(const imaging::Picture& p) {
  std::vector<uint8_t> rows(p.info().row_bytes() * p.info().height);
  auto reader = p.OpenRows();
  for (uint32_t y = 0; y < p.info().height; ++y)
    reader->ReadRow(std::span<uint8_t>(rows.data() + y * p.info().row_bytes(),
                                       p.info().row_bytes()));
  return rows;
}

TEST(PictureLoaderTest, QtFormatsKeepAlphaDepthAndPalette) {
  QTemporaryDir dir;
  QImage rgba(2, 1, QImage::Format_RGBA8888);
  rgba.setPixel(0, 0, qRgba(10, 20, 30, 40));
  rgba.setPixel(1, 0, qRgba(50, 60, 70, 255));
  QImage rgb16(1, 1, QImage::Format_RGBX64);
  rgb16.setPixelColor(0, 0, QColor::fromRgba64(0x1234, 0x5678, 0x9ABC));
  QImage indexed(3, 1, QImage::Format_Indexed8);
  indexed.setColorTable({qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9)});
  indexed.setPixel(0, 0, 1);
  indexed.setPixel(1, 0, 0);
  indexed.setPixel(2, 0, 1);
  QImage gray16(1, 1, QImage::Format_Grayscale16);
  reinterpret_cast<uint16_t*>(gray16.scanLine(0))[0] = 0xABCD;

  struct Case {
    const char* name;
    QImage image;
    const char* format;
    PixelFormat expected;
    std::vector<uint8_t> rows;
  };
  const Case cases[] = {
      {"rgba png",
       rgba,
       "PNG",
       PixelFormat::kRgba8,
       {10, 20, 30, 40, 50, 60, 70, 255}},
      {"16-bit png",
       rgb16,
       "PNG",
       PixelFormat::kRgb16,
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
      {"palette png", indexed, "PNG", PixelFormat::kIndexed8, {1, 0, 1}},
      {"16-bit gray png", gray16, "PNG", PixelFormat::kGray16, {0xAB, 0xCD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromUtf8(c.name) + ".img");
    ASSERT_TRUE(c.image.save(path, c.format));
    const auto picture = LoadPicture(path);
    EXPECT_EQ(picture->info().format, c.expected);
    EXPECT_EQ(AllRows(*picture), c.rows);
  }
}

TEST(PictureLoaderTest, FailuresCarryTheProgramsNumbers) {
  QTemporaryDir dir;
  QFile junk(dir.filePath("junk.bmp"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("this is not a picture at all");
  junk.close();
  QFile empty(dir.filePath("empty.png"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  QFile truncated_bmp(dir.filePath("short.bmp"));
  ASSERT_TRUE(truncated_bmp.open(QIODevice::WriteOnly));
  truncated_bmp.write("BM\x10\x00", 4);
  truncated_bmp.close();
  struct Case {
    const char* name;
    QString path;
    int number;
  };
  const Case cases[] = {
      {"missing", dir.filePath("none.bmp"), errnum::kFileNotFound},
      {"missing folder", dir.filePath("none/x.bmp"), errnum::kFileNotFound},
      {"through a file", dir.filePath("junk.bmp/x.bmp"), errnum::kPathNotFound},
      {"not a picture", dir.filePath("junk.bmp"), errnum::kInvalidPicture},
      {"empty file", dir.filePath("empty.png"), errnum::kInvalidPicture},
      {"truncated bitmap", dir.filePath("short.bmp"), errnum::kInvalidPicture},
      {"folder", dir.path(), errnum::kInvalidPicture},
      {"empty path", "", errnum::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LoadPicture(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number) << e.description();
      EXPECT_STRNE(e.description(), "");
    }
  }
}

}  // namespace
}  // namespace tessaline
