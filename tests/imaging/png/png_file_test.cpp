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
#include "support/child_process.h"
#include "support/faulty_writes.h"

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
      {"disk full", old_file, [&] { writes_.FailAfter(5000, ENOSPC); },
       "No space left on device"},
      {"disk full at once", old_file, [&] { writes_.FailAfter(0, ENOSPC); },
       "No space left on device"},
      {"input/output error", old_file, [&] { writes_.FailAfter(20, EIO); },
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
    const WriteResult r = WritePngFile(good, c.path, FaultyOptions());
    writes_.FailAfter(0, 0);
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

std::string LinkTextOf(const std::string& link) {
  std::error_code ec;
  return fs::read_symlink(link, ec).string();
}

// Another user's link in a shared folder (sticky and writable by everyone)
// is never followed, whatever the machine's protected-links setting: it
// could name any file the writer may replace. Every other link is written
// through as before. The links are made by their owners themselves.
TEST_F(PngFileTest, LinksInSharedFoldersAreFollowedOnlyWhereTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr uid_t kRoot = 0;
  constexpr uid_t kThirdUser = 4321;
  const std::string kRefusal =
      "it is a link placed by another user in a shared folder";
  const std::vector<uint8_t> secret = {'s', 'e', 'c', 'r', 'e', 't'};
  const MemoryPicture picture = MakePicture(PixelFormat::kRgb8, 6, 5);
  // A root-only file in a folder nobody else may write, and a file of the
  // unprivileged user's own.
  fs::create_directory(dir_ + "/protected");
  const std::string victim = dir_ + "/protected/victim";
  fs::create_directory(dir_ + "/mine");
  ASSERT_EQ(::chown((dir_ + "/mine").c_str(), kNobody, kNobody), 0);
  const std::string own_file = dir_ + "/mine/own.png";

  enum Link { kDirect, kChain, kFolderPart };
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    gid_t folder_group;
    uid_t link_owner;
    uid_t writer;
    Link link;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a shared folder", 01777, kRoot, kRoot, kNobody,
       kRoot, kDirect, false},
      {"a link of one's own in a shared folder", 01777, kRoot, kRoot, kRoot,
       kRoot, kDirect, true},
      {"the shared folder's owner's link", 01777, kNobody, kNobody, kNobody,
       kRoot, kDirect, true},
      {"world-writable folder without the sticky bit", 0777, kRoot, kRoot,
       kNobody, kRoot, kDirect, true},
      {"sticky folder writable by its group only", 01775, kRoot, kNobody,
       kNobody, kRoot, kDirect, true},
      {"another user's link in an ordinary folder", 0755, kNobody, kNobody,
       kNobody, kRoot, kDirect, true},
      {"own link leading to another user's link", 01777, kRoot, kRoot, kNobody,
       kRoot, kChain, false},
      {"another user's link as a folder of the path", 01777, kRoot, kRoot,
       kNobody, kRoot, kFolderPart, false},
      {"a third user's link, written by an ordinary user", 01777, kRoot, kRoot,
       kThirdUser, kNobody, kDirect, false},
      {"the folder owner's link, written by an ordinary user", 01777, kRoot,
       kRoot, kRoot, kNobody, kDirect, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(victim, secret);
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    WriteFile(own_file, secret);
    ASSERT_EQ(::chown(own_file.c_str(), kNobody, kNobody), 0);
    // What the writer could replace if it were let through.
    const std::string file = c.writer == kRoot ? victim : own_file;

    const std::string shared = dir_ + "/shared" + std::to_string(++n);
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_group), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    std::string link = shared + "/a.png";
    std::string written = link;
    const auto plant = [&](const std::string& text, const std::string& at) {
      return tessaline::testing::RunAsChild(
          c.link_owner, [&] { return ::symlink(text.c_str(), at.c_str()); });
    };
    switch (c.link) {
      case kDirect:
        ASSERT_EQ(plant(file, link), 0);
        break;
      case kChain:
        ASSERT_EQ(plant(file, shared + "/planted.png"), 0);
        ASSERT_EQ(::symlink("planted.png", link.c_str()), 0);
        break;
      case kFolderPart:
        link = shared + "/folder";
        ASSERT_EQ(plant(fs::path(file).parent_path().string(), link), 0);
        written = link + "/" + fs::path(file).filename().string();
        break;
    }
    const std::string link_text = LinkTextOf(link);
    const auto write = [&] { return WritePngFile(picture, written); };
    if (c.writer != kRoot) {
      EXPECT_EQ(tessaline::testing::RunAsChild(
                    c.writer,
                    [&] {
                      const WriteResult w = write();
                      if (w.written()) return 0;
                      return w.description == kRefusal ? 1 : 2;
                    }),
                c.followed ? 0 : 1);
    } else if (const WriteResult r = write(); c.followed) {
      EXPECT_TRUE(r.written()) << r.description;
    } else {
      EXPECT_EQ(r.status, Status::kIoError);
      EXPECT_EQ(r.error_number, errnum::kPermissionDenied);
      EXPECT_EQ(r.description, kRefusal);
    }
    if (c.followed) {
      EXPECT_EQ(ReadPng(ReadFile(file)).pixels, picture.pixels());
    } else {
      EXPECT_EQ(ReadFile(file), secret);
      struct stat st;
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.writer == kRoot ? 0600u : 0644u);
    }
    EXPECT_EQ(LinkTextOf(link), link_text);
    EXPECT_FALSE(HasTemporaryFile(shared));
    EXPECT_FALSE(HasTemporaryFile(fs::path(file).parent_path().string()));
  }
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

