// AtomicFile on Windows, on the real file functions (under Wine when
// cross-built): a replaced file keeps its attributes, read-only and busy
// targets are refused and kept, names Windows forbids are refused plainly,
// links are written through, and no temporary file is left.
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/atomic_file.h"
#include "platform/error.h"
#include "platform/wide_text.h"
#include "windows_test_folder.h"

namespace tessaline::imaging {
namespace {

using win::Wide;
using Status = WriteResult::Status;
using AtomicFileWinTest = tessaline::testing::WindowsFolderTest;

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
const std::vector<uint8_t> kNew = {'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'};

// Replaces `path` with `bytes` as a writer does, and tells how it ended as
// the program tells the user.
WriteResult Replace(const std::string& path,
                    const std::vector<uint8_t>& bytes) {
  try {
    AtomicFile file(path);
    if (_write(file.descriptor(), bytes.data(),
               static_cast<unsigned>(bytes.size())) !=
        static_cast<int>(bytes.size()))
      return WriteResult::IoError(errno);
    file.Commit();
    return WriteResult::Written();
  } catch (const FileFailure& f) {
    return WriteResult::IoError(f.system_error, f.description);
  }
}

TEST_F(AtomicFileWinTest, ReplacingKeepsTheOldFilesAttributes) {
  WriteBytes(Path("a.png"), kOld);
  ASSERT_TRUE(
      SetFileAttributesW(Wide(Path("a.png")).c_str(), FILE_ATTRIBUTE_HIDDEN));
  const WriteResult r = Replace(Path("a.png"), kNew);
  ASSERT_TRUE(r.written()) << r.description;
  EXPECT_EQ(ReadBytes(Path("a.png")), kNew);
  EXPECT_TRUE(GetFileAttributesW(Wide(Path("a.png")).c_str()) &
              FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"a.png"});
}

TEST_F(AtomicFileWinTest, ReadOnlyTargetIsRefusedAndUntouched) {
  WriteBytes(Path("a.png"), kOld);
  ASSERT_TRUE(
      SetFileAttributesW(Wide(Path("a.png")).c_str(), FILE_ATTRIBUTE_READONLY));
  const WriteResult r = Replace(Path("a.png"), kNew);
  EXPECT_EQ(r.status, Status::kIoError);
  EXPECT_EQ(r.error_number, errnum::kPermissionDenied);
  EXPECT_EQ(r.description, "Permission denied");
  EXPECT_EQ(ReadBytes(Path("a.png")), kOld);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"a.png"});
}

// A target that another program holds open without letting others delete
// or rename it is kept and the user told why; once let go, it is replaced.
// The system refuses the replace for any handle held so, whichever process
// holds it.
TEST_F(AtomicFileWinTest, TargetHeldOpenIsKeptAndTold) {
  WriteBytes(Path("a.png"), kOld);
  const HANDLE held =
      CreateFileW(Wide(Path("a.png")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const WriteResult busy = Replace(Path("a.png"), kNew);
  CloseHandle(held);

  EXPECT_EQ(busy.status, Status::kIoError);
  EXPECT_EQ(busy.error_number, errnum::kPermissionDenied);
  EXPECT_NE(busy.description.find("another program"), std::string::npos)
      << busy.description;
  EXPECT_EQ(ReadBytes(Path("a.png")), kOld);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"a.png"});
  EXPECT_TRUE(Replace(Path("a.png"), kNew).written());
  EXPECT_EQ(ReadBytes(Path("a.png")), kNew);
}

TEST_F(AtomicFileWinTest, NamesWindowsForbidsAreRefusedPlainly) {
  for (const char* name :
       {"CON.png", "nul.png", "a?b.png", "a:b.png", "trailing.png.", "COM3"}) {
    const WriteResult r = Replace(Path(name), kNew);
    EXPECT_EQ(r.status, Status::kIoError) << name;
    EXPECT_EQ(r.error_number, errnum::kInvalidArgument) << name;
    EXPECT_NE(r.description.find("Windows"), std::string::npos)
        << name << ": " << r.description;
  }
  EXPECT_TRUE(Names(dir_).empty());
}

// A symbolic link is written through: the file it names gets the new
// content, and the link stays.
TEST_F(AtomicFileWinTest, LinksAreWrittenThroughAndStay) {
  MakeFolder(Path("real"));
  WriteBytes(Path("real\\a.png"), kOld);
  if (!MakeFileLink(Path("link.png"), Path("real\\a.png")))
    GTEST_SKIP() << "no symbolic link could be made here";
  const WriteResult r = Replace(Path("link.png"), kNew);
  ASSERT_TRUE(r.written()) << r.description;
  EXPECT_TRUE(GetFileAttributesW(Wide(Path("link.png")).c_str()) &
              FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(ReadBytes(Path("real\\a.png")), kNew);
  EXPECT_EQ(Names(Path("real")), std::vector<std::string>{"a.png"});
}

}  // namespace
}  // namespace tessaline::imaging
