// Atomic file writing: complete files or nothing, old targets untouched on
// every failure, no temporary files left behind, files valid for pngcheck.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

using Status = WriteResult::Status;

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process, as an unprivileged user when this one is
// the administrator (whom modes do not stop); its return value is the
// child's exit status, 99 when it could not give up its rights.
int InChild(const std::function<int()>& body, bool unprivileged = true) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (unprivileged && ::geteuid() == 0 &&
        (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      _exit(99);
    _exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

bool HasTemporaryFile(const std::string& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".tessaline-", 0) == 0) return true;
  return false;
}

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

TEST_F(PngFileTest, ReplacesAnExistingFileAndKeepsNamesInAnyScript) {
  const std::string path = dir_ + "/Ελληνικά 日本語 ✓.png";
  WriteFile(path, std::vector<uint8_t>(100000, 'x'));
  const MemoryPicture picture = MakePicture(PixelFormat::kRgb8, 20, 20);
  ASSERT_TRUE(WritePngFile(picture, path).written());
  EXPECT_EQ(ReadPng(ReadFile(path)).pixels, picture.pixels());
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"Ελληνικά 日本語 ✓.png"});
}

TEST_F(PngFileTest, FailuresLeaveTheOldTargetAndNoTemporaryFile) {
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  const MemoryPicture good = MakePicture(PixelFormat::kRgb8, 300, 300);
  struct Case {
    const char* name;
    std::string path;
    std::function<void()> arrange;
    std::string description;
    int error_number = errnum::kInvalidArgument;
  };
  fs::create_directory(dir_ + "/sub");
  const std::string old_file = dir_ + "/old.png";
  WriteFile(old_file, old_bytes);
  const std::string fifo = dir_ + "/fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("nowhere.png", dir_ + "/dangling.png");
  fs::create_symlink("fifo.png", dir_ + "/to-fifo.png");
  fs::create_symlink("sub", dir_ + "/to-folder.png");
  const std::string long_name(300, 'n');
  const Case cases[] = {
      {"disk full", old_file,
       [] { imaging::testing::InjectWriteFailure(5000, ENOSPC); },
       "No space left on device"},
      {"disk full at once", old_file,
       [] { imaging::testing::InjectWriteFailure(0, ENOSPC); },
       "No space left on device"},
      {"input/output error", old_file,
       [] { imaging::testing::InjectWriteFailure(20, EIO); },
       "Input/output error"},
      {"target is a folder", dir_ + "/sub", [] {}, "Is a directory"},
      {"target is a pipe", fifo, [] {}, "it is not a regular file"},
      {"link to nothing", dir_ + "/dangling.png", [] {},
       "it is a symbolic link to a file that does not exist",
       errnum::kFileNotFound},
      {"link to a pipe", dir_ + "/to-fifo.png", [] {},
       "it is a symbolic link to something that is not a regular file"},
      {"link to a folder", dir_ + "/to-folder.png", [] {},
       "it is a symbolic link to something that is not a regular file"},
      {"missing folder", dir_ + "/missing/a.png", [] {},
       "No such file or directory", errnum::kFileNotFound},
      {"name too long", dir_ + "/" + long_name + ".png", [] {},
       "File name too long", errnum::kPathNotFound},
  };
  const int descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const WriteResult r = WritePngFile(good, c.path);
    imaging::testing::InjectWriteFailure(0, 0);
    EXPECT_EQ(r.status, Status::kIoError);
    EXPECT_EQ(r.description, c.description);
    EXPECT_EQ(r.error_number, c.error_number);
    EXPECT_EQ(ReadFile(old_file), old_bytes);
    EXPECT_FALSE(HasTemporaryFile(dir_));
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/sub"));
  EXPECT_TRUE(fs::is_fifo(fifo));
  for (const char* link : {"dangling.png", "to-fifo.png", "to-folder.png"})
    EXPECT_TRUE(fs::is_symlink(dir_ + "/" + link)) << link;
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

TEST_F(PngFileTest, ReadOnlyFolderIsRefused) {
  ::chmod(dir_.c_str(), 0555);
  const std::string path = dir_ + "/a.png";
  EXPECT_EQ(InChild([&] {
              const WriteResult r =
                  WritePngFile(MakePicture(PixelFormat::kGray8, 3, 3), path);
              return r.error_number == errnum::kPermissionDenied &&
                             r.description == "Permission denied"
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_TRUE(Names(dir_).empty());
}

// What the user did to protect a file holds: a read-only file stays, even
// for the administrator (as the read-only attribute does), and so does a
// file this user may not write, though its folder would allow the rename.
TEST_F(PngFileTest, ProtectedTargetsAreRefusedAndKept) {
  ::chmod(dir_.c_str(), 0777);
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  const MemoryPicture picture = MakePicture(PixelFormat::kRgb8, 5, 5);
  struct Case {
    const char* name;
    mode_t mode;
    bool unprivileged;
    bool others_file;  // owned by the administrator, not by the writer
  };
  const Case cases[] = {
      {"read-only, administrator", 0444, false, false},
      {"read-only, user", 0444, true, false},
      {"owner may read only, others may write", 0466, true, false},
      {"another user's file", 0644, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unprivileged && ::geteuid() != 0 && c.others_file) continue;
    const std::string path = dir_ + "/target.png";
    fs::remove(path);
    WriteFile(path, old_bytes);
    if (::geteuid() == 0 && c.unprivileged && !c.others_file) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(InChild(
                  [&] {
                    const WriteResult r = WritePngFile(picture, path);
                    return r.status == Status::kIoError &&
                                   r.error_number ==
                                       errnum::kPermissionDenied &&
                                   r.description == "Permission denied"
                               ? 0
                               : 1;
                  },
                  c.unprivileged),
              0);
    EXPECT_EQ(ReadFile(path), old_bytes);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"target.png"});
  }
}

// A link is written through: the file it names gets the picture, in its own
// folder, and the link stays. Another hard link of the replaced file keeps
// the old content: the new file takes the name's place, as atomic
// replacement must.
TEST_F(PngFileTest, LinksAreWrittenThroughAndStay) {
  const MemoryPicture picture = MakePicture(PixelFormat::kRgb8, 7, 4);
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  fs::create_directories(dir_ + "/real/deeper");
  fs::create_directories(dir_ + "/links");
  WriteFile(dir_ + "/real/a.png", old_bytes);
  WriteFile(dir_ + "/real/deeper/b.png", old_bytes);
  fs::create_symlink("../real/a.png", dir_ + "/links/relative.png");
  fs::create_symlink(dir_ + "/real/deeper/b.png", dir_ + "/links/absolute.png");
  fs::create_symlink("relative.png", dir_ + "/links/chain.png");
  struct Case {
    const char* link;
    const char* file;
  };
  for (const Case& c : {Case{"relative.png", "real/a.png"},
                        Case{"absolute.png", "real/deeper/b.png"},
                        Case{"chain.png", "real/a.png"}}) {
    SCOPED_TRACE(c.link);
    WriteFile(dir_ + "/" + c.file, old_bytes);
    const std::string link = dir_ + "/links/" + c.link;
    const WriteResult r = WritePngFile(picture, link);
    ASSERT_TRUE(r.written()) << r.description;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadPng(ReadFile(dir_ + "/" + c.file)).pixels, picture.pixels());
    EXPECT_FALSE(HasTemporaryFile(dir_ + "/links"));
    EXPECT_FALSE(HasTemporaryFile(dir_ + "/real"));
  }
  EXPECT_EQ(
      Names(dir_ + "/links"),
      (std::vector<std::string>{"absolute.png", "chain.png", "relative.png"}));

  const std::string first = dir_ + "/first.png";
  const std::string second = dir_ + "/second.png";
  WriteFile(first, old_bytes);
  fs::create_hard_link(first, second);
  ASSERT_TRUE(WritePngFile(picture, first).written());
  EXPECT_EQ(ReadPng(ReadFile(first)).pixels, picture.pixels());
  EXPECT_EQ(ReadFile(second), old_bytes);
}

// A replaced file keeps its permission bits, and its owner and group where
// the writer may set them.
TEST_F(PngFileTest, ReplacedFilesKeepModeAndOwner) {
  const MemoryPicture picture = MakePicture(PixelFormat::kGray8, 3, 3);
  const std::string path = dir_ + "/a.png";
  for (const mode_t mode : {0600, 0640, 0664, 0755}) {
    SCOPED_TRACE(mode);
    WriteFile(path, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const bool chown_ok =
        ::geteuid() == 0 && ::chown(path.c_str(), 1234, 5678) == 0;
    ASSERT_TRUE(WritePngFile(picture, path).written());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (chown_ok) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
  }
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
    EXPECT_EQ(InChild([&] {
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

// A process that must end while a write is stuck (a file system that
// stopped answering) removes the write's temporary file.
TEST_F(PngFileTest, AbandonedWritesLeaveNoTemporaryFile) {
  const std::string path = dir_ + "/a.png";
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  WriteFile(path, old_bytes);
  EXPECT_EQ(InChild(
                [&] {
                  imaging::testing::StallWrites(true);
                  std::thread([&] {
                    WritePngFile(MakePicture(PixelFormat::kRgb8, 300, 300),
                                 path);
                  }).detach();
                  while (PendingWritesForTesting() == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  if (!HasTemporaryFile(dir_)) return 2;
                  AbandonPendingWrites();
                  return PendingWritesForTesting() == 0 ? 0 : 1;
                },
                false),
            0);
  EXPECT_EQ(ReadFile(path), old_bytes);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"a.png"});
}

TEST_F(PngFileTest, NewFilesFollowTheUmask) {
  const mode_t old = ::umask(027);
  const std::string path = dir_ + "/a.png";
  const bool ok =
      WritePngFile(MakePicture(PixelFormat::kGray8, 3, 3), path).written();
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
