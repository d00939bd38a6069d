// Writing PNG files: valid for pngcheck, and on a failing disk, a bad
// picture, a cancel, a process limit or an abandoned write the old target
// stays and no temporary file is left. What the atomic file itself
// promises is tested in tests/imaging/atomic_file_test.cpp.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "imaging/atomic_file.h"
#include "imaging/png/png_encoder.h"
#include "platform/error.h"
#include "png_test_util.h"
#include "support/child_process.h"
#include "support/faulty_writes.h"
#include "support/written_files.h"

namespace tessaline::imaging {
namespace {

using tessaline::testing::HasTemporaryFile;
using tessaline::testing::OpenDescriptors;

namespace fs = std::filesystem;
using testing::MakePicture;
using testing::ReadFile;
using testing::ReadPng;
using testing::WriteFile;

class PngFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempFolder(); }
  void TearDown() override {
    writes_.Release();
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Options whose writes go through `writes_`.
  PngOptions FaultyOptions() {
    PngOptions options;
    options.write = writes_.Write();
    return options;
  }
  std::string dir_;
  tessaline::testing::FaultyWrites writes_;
};

using Status = WriteResult::Status;

TEST_F(PngFileTest, WritesFilesThatPngcheckAccepts) {
  if (std::system("command -v pngcheck >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no pngcheck";
  PngOptions striped;
  striped.whole_image_limit = 0;
  striped.stripe_bytes = 3000;
  striped.threads = 2;
  int n = 0;
  for (PixelFormat f :
       {PixelFormat::kIndexed1, PixelFormat::kIndexed4, PixelFormat::kIndexed8,
        PixelFormat::kGray8, PixelFormat::kGray16, PixelFormat::kRgb8,
        PixelFormat::kRgba8, PixelFormat::kRgb16, PixelFormat::kRgba16}) {
    ImageInfo info = MakePicture(f, 61, 45).info();
    info.x_pixels_per_metre = info.y_pixels_per_metre = 3780;
    info.color_space =
        f == PixelFormat::kRgb8 ? ColorSpace::kSrgb : ColorSpace::kUnknown;
    const MemoryPicture picture(info, MakePicture(f, 61, 45).pixels());
    for (const PngOptions& options : {PngOptions{}, striped}) {
      const std::string path = dir_ + "/" + std::to_string(n++) + ".png";
      const WriteResult r = WritePngFile(picture, path, options);
      ASSERT_TRUE(r.written()) << r.description;
      EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()),
                0)
          << path;
    }
  }
}

// A file system that fails under the writes: the error is told, the old
// target stays, and the temporary file goes, with its descriptor.
TEST_F(PngFileTest, FailedWritesLeaveTheOldTargetAndNoTemporaryFile) {
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  const MemoryPicture good = MakePicture(PixelFormat::kRgb8, 300, 300);
  struct Case {
    const char* name;
    size_t after_bytes;
    int error;
    std::string description;
  };
  const std::string path = dir_ + "/old.png";
  WriteFile(path, old_bytes);
  const Case cases[] = {
      {"disk full", 5000, ENOSPC, "No space left on device"},
      {"disk full at once", 0, ENOSPC, "No space left on device"},
      {"input/output error", 20, EIO, "Input/output error"},
  };
  const int descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writes_.FailAfter(c.after_bytes, c.error);
    const WriteResult r = WritePngFile(good, path, FaultyOptions());
    writes_.FailAfter(0, 0);
    EXPECT_EQ(r.status, Status::kIoError);
    EXPECT_EQ(r.description, c.description);
    EXPECT_EQ(r.system_error, c.error);
    EXPECT_EQ(r.error_number, errnum::kInvalidArgument);
    EXPECT_EQ(ReadFile(path), old_bytes);
    EXPECT_FALSE(HasTemporaryFile(dir_));
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

TEST_F(PngFileTest, BadPicturesAndCancelsLeaveTheOldTarget) {
  const std::string path = dir_ + "/a.png";
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  WriteFile(path, old_bytes);
  ImageInfo empty;
  const MemoryPicture nothing(empty, {});
  WriteResult r = WritePngFile(nothing, path);
  EXPECT_EQ(r.status, Status::kBadPicture);
  EXPECT_EQ(r.description, "the picture has no pixels");

  std::atomic<bool> cancel{true};
  PngOptions options;
  options.cancel = &cancel;
  r = WritePngFile(MakePicture(PixelFormat::kRgb8, 9, 9), path, options);
  EXPECT_EQ(r.status, Status::kCancelled);
  EXPECT_EQ(ReadFile(path), old_bytes);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"a.png"});
}