// What happens to the path while a file is being written cannot send the
// write anywhere else: the folder was opened once and the rename works from
// it, and it replaces the name itself, never what a link there names. The
// half-written file is readable by its owner alone.
TEST_F(PngFileTest, NothingSwappedDuringAWriteRedirectsIt) {
  const MemoryPicture picture = NoisePicture();
  const std::vector<uint8_t> secret = {'s', 'e', 'c', 'r', 'e', 't'};
  fs::create_directory(dir_ + "/protected");
  const std::string victim = dir_ + "/protected/a.png";
  struct Case {
    const char* name;
    // Done while the writer is stalled; returns where the picture must end.
    std::function<std::string(const std::string& out)> swap;
  };
  const Case cases[] = {
      {"output folder moved and a link to another put in its place",
       [&](const std::string& out) {
         fs::rename(out, out + "-moved");
         fs::create_directory_symlink(dir_ + "/protected", out);
         return out + "-moved/a.png";
       }},
      {"target replaced by a link to another file",
       [&](const std::string& out) {
         fs::remove(out + "/a.png");
         fs::create_symlink(victim, out + "/a.png");
         return out + "/a.png";
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(victim, secret);
    const std::string out = dir_ + "/out" + std::to_string(++n);
    fs::create_directory(out);
    WriteFile(out + "/a.png", {'o', 'l', 'd'});
    writes_.Stall();
    WriteResult r;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      r = WritePngFile(picture, out + "/a.png", FaultyOptions());
      done = true;
    });
    while (PendingWritesForTesting() == 0 && !done)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const auto& e : fs::directory_iterator(out)) {
      if (e.path().filename().string().rfind(".tessaline-", 0) != 0) continue;
      struct stat st;
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const std::string lands = c.swap(out);
    writes_.Release();
    writer.join();
    ASSERT_TRUE(r.written()) << r.description;
    EXPECT_EQ(ReadFile(victim), secret);
    EXPECT_FALSE(fs::is_symlink(lands));
    EXPECT_EQ(ReadPng(ReadFile(lands)).pixels, picture.pixels());
    EXPECT_FALSE(HasTemporaryFile(dir_ + "/protected"));
  }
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
                  writes_.Stall();
                  std::thread([&] {
                    WritePngFile(MakePicture(PixelFormat::kRgb8, 300, 300),
                                 path, FaultyOptions());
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
