// The pointer pictures: the shipped files and damaged ones.
#include "app/cursor_file.h"

#include <QFile>
#include <QImageReader>

#include "form_fixture.h"

namespace tessaline::testing {
namespace {

// Reads a built data file as raw bytes, so the decoder is tested apart from the file loader.
QByteArray Built(const QString& name) {
  return ReadFile(BuiltDataFolder() + "/" + name);
}

TEST(CursorFileTest, ShippedPointersDecode) {
  const auto hand = DecodeCursorData(Built("HAND-M.CUR"));
  ASSERT_TRUE(hand);
  EXPECT_EQ(hand->image.size(), QSize(32, 32));
  EXPECT_EQ(hand->hotspot, QPoint(12, 1));
  // The hotspot sits on the drawn fingertip, and the corners are clear.
  EXPECT_GT(qAlpha(hand->image.pixel(12, 2)), 0);
  EXPECT_EQ(qAlpha(hand->image.pixel(0, 0)), 0);

  // The drag pointer's hotspot is its centre, (16, 16) in a 32 by 32 picture.
  const auto drag = DecodeCursorData(Built("drag.ico"));
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->image.size(), QSize(32, 32));
  EXPECT_EQ(drag->hotspot, QPoint(16, 16));
}

TEST(CursorFileTest, ShippedIconsHaveTheirSizes) {
  for (const int size : {32, 48, 128, 256}) {
    QImage icon(BuiltDataFolder() +
                QString("/icons/tessaline-%1.png").arg(size));
    EXPECT_EQ(icon.size(), QSize(size, size)) << size;
    EXPECT_EQ(icon.hasAlphaChannel(), size != 32) << size;  // 24-bit at 32 px
  }
  QImageReader ico(BuiltDataFolder() + "/icons/tessaline.ico");
  // One picture for each size checked above.
  EXPECT_EQ(ico.imageCount(), 4);
}

TEST(CursorFileTest, DamagedDataIsNoPicture) {
  const QByteArray good = Built("HAND-M.CUR");
  ASSERT_FALSE(good.isEmpty());
  // Each damaged copy changes one byte of the good data, following the cursor file layout. Byte 2
  // is the file type. The first directory entry starts at byte 6, with its data size at +8 and its
  // data offset at +12. Its bitmap header starts at byte 22, with the bit depth at +14. Writing
  // 0x7f into the top byte of a little-endian size or offset makes that value far larger than the
  // data.
  QByteArray wrong_type = good;
  wrong_type[2] = 3;
  QByteArray huge_offset = good;
  huge_offset[6 + 12 + 3] = 0x7f;
  QByteArray huge_size = good;
  huge_size[6 + 8 + 3] = 0x7f;
  QByteArray bad_depth = good;
  bad_depth[22 + 14] = 7;
  const QByteArray cases[] = {QByteArray(), QByteArray("xx"), good.left(30),
                              wrong_type,   huge_offset,      huge_size,
                              bad_depth,    good.left(100)};
  for (const QByteArray& data : cases)
    EXPECT_FALSE(DecodeCursorData(data)) << data.size();
  // Every truncation is refused or decoded, never read past the end.
  for (qsizetype n = 0; n < good.size(); n += 7)
    (void)DecodeCursorData(good.left(n));
}

TEST(CursorFileTest, LoadingReportsMissingAndInvalidFiles) {
  TempHome home;
  try {
    // A missing file must throw with the file-not-found number instead of returning.
    LoadCursorFile(home.file("none.cur"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errnum::kFileNotFound);
  }
  WriteFile(home.file("bad.cur"), "garbage");
  try {
    LoadCursorFile(home.file("bad.cur"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errnum::kInvalidPicture);
  }
}

}  // namespace
}  // namespace tessaline::testing
