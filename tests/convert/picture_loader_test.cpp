// Loading: other formats through Qt with alpha and 16-bit kept, and failures
// as the program's error numbers.
#include "convert/picture_loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "convert/source_head.h"
#include "imaging/bmp/bmp_decoder.h"
#include "imaging/source_file.h"
#include "platform/error.h"
#include "support/special_files.h"

namespace tessaline {
namespace {

using testing::MakeSocket;
using testing::OpenWatch;
using testing::PipeRelease;

using imaging::PixelFormat;

// Each row is read through the picture's row reader into a buffer of height × row_bytes, so a
// picture compares as one flat byte vector, top row first.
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
  // The first pixel has alpha 40, which checks that partial alpha survives as stored (10, 20, 30,
  // 40) rather than being dropped or folded into the colour.
  QImage rgba(2, 1, QImage::Format_RGBA8888);
  rgba.setPixel(0, 0, qRgba(10, 20, 30, 40));
  rgba.setPixel(1, 0, qRgba(50, 60, 70, 255));
  // RGBX64 is saved without alpha, so it loads as kRgb16. The expected bytes put each 16-bit
  // sample high byte first: 0x1234 becomes 0x12, 0x34.
  QImage rgb16(1, 1, QImage::Format_RGBX64);
  rgb16.setPixelColor(0, 0, QColor::fromRgba64(0x1234, 0x5678, 0x9ABC));
  QImage indexed(3, 1, QImage::Format_Indexed8);
  // The palette is kept, so the expected rows are the indexes 1, 0, 1 and not the colours they
  // select.
  indexed.setColorTable({qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9)});
  indexed.setPixel(0, 0, 1);
  indexed.setPixel(1, 0, 0);
  indexed.setPixel(2, 0, 1);
  QImage gray16(1, 1, QImage::Format_Grayscale16);
  // The sample is written straight into the scan line because the value 0xABCD must come back as
  // the two bytes 0xAB, 0xCD.
  reinterpret_cast<uint16_t*>(gray16.scanLine(0))[0] = 0xABCD;
  // One flat block of grey comes back from JPEG exactly.
  QImage gray8(8, 8, QImage::Format_Grayscale8);
  gray8.fill(0x80);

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
      {"gray jpeg", gray8, "JPEG", PixelFormat::kGray8,
       std::vector<uint8_t>(64, 0x80)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file name carries no picture extension, so the loader cannot go by the name to read the
    // format.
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
  // Only the "BM" signature and two more bytes: a bitmap header cut short must be refused as an
  // invalid picture, not read past its end.
  truncated_bmp.write("BM\x10\x00", 4);
  truncated_bmp.close();
  struct Case {
    const char* name;
    QString path;
    int number;
  };
  // A missing file or missing parent folder is kFileNotFound. A path that runs through a regular
  // file as if it were a folder, or an empty path, is kPathNotFound. Junk, empty and truncated
  // files and a folder are kInvalidPicture.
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
      // Every failure carries some description as well as its number.
      EXPECT_STRNE(e.description(), "");
    }
  }
}

