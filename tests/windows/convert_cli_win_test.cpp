// tessaline-convert's run on Windows paths: collisions found whatever the
// spelling or case of a path, existing outputs kept unless forced, times
// kept, an output folder in any script, and sources that are no bitmaps.
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bmp_writer/bmp_writer.h"
#include "cli/convert_cli.h"
#include "imaging/bmp/bmp_decoder.h"
#include "platform/wide_text.h"

namespace tessaline::cli {
namespace {

using win::Utf8;
using win::Wide;

struct Result {
  int status;
  std::string err;
};

class ConvertCliWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    // GetTempPathW returns 0 on failure, and the path it gives ends in a backslash, so the folder
    // name is appended directly.
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, base), 0u);
    // A random suffix keeps runs from sharing a folder; CreateDirectoryW fails on an existing one,
    // so a clash stops the test instead of mixing files.
    std::mt19937_64 random{std::random_device{}()};
    dir_ = Utf8(base) + "tessaline-cli-" + std::to_string(random());
    ASSERT_TRUE(CreateDirectoryW(Wide(dir_).c_str(), nullptr));
    // The starting directory is saved so TearDown can return to it before removing the test's
    // folder, which is the current directory until then.
    wchar_t cwd[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    cwd_ = cwd;
    // Relative paths are taken from the test's folder.
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(dir_).c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryW(cwd_.c_str());
    // Left in the temporary folder when a test fails, to look at; removed
    // by the system's clean-up otherwise too.
    std::string command = "rmdir /s /q \"" + dir_ + "\"";
    // The path is quoted because the temporary folder may contain spaces; the command's result is
    // not checked.
    _wsystem(Wide(command).c_str());
  }

  // `name` may hold subfolders, as in "in\\text.bmp", since it is joined with a backslash.
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  static void Write(const std::string& path, const std::vector<uint8_t>& b) {
    // CREATE_ALWAYS empties an existing file, which lets a test put its own bytes over an earlier
    // output.
    const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD n = 0;
    WriteFile(h, b.data(), static_cast<DWORD>(b.size()), &n, nullptr);
    CloseHandle(h);
  }

  static std::string Read(const std::string& path) {
    const HANDLE h =
        CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    // One read of at most 64 KiB is enough for these small files; "<missing>" marks a file that
    // could not be opened.
    std::string bytes(1 << 16, '\0');
    DWORD n = 0;
    ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    bytes.resize(n);
    return bytes;
  }

  // A 3-by-2 bitmap whose two rows take twelve bytes each, all 0x5A, built so the run has a real
  // source to convert.
  static std::vector<uint8_t> Bitmap() {
    bmp_writer::BmpLayout layout;
    layout.width = 3;
    layout.height = 2;
    layout.pixels.assign(2 * 12, 0x5A);
    return bmp_writer::WriteBmp(layout);
  }

  // The run's messages go to a file of the test's own (the C runtime's
  // tmpfile() writes to the drive's root, which users may not write).
  Result Run(const std::vector<std::string>& args) const {
    // One file serves as both of RunConvert's streams; "w+b" empties it, so each run's text starts
    // fresh, and the rewind lets it be read back.
    std::FILE* err = _wfopen(Wide(Path("messages.txt")).c_str(), L"w+b");
    Result r{RunConvert(args, err, err), {}};
    std::rewind(err);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, err)) > 0)
      r.err.append(buffer, n);
    std::fclose(err);
    return r;
  }

  // A PNG starts with the byte 0x89 and then "PNG"; rfind at position 0 tests only that prefix.
  static bool IsPng(const std::string& bytes) {
    return bytes.rfind("\x89PNG", 0) == 0;
  }

  std::string dir_;
  std::wstring cwd_;
};

// Five spellings of one file: bare, with ".\\", through "sub\\..", in capitals, and absolute with
// forward slashes. Only the first is converted.
TEST_F(ConvertCliWinTest, FindsCollisionsWhateverTheSpellingOrCase) {
  Write(Path("a.bmp"), Bitmap());
  ASSERT_TRUE(CreateDirectoryW(Wide(Path("sub")).c_str(), nullptr));
  std::string forward = Path("a.bmp");
  // Forward slashes make the absolute spelling differ in its separators too.
  for (char& c : forward)
    if (c == '\\') c = '/';
  const Result r =
      Run({"a.bmp", ".\\a.bmp", "sub\\..\\a.bmp", "A.BMP", forward});
  EXPECT_EQ(r.status, 1);
  for (const char* later : {".\\a.bmp", "sub\\..\\a.bmp", "A.BMP"})
    EXPECT_NE(r.err.find(std::string("tessaline-convert: ") + later +
                         ": not converted: 'a.bmp' already writes"),
              std::string::npos)
        << later << "\n"
        << r.err;
  // The forward-slash spelling has no message check of its own but counts among the four failures.
  EXPECT_NE(r.err.find("1 converted, 4 failed"), std::string::npos) << r.err;
  EXPECT_TRUE(IsPng(Read(Path("a.png"))));
}

