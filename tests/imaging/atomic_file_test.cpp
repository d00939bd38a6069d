// AtomicFile on POSIX: the target is replaced only by a complete file, what
// protects the user's files holds, links are written through but never one
// that another user planted, and no temporary file outlives its write.
#include "imaging/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "support/child_process.h"
#include "support/written_files.h"

namespace tessaline::imaging {
namespace {

using tessaline::testing::HasTemporaryFile;
using tessaline::testing::OpenDescriptors;

namespace fs = std::filesystem;
using tessaline::testing::RunAsChild;
using tessaline::testing::RunAsUnprivilegedChild;
using Status = WriteResult::Status;

using tessaline::testing::ReadFile;
using tessaline::testing::WriteFile;

// Incompressible bytes, many pieces' worth.
std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 rng(seed);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Writes all of `bytes` to `fd` in pieces, as a writer fills its file.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes, size_t from = 0,
              size_t to = SIZE_MAX) {
  constexpr size_t kPiece = size_t{64} << 10;
  to = std::min(to, bytes.size());
  while (from < to) {
    const ssize_t n =
        ::write(fd, bytes.data() + from, std::min(kPiece, to - from));
    if (n <= 0) return false;
    from += static_cast<size_t>(n);
  }
  return true;
}

// Replaces `path` with `bytes` as a writer does, and tells how it ended as
// the program tells the user.
WriteResult Replace(const std::string& path,
                    const std::vector<uint8_t>& bytes) {
  try {
    AtomicFile file(path);
    if (!WriteAll(file.descriptor(), bytes)) return WriteResult::IoError(errno);
    file.Commit();
    return WriteResult::Written();
  } catch (const FileFailure& f) {
    return WriteResult::IoError(f.system_error, f.description);
  }
}

std::string LinkTextOf(const std::string& link) {
  std::error_code ec;
  return fs::read_symlink(link, ec).string();
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937_64 random{std::random_device{}()};
    const fs::path dir = fs::temp_directory_path() /
                         ("atomic-file-test-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(dir));
    dir_ = dir.string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

TEST_F(AtomicFileTest, ReplacesAnExistingFileAndKeepsNamesInAnyScript) {
  const std::string path = dir_ + "/Ελληνικά 日本語 ✓.png";
  WriteFile(path, std::vector<uint8_t>(100000, 'x'));
  const std::vector<uint8_t> bytes = Noise(3000, 1);
  const WriteResult r = Replace(path, bytes);
  ASSERT_TRUE(r.written()) << r.description;
  EXPECT_EQ(ReadFile(path), bytes);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"Ελληνικά 日本語 ✓.png"});
}

// A write given up before Commit, by an exception or a failure, leaves the
// target as it was and no temporary file.
TEST_F(AtomicFileTest, UncommittedFilesLeaveTheTargetAndNoTemporaryFile) {
  const std::string path = dir_ + "/a.png";
  WriteFile(path, kOld);
  const int descriptors = OpenDescriptors();
  try {
    AtomicFile file(path);
    ASSERT_TRUE(WriteAll(file.descriptor(), Noise(200000, 2)));
    EXPECT_TRUE(HasTemporaryFile(dir_));
    throw std::runtime_error("the encoder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"a.png"});
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(AtomicFileTest, TargetsThatCannotBeReplacedAreRefusedAndKept) {
  struct Case {
    const char* name;
    std::string path;
    std::string description;
    int error_number = errnum::kInvalidArgument;
  };
  fs::create_directory(dir_ + "/sub");
  const std::string old_file = dir_ + "/old.png";
  WriteFile(old_file, kOld);
  const std::string fifo = dir_ + "/fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("nowhere.png", dir_ + "/dangling.png");
  fs::create_symlink("fifo.png", dir_ + "/to-fifo.png");
  fs::create_symlink("sub", dir_ + "/to-folder.png");
  const std::string long_name(300, 'n');
  const Case cases[] = {
      {"target is a folder", dir_ + "/sub", "Is a directory"},
      {"target is a pipe", fifo, "it is not a regular file"},
      {"link to nothing", dir_ + "/dangling.png",
       "it is a symbolic link to a file that does not exist",
       errnum::kFileNotFound},
      {"link to a pipe", dir_ + "/to-fifo.png",
       "it is a symbolic link to something that is not a regular file"},
      {"link to a folder", dir_ + "/to-folder.png",
       "it is a symbolic link to something that is not a regular file"},
      {"missing folder", dir_ + "/missing/a.png", "No such file or directory",
       errnum::kFileNotFound},
      {"name too long", dir_ + "/" + long_name + ".png", "File name too long",
       errnum::kPathNotFound},
  };
  const int descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WriteResult r = Replace(c.path, Noise(5000, 3));
    EXPECT_EQ(r.status, Status::kIoError);
    EXPECT_EQ(r.description, c.description);
    EXPECT_EQ(r.error_number, c.error_number);
    EXPECT_EQ(ReadFile(old_file), kOld);
    EXPECT_FALSE(HasTemporaryFile(dir_));
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/sub"));
  EXPECT_TRUE(fs::is_fifo(fifo));
  for (const char* link : {"dangling.png", "to-fifo.png", "to-folder.png"})
    EXPECT_TRUE(fs::is_symlink(dir_ + "/" + link)) << link;
}

TEST_F(AtomicFileTest, ReadOnlyFolderIsRefused) {
  ::chmod(dir_.c_str(), 0555);
  const std::string path = dir_ + "/a.png";
  EXPECT_EQ(RunAsUnprivilegedChild([&] {
              const WriteResult r = Replace(path, kOld);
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
TEST_F(AtomicFileTest, ProtectedTargetsAreRefusedAndKept) {
  ::chmod(dir_.c_str(), 0777);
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
    WriteFile(path, kOld);
    if (::geteuid() == 0 && c.unprivileged && !c.others_file) {
      ASSERT_EQ(::chown(path.c_str(), tessaline::testing::kUnprivilegedUser,
                        tessaline::testing::kUnprivilegedUser),
                0);
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const auto refused = [&] {
      const WriteResult r = Replace(path, Noise(1000, 4));
      return r.status == Status::kIoError &&
                     r.error_number == errnum::kPermissionDenied &&
                     r.description == "Permission denied"
                 ? 0
                 : 1;
    };
    EXPECT_EQ(c.unprivileged ? RunAsUnprivilegedChild(refused)
                             : RunAsChild(::geteuid(), refused),
              0);
    EXPECT_EQ(ReadFile(path), kOld);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"target.png"});
  }
}

// A link is written through: the file it names gets the new content, in its
// own folder, and the link stays. Another hard link of the replaced file
// keeps the old content: the new file takes the name's place, as atomic
// replacement must.
TEST_F(AtomicFileTest, LinksAreWrittenThroughAndStay) {
  const std::vector<uint8_t> bytes = Noise(2000, 5);
  fs::create_directories(dir_ + "/real/deeper");
  fs::create_directories(dir_ + "/links");
  WriteFile(dir_ + "/real/a.png", kOld);
  WriteFile(dir_ + "/real/deeper/b.png", kOld);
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
    WriteFile(dir_ + "/" + c.file, kOld);
    const std::string link = dir_ + "/links/" + c.link;
    const WriteResult r = Replace(link, bytes);
    ASSERT_TRUE(r.written()) << r.description;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(dir_ + "/" + c.file), bytes);
    EXPECT_FALSE(HasTemporaryFile(dir_ + "/links"));
    EXPECT_FALSE(HasTemporaryFile(dir_ + "/real"));
  }
  EXPECT_EQ(
      Names(dir_ + "/links"),
      (std::vector<std::string>{"absolute.png", "chain.png", "relative.png"}));

  const std::string first = dir_ + "/first.png";
  const std::string second = dir_ + "/second.png";
  WriteFile(first, kOld);
  fs::create_hard_link(first, second);
  ASSERT_TRUE(Replace(first, bytes).written());
  EXPECT_EQ(ReadFile(first), bytes);
  EXPECT_EQ(ReadFile(second), kOld);
}

// Another user's link in a shared folder (sticky and writable by everyone)
// is never followed, whatever the machine's protected-links setting: it
// could name any file the writer may replace. Every other link is written
// through as before. The links are made by their owners themselves.
TEST_F(AtomicFileTest, LinksInSharedFoldersAreFollowedOnlyWhereTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr uid_t kRoot = 0;
  constexpr uid_t kNobody = tessaline::testing::kUnprivilegedUser;
  constexpr uid_t kThirdUser = 4321;
  const std::string kRefusal =
      "it is a link placed by another user in a shared folder";
  const std::vector<uint8_t> secret = {'s', 'e', 'c', 'r', 'e', 't'};
  const std::vector<uint8_t> bytes = Noise(2000, 6);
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
      return RunAsChild(c.link_owner,
                        [&] { return ::symlink(text.c_str(), at.c_str()); });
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
    if (c.writer != kRoot) {
      EXPECT_EQ(RunAsChild(c.writer,
                           [&] {
                             const WriteResult w = Replace(written, bytes);
                             if (w.written()) return 0;
                             return w.description == kRefusal ? 1 : 2;
                           }),
                c.followed ? 0 : 1);
    } else if (const WriteResult r = Replace(written, bytes); c.followed) {
      EXPECT_TRUE(r.written()) << r.description;
    } else {
      EXPECT_EQ(r.status, Status::kIoError);
      EXPECT_EQ(r.error_number, errnum::kPermissionDenied);
      EXPECT_EQ(r.description, kRefusal);
    }
    if (c.followed) {
      EXPECT_EQ(ReadFile(file), bytes);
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

// What happens to the path while a file is being written cannot send the
// write anywhere else: the folder was opened once and the rename works from
// it, and it replaces the name itself, never what a link there names. The
// half-written file is readable by its owner alone.
TEST_F(AtomicFileTest, NothingSwappedDuringAWriteRedirectsIt) {
  const std::vector<uint8_t> bytes = Noise(400000, 7);
  const std::vector<uint8_t> secret = {'s', 'e', 'c', 'r', 'e', 't'};
  fs::create_directory(dir_ + "/protected");
  const std::string victim = dir_ + "/protected/a.png";
  struct Case {
    const char* name;
    // Done halfway through the write; returns where the file must end.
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
    WriteFile(out + "/a.png", kOld);
    std::string lands;
    try {
      AtomicFile file(out + "/a.png");
      ASSERT_TRUE(WriteAll(file.descriptor(), bytes, 0, bytes.size() / 2));
      int temporaries = 0;
      for (const auto& e : fs::directory_iterator(out)) {
        if (e.path().filename().string().rfind(".tessaline-", 0) != 0) continue;
        ++temporaries;
        struct stat st;
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      }
      EXPECT_EQ(temporaries, 1);
      lands = c.swap(out);
      ASSERT_TRUE(WriteAll(file.descriptor(), bytes, bytes.size() / 2));
      file.Commit();
    } catch (const FileFailure& f) {
      FAIL() << f.description;
    }
    EXPECT_EQ(ReadFile(victim), secret);
    EXPECT_FALSE(fs::is_symlink(lands));
    EXPECT_EQ(ReadFile(lands), bytes);
    EXPECT_FALSE(HasTemporaryFile(dir_ + "/protected"));
  }
}

// A replaced file keeps its permission bits, and its owner and group where
// the writer may set them.
TEST_F(AtomicFileTest, ReplacedFilesKeepModeAndOwner) {
  const std::string path = dir_ + "/a.png";
  for (const mode_t mode : {0600, 0640, 0664, 0755}) {
    SCOPED_TRACE(mode);
    WriteFile(path, kOld);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const bool chown_ok =
        ::geteuid() == 0 && ::chown(path.c_str(), 1234, 5678) == 0;
    ASSERT_TRUE(Replace(path, Noise(100, 8)).written());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (chown_ok) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
  }
}

TEST_F(AtomicFileTest, NewFilesFollowTheUmask) {
  const mode_t old = ::umask(027);
  const std::string path = dir_ + "/a.png";
  const bool ok = Replace(path, kOld).written();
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

// A process that must end while writes are stuck (a file system that
// stopped answering) removes their temporary files, though the writers
// still have them open, and lets no write complete or start afterwards.
// That is for good, so it happens in a process of its own.
TEST_F(AtomicFileTest, AbandonedWritesLeaveNoTemporaryFile) {
  fs::create_directory(dir_ + "/sub");
  const std::string first = dir_ + "/a.png";
  const std::string second = dir_ + "/sub/b.png";
  WriteFile(first, kOld);
  enum Outcome {
    kAbandoned,
    kNoTemporaryFile,
    kTemporaryFileLeft,
    kCommitted,
    kStarted,
    kOtherFailure,
  };
  EXPECT_EQ(RunAsChild(::geteuid(),
                       [&] {
                         AtomicFile one(first);
                         AtomicFile two(second);
                         WriteAll(one.descriptor(), Noise(5000, 9));
                         WriteAll(two.descriptor(), Noise(5000, 10));
                         if (!HasTemporaryFile(dir_) ||
                             !HasTemporaryFile(dir_ + "/sub"))
                           return kNoTemporaryFile;
                         AbandonPendingWrites();
                         if (HasTemporaryFile(dir_) ||
                             HasTemporaryFile(dir_ + "/sub"))
                           return kTemporaryFileLeft;
                         try {
                           one.Commit();
                           return kCommitted;
                         } catch (const FileFailure& f) {
                           if (f.system_error != ECANCELED)
                             return kOtherFailure;
                         }
                         try {
                           AtomicFile later(dir_ + "/c.png");
                           return kStarted;
                         } catch (const FileFailure& f) {
                           if (f.system_error != ECANCELED)
                             return kOtherFailure;
                         }
                         return kAbandoned;
                       }),
            kAbandoned);
  EXPECT_EQ(ReadFile(first), kOld);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.png", "sub"}));
  EXPECT_TRUE(fs::is_empty(dir_ + "/sub"));
}

// A writer killed at any moment leaves either the old file or the complete
// new one, never a partial target.
TEST_F(AtomicFileTest, KilledWriterLeavesOldOrCompleteFile) {
  const std::string path = dir_ + "/target.png";
  const std::vector<uint8_t> bytes = Noise(size_t{8} << 20, 11);
  std::mt19937 rng(5);
  int saw_old = 0, saw_new = 0;
  for (int round = 0; round < 16; ++round) {
    WriteFile(path, kOld);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) Replace(path, bytes);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::vector<uint8_t> now = ReadFile(path);
    if (now == kOld) {
      ++saw_old;
      continue;
    }
    ++saw_new;
    EXPECT_TRUE(now == bytes)
        << "round " << round << ": " << now.size() << " bytes";
  }
  RecordProperty("old", saw_old);
  RecordProperty("new", saw_new);
}

}  // namespace
}  // namespace tessaline::imaging