// A pipe, socket or device named like a picture is refused by every reader
// of a source, without waiting on it (no writer ever opens these pipes, so a
// blocking open would wait for good) and without opening it.
TEST(PictureLoaderTest, SpecialFilesAreRefusedWithoutWaiting) {
  QTemporaryDir dir;
  // POSIX calls need the path in the file system's byte encoding, which encodeName gives.
  const auto native = [&](const QString& name) {
    const QByteArray bytes = QFile::encodeName(dir.filePath(name));
    return std::string(bytes.constData(), bytes.size());
  };
  QStringList pipes;
  for (const char* name : {"x.bmp", "x.png"}) {
    // Each pipe gets its own name, so a reader that goes by the extension meets one named like a
    // bitmap and one named like a PNG.
    ASSERT_EQ(::mkfifo(native(name).c_str(), 0600), 0);
    pipes << dir.filePath(name);
  }
  // The link points at a pipe, so refusal must look at what the path resolves to and not only at
  // the link itself.
  ASSERT_EQ(::symlink(native("x.bmp").c_str(), native("link.bmp").c_str()), 0);
  ASSERT_TRUE(MakeSocket(dir.filePath("s.png")));
  // The same as /dev/null; only root may make one.
  const bool device =
      ::mknod(native("d.bmp").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;

  const struct {
    const char* name;
    std::function<void(const QString&)> load;
  } readers[] = {
      {"LoadPicture", [](const QString& p) { LoadPicture(p); }},
      {"ReadSourceHead",
       [](const QString& p) { ReadSourceHead(p.toStdString()); }},
      {"LoadBmpFile",
       [](const QString& p) { imaging::LoadBmpFile(p.toStdString()); }},
  };
  // The watch records which names in the folder get opened, and the pipe watchdog notices a reader
  // blocked on a pipe. Both are set up before any reader runs.
  OpenWatch watch(dir.path());
  ASSERT_TRUE(watch.ok());
  PipeRelease watchdog(pipes);
  for (const auto& reader : readers) {
    for (const char* name : {"x.bmp", "x.png", "link.bmp", "s.png", "d.bmp"}) {
      // The device case exists only when mknod succeeded, which needs root.
      if (!device && std::string(name) == "d.bmp") continue;
      SCOPED_TRACE(std::string(reader.name) + " " + name);
      try {
        reader.load(dir.filePath(name));
        ADD_FAILURE() << "loaded";
      } catch (const Error& e) {
        // All three readers give the same number and the same description for every kind of
        // special file.
        EXPECT_EQ(e.number(), errnum::kPathFileAccess);
        EXPECT_STREQ(e.description(), "not a regular file");
      }
    }
  }
  EXPECT_FALSE(watchdog.released()) << "a reader waited on a pipe";
  const std::set<std::string> opened = watch.Opened();
  for (const char* special : {"x.bmp", "x.png", "d.bmp"})
    EXPECT_EQ(opened.count(special), 0u) << special << " was opened";
  // The standard text for this number differs from the description the readers give, so both are
  // checked.
  EXPECT_STREQ(StandardDescription(errnum::kPathFileAccess),
               "Path/File access error");
}

// The one way sources are opened: a blocking descriptor of a regular file,
// owned exactly once; a folder is refused the way the caller asks.
TEST(PictureLoaderTest, SourceFileOpensRegularFilesOnly) {
  QTemporaryDir dir;
  const std::string file =
      QFile::encodeName(dir.filePath("a.png")).toStdString();
  const std::string link =
      QFile::encodeName(dir.filePath("l.png")).toStdString();
  {
    QFile out(dir.filePath("a.png"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("12345");
  }
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  // The folder error is thrown exactly as given, so each caller chooses its own number and text
  // for a folder.
  const Error if_folder(errnum::kInvalidPicture, "is a folder");

  int first_fd;
  {
    imaging::SourceFile source = imaging::OpenSourceFile(file, if_folder);
    first_fd = source.handle();
    ASSERT_GE(first_fd, 0);
    EXPECT_EQ(source.size(), 5u);
    // The descriptor is blocking and close-on-exec, so it is not inherited by a program the
    // process starts.
    EXPECT_EQ(::fcntl(first_fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(first_fd, F_GETFD) & FD_CLOEXEC, 0);
    imaging::SourceFile moved = std::move(source);
    EXPECT_FALSE(source.is_open());
    EXPECT_EQ(moved.handle(), first_fd);
    // The right-hand open runs before the assignment closes the old descriptor, so the two numbers
    // differ. The -1 from F_GETFD then proves the first was closed, not reused.
    moved = imaging::OpenSourceFile(link, if_folder);  // closes the first
    EXPECT_EQ(moved.size(), 5u);
    EXPECT_EQ(::fcntl(first_fd, F_GETFD), -1);
    const int second_fd = moved.handle();
    EXPECT_NE(::fcntl(second_fd, F_GETFD), -1);
    // Release gives up ownership: the object stops closing the descriptor and reports itself not
    // open.
    const int released = moved.Release();
    EXPECT_EQ(released, second_fd);
    EXPECT_FALSE(moved.is_open());
    EXPECT_EQ(::close(released), 0);  // still open: the caller's to close
  }
  {
    // The temporary owner is destroyed at the end of the statement, so the saved number is already
    // closed on the next line.
    const int fd = imaging::OpenSourceFile(file, if_folder).handle();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed with its owner
  }
  try {
    imaging::OpenSourceFile(QFile::encodeName(dir.path()).toStdString(),
                            if_folder);
    ADD_FAILURE() << "opened a folder";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errnum::kInvalidPicture);
    EXPECT_STREQ(e.description(), "is a folder");
  }
}

}  // namespace
}  // namespace tessaline