// Into one output folder, "Été.bmp" and "éTÉ.bmp" would write one file.
TEST_F(ConvertCliWinTest, FindsCollisionsOfNamesThatDifferInCaseOnly) {
  for (const char* folder : {"x", "y", "out"})
    ASSERT_TRUE(CreateDirectoryW(Wide(Path(folder)).c_str(), nullptr));
  Write(Path("x\\\xc3\x89t\xc3\xa9.bmp"), Bitmap());
  Write(Path("y\\\xc3\xa9T\xc3\x89.bmp"), Bitmap());
  const Result r = Run({"-o", Path("out"), Path("x\\\xc3\x89t\xc3\xa9.bmp"),
                        Path("y\\\xc3\xa9T\xc3\x89.bmp")});
  // Both sources map to one output in "out", so the second is refused and the run returns 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already writes"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 converted, 1 failed"), std::string::npos) << r.err;
}

TEST_F(ConvertCliWinTest, ExistingOutputsAreKeptUnlessForced) {
  const struct {
    std::vector<std::string> flags;
    int status;
    bool replaced;
    std::string in_err;
  } cases[] = {
      {{}, 1, false, Path("a.png") + " exists; use --force to replace it"},
      {{"--skip-existing"}, 0, false, "0 converted, 0 failed, 1 skipped"},
      {{"--force"}, 0, true, "1 converted, 0 failed, 0 skipped"},
  };
  Write(Path("a.bmp"), Bitmap());
  for (const auto& c : cases) {
    // The output is reset to non-PNG bytes before each case, so IsPng shows whether that case
    // replaced it.
    Write(Path("a.png"), {'m', 'i', 'n', 'e'});
    std::vector<std::string> args = c.flags;
    args.push_back(Path("a.bmp"));
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    EXPECT_EQ(IsPng(Read(Path("a.png"))), c.replaced) << r.err;
  }
}

TEST_F(ConvertCliWinTest, KeepsTheSourcesTime) {
  Write(Path("a.bmp"), Bitmap());
  FILETIME old;
  old.dwHighDateTime = 0x01D00000;  // 2014
  old.dwLowDateTime = 0x12345670;
  const HANDLE h =
      CreateFileW(Wide(Path("a.bmp")).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Only the last-write time is set; the null pointers leave the creation and access times as they
  // were.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
  CloseHandle(h);
  const Result r = Run({"--keep-time", "-q", Path("a.bmp")});
  ASSERT_EQ(r.status, 0) << r.err;
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(Wide(Path("a.png")).c_str(),
                                   GetFileExInfoStandard, &data));
  // With --keep-time the output's last-write time must equal the source's exactly, in both halves.
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, old.dwHighDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, old.dwLowDateTime);
}

TEST_F(ConvertCliWinTest, WritesIntoAnOutputFolderOfAnyScript) {
  const std::string out = Path("\xe5\x87\xba\xe5\x8a\x9b \xc3\xa9t\xc3\xa9");
  ASSERT_TRUE(CreateDirectoryW(Wide(out).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Wide(Path("in")).c_str(), nullptr));
  Write(Path("in\\\xce\xb1.bmp"), Bitmap());
  Write(Path("in\\text.bmp"), {'h', 'e', 'l', 'l', 'o'});
  // The folder "in" holds a bitmap and a text file, and "gone.bmp" does not exist, so two inputs
  // fail and the status is 1.
  const Result r = Run({"-o", out, Path("in"), Path("gone.bmp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsPng(Read(out + "\\\xce\xb1.png"))) << r.err;
  EXPECT_NE(r.err.find(Path("in\\text.bmp") + ": could not be read: not a "
                                              "bitmap"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(Path("gone.bmp") + ": No such file or directory"),
            std::string::npos)
      << r.err;
  // A source that is not a bitmap leaves no output file behind.
  EXPECT_EQ(Read(out + "\\text.png"), "<missing>");
}

}  // namespace
}  // namespace tessaline::cli
