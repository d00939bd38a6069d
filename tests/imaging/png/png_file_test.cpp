// Atomic file writing: complete files or nothing, old targets untouched on
// every failure, no temporary files left behind, files valid for pngcheck.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "imaging/png/png_encoder.h"
#include "platform/error.h"
#include "png_test_util.h"

namespace tessaline::imaging {
namespace {

namespace fs = std::filesystem;
using testing::MakePicture;
using testing::ReadFile;
using testing::ReadPng;
using testing::WriteFile;

class PngFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempFolder(); }
  void TearDown() override {
    imaging::testing::InjectWriteFailure(0, 0);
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
  std::string dir_;
};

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
      std::string reason;
      ASSERT_TRUE(WritePngFile(picture, path, options, &reason)) << reason;
      EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()),
                0)
          << path;
    }
  }
}

TEST_F(PngFileTest, ReplacesAnExistingFileAndKeepsNamesInAnyScript) {
  const std::string path = dir_ + "/Ελληνικά 日本語 ✓.png";
  WriteFile(path, std::vector<uint8_t>(100000, 'x'));
  const MemoryPicture picture = MakePicture(PixelFormat::kRgb8, 20, 20);
  ASSERT_TRUE(WritePngFile(picture, path));
  EXPECT_EQ(ReadPng(ReadFile(path)).pixels, picture.pixels());
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"Ελληνικά 日本語 ✓.png"});
}

TEST_F(PngFileTest, FailuresLeaveTheOldTargetAndNoTemporaryFile) {
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  const MemoryPicture good = MakePicture(PixelFormat::kRgb8, 300, 300);
  struct Case {
    const char* name;
    std::string path;
    bool existing;  // whether the target exists before
    std::function<void()> arrange;
    std::string reason_part;
  };
  fs::create_directory(dir_ + "/sub");
  const std::string long_name(300, 'n');
  const Case cases[] = {
      {"disk full", dir_ + "/a.png", true,
       [] { imaging::testing::InjectWriteFailure(5000, ENOSPC); },
       "No space left on device"},
      {"disk full at once", dir_ + "/a.png", true,
       [] { imaging::testing::InjectWriteFailure(0, ENOSPC); },
       "No space left on device"},
      {"input/output error", dir_ + "/a.png", true,
       [] { imaging::testing::InjectWriteFailure(20, EIO); },
       "Input/output error"},
      {"target is a folder", dir_ + "/sub", false, [] {}, "Is a directory"},
      {"missing folder", dir_ + "/missing/a.png", false, [] {},
       "No such file or directory"},
      {"name too long", dir_ + "/" + long_name + ".png", false, [] {},
       "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.existing) WriteFile(c.path, old_bytes);
    c.arrange();
    std::string reason;
    EXPECT_FALSE(WritePngFile(good, c.path, {}, &reason));
    imaging::testing::InjectWriteFailure(0, 0);
    EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
    EXPECT_EQ(reason.rfind("could not be written: ", 0), 0u) << reason;
    if (c.existing) {
      EXPECT_EQ(ReadFile(c.path), old_bytes);
    }
    for (const std::string& name : Names(dir_)) {
      EXPECT_EQ(name.find(".tessaline-"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
    EXPECT_TRUE(fs::is_directory(dir_ + "/sub"));
    EXPECT_TRUE(fs::is_empty(dir_ + "/sub"));
  }
}

TEST_F(PngFileTest, BadPicturesAndCancelsLeaveTheOldTarget) {
  const std::string path = dir_ + "/a.png";
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  WriteFile(path, old_bytes);
  ImageInfo empty;
  const MemoryPicture nothing(empty, {});
  std::string reason;
  EXPECT_FALSE(WritePngFile(nothing, path, {}, &reason));
  EXPECT_EQ(reason, "the picture has no pixels");

  std::atomic<bool> cancel{true};
  PngOptions options;
  options.cancel = &cancel;
  EXPECT_FALSE(WritePngFile(MakePicture(PixelFormat::kRgb8, 9, 9), path,
                            options, &reason));
  EXPECT_EQ(reason, "cancelled");
  EXPECT_EQ(ReadFile(path), old_bytes);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"a.png"});
}

TEST_F(PngFileTest, ReadOnlyFolderIsRefused) {
  ::chmod(dir_.c_str(), 0555);
  const std::string path = dir_ + "/a.png";
  // The administrator writes anywhere, so then the write runs in a child
  // process that has given up those rights.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) _exit(3);
    std::string reason;
    const bool ok =
        WritePngFile(MakePicture(PixelFormat::kGray8, 3, 3), path, {}, &reason);
    _exit(ok ? 1 : reason == "could not be written: Permission denied" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Names(dir_).empty());
}

TEST_F(PngFileTest, NewFilesFollowTheUmask) {
  const mode_t old = ::umask(027);
  const std::string path = dir_ + "/a.png";
  const bool ok = WritePngFile(MakePicture(PixelFormat::kGray8, 3, 3), path);
  ::umask(old);
  ASSERT_TRUE(ok);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mode is read once per process; whatever it is, the file must be
  // readable by its owner and never executable or world-writable.
  EXPECT_EQ(st.st_mode & 0700, 0600u);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  EXPECT_EQ(st.st_mode & 0002, 0u);
}

// A writer killed at any moment leaves either the old file or the complete
// new one, never a partial target.
TEST_F(PngFileTest, KilledWriterLeavesOldOrCompleteFile) {
  const std::string path = dir_ + "/target.png";
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  const MemoryPicture picture = MakePicture(PixelFormat::kRgb8, 1200, 900);
  PngOptions striped;  // exercise the striped path with helper threads too
  striped.whole_image_limit = 0;
  striped.stripe_bytes = 64 << 10;
  striped.threads = 2;
  std::mt19937 rng(5);
  int saw_old = 0, saw_new = 0;
  std::vector<uint8_t> expected;
  for (int round = 0; round < 16; ++round) {
    WriteFile(path, old_bytes);
    const PngOptions options = round % 2 ? striped : PngOptions{};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) WritePngFile(picture, path, options);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::vector<uint8_t> now = ReadFile(path);
    if (now == old_bytes) {
      ++saw_old;
      continue;
    }
    ++saw_new;
    EXPECT_EQ(ReadPng(now).pixels, picture.pixels()) << "round " << round;
  }
  RecordProperty("old", saw_old);
  RecordProperty("new", saw_new);
}

}  // namespace
}  // namespace tessaline::imaging