// Incompressible, so its PNG takes many writes and a stalled writer is
// caught with its file half-written.
MemoryPicture NoisePicture() {
  ImageInfo info;
  info.width = 400;
  info.height = 400;
  info.format = PixelFormat::kRgb8;
  std::vector<uint8_t> pixels(info.row_bytes() * info.height);
  std::mt19937 rng(7);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(rng());
  return MemoryPicture(info, std::move(pixels));
}

// A real full disk: a small file system of the test's own.
TEST_F(PngFileTest, FullDiskKeepsTheOldFile) {
  const std::string mount_point = dir_ + "/small";
  fs::create_directory(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{mount_point};
  const std::string path = mount_point + "/a.png";
  const std::vector<uint8_t> old_bytes(40000, 'o');
  WriteFile(path, old_bytes);
  // Noise does not compress: far more than the space left.
  const WriteResult r =
      WritePngFile(MakePicture(PixelFormat::kRgb8, 400, 400), path);
  EXPECT_EQ(r.status, Status::kIoError);
  EXPECT_EQ(r.system_error, ENOSPC);
  EXPECT_EQ(ReadFile(path), old_bytes);
  EXPECT_EQ(Names(mount_point), std::vector<std::string>{"a.png"});
}

// With no thread to be had (a process limit), the encoder works alone and
// writes the same bytes.
TEST_F(PngFileTest, NoThreadsToBeHadGivesTheSameFile) {
  ::chmod(dir_.c_str(), 0777);
  const MemoryPicture picture = MakePicture(PixelFormat::kRgb8, 600, 400);
  PngOptions striped;
  striped.whole_image_limit = 0;
  striped.stripe_bytes = 20000;
  striped.threads = 4;
  PngOptions alone = striped;
  alone.threads = 1;
  ASSERT_TRUE(WritePngFile(picture, dir_ + "/alone.png", alone).written());
  // One process and no thread; one process and one helper of three.
  for (const rlim_t limit : {1, 2}) {
    SCOPED_TRACE(limit);
    const std::string path = dir_ + "/limited.png";
    EXPECT_EQ(tessaline::testing::RunAsUnprivilegedChild([&] {
                const rlimit nproc{limit, limit};
                if (::setrlimit(RLIMIT_NPROC, &nproc) != 0) return 3;
                return WritePngFile(picture, path, striped).written() ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ReadFile(path), ReadFile(dir_ + "/alone.png"));
    EXPECT_FALSE(HasTemporaryFile(dir_));
    fs::remove(path);
  }
}

// A write stuck in the file system when the process must end is abandoned:
// once it returns it reports a cancel, and neither its file nor a changed
// target is left. Abandoning is for good, so it happens in a process of its
// own.
TEST_F(PngFileTest, AbandonedWriteIsCancelledAndLeavesTheOldTarget) {
  const std::string path = dir_ + "/a.png";
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  WriteFile(path, old_bytes);
  const MemoryPicture picture = NoisePicture();
  EXPECT_EQ(tessaline::testing::RunAsChild(
                ::geteuid(),
                [&] {
                  writes_.Stall();
                  WriteResult r;
                  std::thread writer([&] {
                    r = WritePngFile(picture, path, FaultyOptions());
                  });
                  const bool stuck = writes_.WaitUntilStalled();
                  const bool had_file = HasTemporaryFile(dir_);
                  AbandonPendingWrites();
                  writes_.Release();
                  writer.join();
                  if (!stuck || !had_file) return 2;
                  return r.status == Status::kCancelled ? 0 : 1;
                }),
            0);
  EXPECT_EQ(ReadFile(path), old_bytes);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"a.png"});
}

}  // namespace
}  // namespace tessaline::imaging
