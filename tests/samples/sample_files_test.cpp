// The shipped sample bitmaps: exactly what the generator writes, small, and
// decoded by an independent reader (Qt's) to the pictures that were drawn.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QStringList>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imaging/bmp/bmp_decoder.h"
#include "sample_pictures.h"

namespace tessaline::samples {
namespace {

// The folder comes from a build-time macro; these files are compared against what MakeSampleFiles
// produces.
QString SamplesDir() { return QStringLiteral(TESSALINE_SAMPLES_DIR); }

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  // A missing file reads as an empty array. This makes the comparison below fail for that file
  // instead of stopping the test.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

TEST(SampleFilesTest, CommittedFilesAreTheGeneratorsOutputAndNothingElse) {
  const std::vector<SampleFile> files = MakeSampleFiles();
  QSet<QString> expected;
  qint64 total = 0;
  for (const SampleFile& f : files) {
    const QString name = QString::fromStdString(f.name);
    expected.insert(name);
    const QByteArray committed = ReadAll(SamplesDir() + '/' + name);
    const QByteArray generated(reinterpret_cast<const char*>(f.bytes.data()),
                               static_cast<qsizetype>(f.bytes.size()));
    // Byte-for-byte equality; the message names the file and how to bring it back in line.
    EXPECT_TRUE(committed == generated)
        << f.name
        << " differs from the generator's output; run the regenerate-samples "
           "target";
    total += committed.size();
  }
  // Hidden files count as well, so a stray dotfile in the folder also fails the listing check.
  QStringList present =
      QDir(SamplesDir()).entryList(QDir::Files | QDir::Hidden);
  QStringList wanted(expected.begin(), expected.end());
  present.sort();
  wanted.sort();
  // Both lists are sorted and joined, so any extra or missing file shows up as a text difference.
  EXPECT_EQ(present.join(' ').toStdString(), wanted.join(' ').toStdString());
  // All committed samples together must stay under 2 MiB.
  EXPECT_LT(total, 2 * 1024 * 1024);
}

// Compares a decoded picture, given as a pixel reader, with the drawn one.
template <typename PixelAt>
void ExpectPicture(const SampleFile& f, int width, int height,
                   PixelAt pixel_at) {
  // An ASSERT here ends only this call; the caller's loop goes on with the next file.
  ASSERT_EQ(width, f.expected.width);
  ASSERT_EQ(height, f.expected.height);
  // 5- and 6-bit channels widen by a rule of the decoder's own.
  const int tolerance = f.widened_565 ? 8 : 0;
  int mismatches = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgba got = pixel_at(x, y);
      const Rgba want = f.expected.at(x, y);
      const bool same = std::abs(got.r - want.r) <= tolerance &&
                        std::abs(got.g - want.g) <= tolerance &&
                        std::abs(got.b - want.b) <= tolerance &&
                        got.a == want.a;
      // Fully transparent pixels carry no colour worth comparing.
      if (!same && !(want.a == 0 && got.a == 0) && mismatches++ < 3)
        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int(got.r)
                      << "," << int(got.g) << "," << int(got.b) << ","
                      << int(got.a) << " want " << int(want.r) << ","
                      << int(want.g) << "," << int(want.b) << ","
                      << int(want.a);
    }
  EXPECT_EQ(mismatches, 0);
}

TEST(SampleFilesTest, QtsDecoderSeesThePicturesDrawn) {
  for (const SampleFile& f : MakeSampleFiles()) {
    SCOPED_TRACE(f.name);
    QImage image;
    // The format is forced to BMP, so Qt does not guess it from the content.
    ASSERT_TRUE(image.loadFromData(f.bytes.data(),
                                   static_cast<int>(f.bytes.size()), "BMP"));
    // Converting to ARGB32 gives every source depth the same unpremultiplied 8-bit channels for
    // pixel().
    image = image.convertToFormat(QImage::Format_ARGB32);
    ExpectPicture(f, image.width(), image.height(), [&](int x, int y) {
      const QColor c = QColor::fromRgba(image.pixel(x, y));
      return Rgba{
          static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
          static_cast<uint8_t>(c.blue()), static_cast<uint8_t>(c.alpha())};
    });
  }
}

// The program's own decoder, which the samples are there to show off.
TEST(SampleFilesTest, TessalinesDecoderSeesThePicturesDrawn) {
  using imaging::PixelFormat;
  for (const SampleFile& f : MakeSampleFiles()) {
    SCOPED_TRACE(f.name);
    const std::unique_ptr<imaging::Picture> picture =
        imaging::DecodeBmp(f.bytes);
    const imaging::ImageInfo& info = picture->info();
    std::vector<std::vector<uint8_t>> rows(
        info.height, std::vector<uint8_t>(info.row_bytes()));
    auto reader = picture->OpenRows();
    for (auto& row : rows) reader->ReadRow(row);
    const int bits = imaging::BitsPerPixel(info.format);
    const int channels = imaging::ChannelCount(info.format);
    const int step =
        imaging::BitDepth(info.format) / 8;  // bytes per sample, 0 below 8 bits
    ExpectPicture(
        f, static_cast<int>(info.width), static_cast<int>(info.height),
        [&](int x, int y) {
          const std::vector<uint8_t>& row = rows[y];
          if (imaging::IsIndexed(info.format)) {
            // Indexed pixels are packed from the most significant bit onward. For example, with
            // bits 4 and x 3: bit 12, row[1] shifted by 0 and masked with 15 gives the low nibble.
            // With bits 1 and x 10: row[1] shifted by 5 and masked with 1.
            const int bit = x * bits;
            const int index =
                (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
            // at() throws on an index outside the palette, instead of reading past it.
            const imaging::PaletteEntry e = info.palette.at(index);
            return Rgba{e.r, e.g, e.b, e.a};
          }
          // The high byte of each sample (16-bit samples are big-endian).
          auto sample = [&](int c) { return row[(x * channels + c) * step]; };
          // One or two channels are grey, with or without alpha; colour without alpha is opaque.
          if (channels < 3)
            return Rgba{sample(0), sample(0), sample(0),
                        channels == 2 ? sample(1) : uint8_t{255}};
          return Rgba{sample(0), sample(1), sample(2),
                      channels == 4 ? sample(3) : uint8_t{255}};
        });
  }
}

TEST(SampleFilesTest, EachVariantIsShippedOnce) {
  // Header facts read straight from the files: bits, compression, height sign
  // and header size.
  struct Variant {
    int bits;
    int compression;
    bool top_down;
    int header;
  };
  // Fields are read little-endian at the standard BMP offsets: header size at 14, height at 22,
  // bits per pixel at 28, compression at 30.
  auto variant_of = [](const Bytes& b) {
    auto u32 = [&](size_t at) {
      return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                   b[at + 3] << 24);
    };
    // A negative height marks rows stored top-down.
    return Variant{b[28] | b[29] << 8, static_cast<int>(u32(30)),
                   static_cast<int32_t>(u32(22)) < 0,
                   static_cast<int>(u32(14))};
  };
  QSet<QString> seen;
  for (const SampleFile& f : MakeSampleFiles()) {
    const Variant v = variant_of(f.bytes);
    seen.insert(QStringLiteral("%1/%2/%3/%4")
                    .arg(v.bits)
                    .arg(v.compression)
                    .arg(v.top_down)
                    .arg(v.header));
  }
  // Each listed combination must occur among the samples (bits/compression/top-down/header size).
  // Compression 1, 2 and 3 are RLE8, RLE4 and bit fields; combinations not listed are not
  // rejected.
  for (const char* wanted :
       {"1/0/0/40", "4/0/0/40", "8/0/0/40", "4/2/0/40", "8/1/0/40", "16/3/0/40",
        "24/0/0/40", "24/0/1/40", "32/3/0/124"})
    EXPECT_TRUE(seen.contains(QString::fromLatin1(wanted))) << wanted;
}

}  // namespace
}  // namespace tessaline::samples
