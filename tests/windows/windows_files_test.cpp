// What users rely on under Windows, on the real file functions: drive
// letters and network prefixes in paths, names in any script, names Windows
// forbids, the folder scan's attributes, and sources left free after a
// conversion. The atomic replace has its own tests (atomic_file_win_test).
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bmp_writer/bmp_writer.h"
#include "cli/convert_cli.h"
#include "convert/output_paths.h"
#include "filelist/scan_core.h"
#include "imaging/atomic_file.h"
#include "imaging/bmp/bmp_decoder.h"
#include "imaging/png/png_encoder.h"
#include "imaging/source_file.h"
#include "platform/error.h"
#include "platform/native_files.h"
#include "platform/wide_text.h"
#include "windows_test_folder.h"

namespace tessaline {
namespace {

using win::Utf8;
using win::Wide;

// Set by main before any test runs, from this executable's full path; tests cut it at the last
// backslash to find the converter beside it.
std::string g_self;  // this program: tessaline-convert.exe is found from it

// Each test gets the fresh temporary folder of WindowsFolderTest in dir_, and its helpers for
// making, reading and listing files there.
class WindowsFilesTest : public testing::WindowsFolderTest {
 protected:
  // A small 24-bit bitmap whose pixels depend on `seed`.
  static std::vector<uint8_t> Bitmap(uint8_t seed) {
    bmp_writer::BmpLayout layout;
    layout.width = 5;
    layout.height = 3;
    // A 24-bit row of 5 pixels is 15 bytes padded to 16, so 3 rows take 3 * 16 = 48 bytes; each
    // byte is seed + 7i, wrapping past 255.
    for (int i = 0; i < 3 * 16; ++i)
      layout.pixels.push_back(static_cast<uint8_t>(seed + i * 7));
    return bmp_writer::WriteBmp(layout);
  }
};

TEST(WindowsPathsTest, SeparatorsCollapseAsTheWindowsWindowDoes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\a\\b.bmp", "C:\\a\\b.bmp"},
      {"C:\\a\\\\b.bmp", "C:\\a\\b.bmp"},
      {"C:\\a\\\\\\b", "C:\\a\\\\b"},
      {"\\a\\\\b", "\\a\\b"},  // one leading stays one
      {"\\\\server\\share\\a", "\\\\server\\share\\a"},
      {"\\\\\\server\\\\share", "\\\\server\\share"},  // the network prefix
      {"\\\\\\\\", "\\\\"},
      {"a/b//c", "a/b//c"},  // "/" is not the separator here
  };
  // With the escapes read, two backslashes become one and three become two, while a leading run
  // keeps a network prefix: three or four leading backslashes leave two.
  for (const auto& c : cases)
    EXPECT_EQ(native::CollapseSeparators(c.in), c.out) << c.in;
}

TEST(WindowsPathsTest, OnlyDriveRootsAreRoots) {
  // A root is a letter, a colon and one or more backslashes; a bare drive, a digit drive, a lone
  // separator, a share's root and the empty string are not roots.
  for (const char* root : {"C:\\", "z:\\", "D:\\\\"})
    EXPECT_TRUE(native::IsRootPath(root)) << root;
  for (const char* other :
       {"C:", "C:\\a", "\\", "/", "\\\\server\\share\\", "1:\\", ""})
    EXPECT_FALSE(native::IsRootPath(other)) << other;
}

// "C:" alone names the drive's current folder, so a drive's root keeps its
// separator; "/" is a separator too.
TEST(WindowsPathsTest, TrailingSeparatorsGoExceptADrivesRoot) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\", "C:\\"},
               {"D:\\\\", "D:\\\\"},
               {"C:\\a\\", "C:\\a"},
               {"C:\\a/", "C:\\a"},
               {"C:\\a\\/\\", "C:\\a"},
               {"\\\\server\\share\\", "\\\\server\\share"},
               {"\\", "\\"},
               {"", ""}};
  // Trailing backslashes and slashes are all dropped, except where only a drive root or a lone
  // backslash would remain.
  for (const auto& c : cases)
    EXPECT_EQ(native::WithoutTrailingSeparators(c.in), c.out) << c.in;
}

TEST(WindowsPathsTest, OutputsGoBesideTheSourceOrIntoTheFolder) {
  const struct {
    const char* source;
    const char* folder;
    const char* output;
  } cases[] = {
      {"C:\\in\\a.bmp", "", "C:\\in\\a.png"},
      {"C:\\a.bmp", "", "C:\\a.png"},
      {"C:a.bmp", "", "C:a.png"},
      {"C:/in/a.b.bmp", "", "C:/in/a.b.png"},
      {"\\\\server\\share\\x\\a.bmp", "", "\\\\server\\share\\x\\a.png"},
      {"\\a.bmp", "", "\\a.png"},
      {"a.bmp", "", ".\\a.png"},
      {"C:\\in\\a.bmp", "D:\\out", "D:\\out\\a.png"},
      {"C:\\in\\a.bmp", "D:\\out\\", "D:\\out\\a.png"},
      {"C:\\in\\a.bmp", "D:/out/", "D:/out/a.png"},
      {"C:\\in\\\xc3\xa9t\xc3\xa9.bmp", "\\\\srv\\s",
       "\\\\srv\\s\\\xc3\xa9t\xc3\xa9.png"},
  };
  // The last extension becomes .png; a bare name gets ".\" in front, a drive-relative name stays
  // so, and a folder gets a backslash unless it already ends in either separator.
  for (const auto& c : cases)
    EXPECT_EQ(OutputPathFor(c.source, c.folder), c.output) << c.source;
}

// The window's list holds whole paths with backslashes; its outputs collapse
// doubled separators but keep a network prefix.
TEST(WindowsPathsTest, WindowOutputFollowsTheSaveOption) {
  const struct {
    bool to_folder;
    const char* folder;
    const char* source;
    const char* output;
  } cases[] = {
      {false, "", R"(C:\Pics\a.bmp)", R"(C:\Pics\a.png)"},
      {true, R"(D:\Out\)", R"(C:\Pics\a.bmp)", R"(D:\Out\a.png)"},
      {true, R"(D:\Out)", R"(C:\Pics\a.bmp)", R"(D:\Out\a.png)"},
      {true, R"(D:\)", R"(C:\Pics\a.bmp)", R"(D:\a.png)"},
      {false, "", R"(C:\Pics\a.b.bmp)", R"(C:\Pics\a.b.png)"},
      {false, "", R"(C:\Pics\a)", R"(C:\Pics\a.png)"},
      {false, "", R"(C:\Pics\.bmp)", R"(C:\Pics\.bmp.png)"},
      {false, "", R"(\\srv\share\a.bmp)", R"(\\srv\share\a.png)"},
      {true, R"(\\srv\share\)", R"(C:\Pics\a.bmp)", R"(\\srv\share\a.png)"},
  };
  for (const auto& c : cases) {
    // Only the last extension is replaced, one is added to a name without one, and a name that is
    // all extension, such as ".bmp", keeps it and gains ".png".
    const std::string got = c.to_folder ? OutputPathInFolder(c.folder, c.source)
                                        : OutputPathBesideSource(c.source);
    EXPECT_EQ(got, c.output) << c.source << " into " << c.folder;
  }
}

TEST(WindowsPathsTest, NamesWindowsForbidsAreTold) {
  // Device names are refused in any case and behind any extension, even with a space before the
  // dot, as are ? * : < | and double quote, a trailing dot or space, and a tab.
  for (const char* bad : {"CON", "con.png", "Nul.tar.png", "COM1.png", "lpt9",
                          "AUX .png", "a?b.png", "a*b", "a:b.png", "a<b", "a|b",
                          "a\"b", "trailing.", "trailing ", "tab\there"})
    EXPECT_NE(win::ForbiddenNameReason(bad), "") << bad;
  // Only exact device names count: CONSOLE and con-x are longer, and COM0 and com10 fall outside
  // the numbers that COM1 and lpt9 carry.
  for (const char* good : {"CONSOLE.png", "com10.png", "COM0.png", "a.b.png",
                           ".hidden", "\xe6\x97\xa5\xe6\x9c\xac.png", "con-x"})
    EXPECT_EQ(win::ForbiddenNameReason(good), "") << good;
}

TEST(WindowsPathsTest, TextCrossesToUtf16AndBack) {
  const std::string names[] = {"plain",
                               "\xc3\x9cn\xc3\xaf"
                               "c\xc3\xb6"
                               "d\xc3\xa9",
                               "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                               "\xf0\x9f\x8e\xa8 outside the BMP"};
  for (const std::string& name : names) EXPECT_EQ(Utf8(Wide(name)), name);
  EXPECT_EQ(Wide("\xe6\x97\xa5"), std::wstring(L"\u65e5"));
  // A surrogate pair, not two question marks.
  EXPECT_EQ(Wide("\xf0\x9f\x8e\xa8").size(), 2u);
}

TEST_F(WindowsFilesTest, NamesInAnyScriptAreWrittenAndReadAsThemselves) {
  const std::string folder = Path(
      "\xc3\x9cn\xc3\xaf"
      "c\xc3\xb6"
      "d\xc3\xa9");
  // The folder and the file name both hold non-ASCII UTF-8, so the decoder and the encoder must
  // reach the same file that the wide listing shows.
  MakeFolder(folder);
  const std::string name = "\xe6\x97\xa5\xe6\x9c\xac-\xcf\x88-\xf0\x9f\x8e\xa8";
  WriteBytes(folder + "\\" + name + ".bmp", Bitmap(1));
  const auto picture = imaging::LoadBmpFile(folder + "\\" + name + ".bmp");
  ASSERT_TRUE(picture);
  const imaging::WriteResult r =
      imaging::WritePngFile(*picture, folder + "\\" + name + ".png");
  ASSERT_TRUE(r.written()) << r.description;
  // Only the source and the PNG are listed, so the PNG write left no other file in the folder.
  EXPECT_EQ(Names(folder),
            (std::vector<std::string>{name + ".bmp", name + ".png"}));
  // The test folder holds only this one folder, so nothing was made in dir_ under another spelling
  // of its name.
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"\xc3\x9cn\xc3\xaf"
                                                  "c\xc3\xb6"
                                                  "d\xc3\xa9"});
}

TEST_F(WindowsFilesTest, SourcesAreOpenedAsFilesOnly) {
  // A folder named like a bitmap must be refused as a source, with the same number as a missing
  // file.
  MakeFolder(Path("folder.bmp"));
  const struct {
    std::string path;
    int number;
  } cases[] = {
      {Path("missing.bmp"), errnum::kFileNotFound},
      {Path("folder.bmp"), errnum::kFileNotFound},  // the decoder's wording
      {Path("no-such-folder\\a.bmp"), errnum::kPathNotFound},
      {"NUL", errnum::kPathFileAccess},
      {"CON", errnum::kPathFileAccess},
  };
  // Each path must throw an Error with its listed number; a load that returns adds a failure
  // instead. NUL and CON fail with the access number.
  for (const auto& c : cases) {
    try {
      imaging::LoadBmpFile(c.path);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number) << c.path << ": " << e.description();
    }
  }
}

TEST_F(WindowsFilesTest, ConvertedSourcesAreLeftFree) {
  MakeFolder(Path("in"));
  for (const char* name : {"a.bmp", "b.bmp", "\xc3\xa9.bmp"})
    WriteBytes(Path("in\\") + name, Bitmap(6));
  // _wfopen takes the UTF-16 path; the one file receives both streams the converter writes to.
  std::FILE* out = _wfopen(Wide(Path("messages.txt")).c_str(), L"w+b");
  ASSERT_EQ(cli::RunConvert({"-q", Path("in")}, out, out), 0);
  std::fclose(out);
  for (const char* name : {"a", "b", "\xc3\xa9"}) {
    const std::string source = Path("in\\") + name + ".bmp";
    // Nobody holds the file: it opens for this process alone, and renames.
    const HANDLE h = CreateFileW(Wide(source).c_str(), GENERIC_READ | DELETE, 0,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << source;
    // This process's own handle is closed first, or it would block the rename that follows.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_TRUE(MoveFileW(Wide(source).c_str(), Wide(source + ".x").c_str()))
        << source;
  }
}

TEST_F(WindowsFilesTest, ScanTakesTheWindowsAttributesAsTheWindowDoes) {
  const std::string root = Path("scan");
  MakeFolder(root);
  // ASSERT inside a lambda returns only from the lambda, so a failed attribute change is recorded
  // but the test goes on.
  const auto set = [](const std::string& path, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), attributes)) << path;
  };
  MakeFolder(root + "\\hidden");
  set(root + "\\hidden", FILE_ATTRIBUTE_HIDDEN);
  MakeFolder(root + "\\hidden-system");
  set(root + "\\hidden-system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  MakeFolder(root + "\\system");
  set(root + "\\system", FILE_ATTRIBUTE_SYSTEM);
  for (const char* folder : {"", "\\hidden", "\\hidden-system", "\\system"})
    WriteBytes(root + folder + "\\in.bmp", Bitmap(7));
  WriteBytes(root + "\\~temp.bmp", Bitmap(7));
  WriteBytes(root + "\\hidden-archive.bmp", Bitmap(7));
  set(root + "\\hidden-archive.bmp",
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  WriteBytes(root + "\\hidden-only.bmp", Bitmap(7));
  set(root + "\\hidden-only.bmp", FILE_ATTRIBUTE_HIDDEN);
  WriteBytes(root + "\\hidden-archive-readonly.bmp", Bitmap(7));
  set(root + "\\hidden-archive-readonly.bmp",
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);

  const native::PathFacts facts = native::ExaminePath(root + "\\hidden-system");
  // The directory bit is reported along with the hidden and system bits set above.
  EXPECT_EQ(facts.attributes, native::attr::kHidden | native::attr::kSystem |
                                  native::attr::kDirectory);
  ASSERT_TRUE(facts.folder);
  // One folder, whichever way it is named.
  EXPECT_EQ(native::ExaminePath(root + "/hidden-system/").folder, facts.folder);
  // A sibling folder gives a different value, so the value tells folders apart rather than just
  // marking one.
  EXPECT_NE(native::ExaminePath(root + "\\hidden").folder, facts.folder);

  // The hidden system folder is neither entered nor kept; the exactly
  // hidden + archive file and the "~" file are left out. Wine gives every
  // file the archive bit, so there the hidden one is hidden + archive too.
  std::vector<std::string> expected{root + "\\hidden-archive-readonly.bmp"};
  if (GetFileAttributesW(Wide(root + "\\hidden-only.bmp").c_str()) ==
      FILE_ATTRIBUTE_HIDDEN)
    expected.push_back(root + "\\hidden-only.bmp");
  for (const char* in : {"\\in.bmp", "\\hidden\\in.bmp", "\\system\\in.bmp"})
    expected.push_back(root + in);
  // The list is compared in order: the root's kept files by name, then the in.bmp files of the
  // hidden and the system folders, which are entered.
  EXPECT_EQ(scan::ScanFolderForFiles(root, "*.bmp"), expected);
}

TEST_F(WindowsFilesTest, PathsThatCannotBeLookedAtAreTold) {
  WriteBytes(Path("file"), {});
  const struct {
    std::string path;
    int number;
  } cases[] = {
      {Path("missing"), errnum::kFileNotFound},
      {Path("missing\\below"), errnum::kPathNotFound},
      {Path("file\\below"), errnum::kPathNotFound},
      {"", errnum::kPathNotFound},
  };
  // A missing last part is a missing file, while a missing parent, a file used as a folder and the
  // empty path all give a missing path.
  for (const auto& c : cases) {
    try {
      native::ExaminePath(c.path);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number) << c.path << ": " << e.description();
    }
  }
  EXPECT_THROW(
      native::ListFolder(Path("missing"), "*.*", native::EntryKind::kFiles),
      Error);
  EXPECT_FALSE(native::CanOpenFile(Path("missing")));
  // A folder exists but does not open as a file.
  EXPECT_FALSE(native::CanOpenFile(dir_));
  EXPECT_TRUE(native::CanOpenFile(Path("file")));
  EXPECT_FALSE(native::Exists(Path("missing")));
  EXPECT_TRUE(native::IsFolder(dir_));
  EXPECT_FALSE(native::IsFolder(Path("file")));
}

TEST_F(WindowsFilesTest, ListingsAreInNtfsOrderAndMatchWildcards) {
  for (const char* name :
       {"b.BMP", "A.bmp", "_.bmp", "\xc3\xa9.bmp", "Z.bmp", "a.txt", "[.bmp"})
    WriteBytes(Path(name), {});
  MakeFolder(Path("sub.bmp"));
  // The expected order compares names uppercased: "b.BMP" sorts as B between A and Z, "[" and "_"
  // follow Z, and the non-ASCII name comes last; the pattern takes extensions in any case, leaves
  // out a.txt, and the folder sub.bmp is listed only among folders.
  EXPECT_EQ(native::ListFolder(dir_, "*.bmp", native::EntryKind::kFiles),
            (std::vector<std::string>{"A.bmp", "b.BMP", "Z.bmp", "[.bmp",
                                      "_.bmp", "\xc3\xa9.bmp"}));
  EXPECT_EQ(native::ListFolder(dir_, "*.*", native::EntryKind::kFolders),
            std::vector<std::string>{"sub.bmp"});
}

TEST_F(WindowsFilesTest, SymbolicLinksAreReparsePoints) {
  WriteBytes(Path("a.png"), {'o', 'l', 'd'});
  if (!MakeFileLink(Path("link.png"), Path("a.png")))
    GTEST_SKIP() << "no symbolic link could be made here";
  // The link carries the reparse-point bit and its target does not, so ExaminePath reports on the
  // link itself.
  EXPECT_TRUE(native::ExaminePath(Path("link.png")).attributes &
              native::attr::kReparsePoint);
  EXPECT_FALSE(native::ExaminePath(Path("a.png")).attributes &
               native::attr::kReparsePoint);
}

// cmd.exe hands "*.bmp" to the program as it is: tessaline-convert.exe
// expands it, on the wide-character functions, names in any script
// included.
TEST_F(WindowsFilesTest, WildcardsWorkInCmd) {
  const size_t slash = g_self.find_last_of('\\');
  // The converter is looked for in this program's own folder under the name
  // TESSALINE_CONVERT_EXE_FROM_TEST.
  const std::string exe =
      g_self.substr(0, slash + 1) + TESSALINE_CONVERT_EXE_FROM_TEST;
  bmp_writer::BmpLayout layout;
  layout.width = 2;
  layout.height = 2;
  // Two 24-bit pixels take 6 bytes, padded to 8 per row, so two rows are 16 bytes.
  layout.pixels.assign(2 * 8, 0x33);
  const std::vector<uint8_t> bitmap = bmp_writer::WriteBmp(layout);
  const std::string work = Path("w\xc3\xb6rk");
  MakeFolder(work);
  MakeFolder(work + "\\sub");
  const char* names[] = {"\xc3\xa9t\xc3\xa9.bmp",
                         "\xe6\x97\xa5\xe6\x9c\xac.bmp", "A.BMP",
                         "sub\\\xc3\xbc.bmp"};
  // ? in sub\?.bmp matches one character, so the name in sub must count as a single character once
  // widened, not as its two UTF-8 bytes.
  for (const char* name : names) WriteBytes(work + "\\" + name, bitmap);
  // A .txt file holding a bitmap must not be picked up by *.bmp, so no c.png may appear.
  WriteBytes(work + "\\c.txt", bitmap);

  // cmd /c drops the outermost pair of quotes, so the quoted converter path inside survives even
  // with spaces in it.
  std::wstring command =
      L"cmd /c \"\"" + Wide(exe) + L"\" -q *.bmp sub\\?.bmp\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The working directory is the work folder, so the relative patterns resolve there.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                             CREATE_NO_WINDOW, nullptr, Wide(work).c_str(),
                             &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  // Starts non-zero so that a failed GetExitCodeProcess cannot pass the check.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(code, 0u);
  for (const char* png :
       {"\xc3\xa9t\xc3\xa9.png", "\xe6\x97\xa5\xe6\x9c\xac.png", "A.png",
        "sub\\\xc3\xbc.png"})
    EXPECT_NE(GetFileAttributesW(Wide(work + "\\" + png).c_str()),
              INVALID_FILE_ATTRIBUTES)
        << png;
  EXPECT_EQ(GetFileAttributesW(Wide(work + "\\c.png").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

// Ctrl+C and Ctrl+Break stop tessaline-convert.exe as SIGINT stops the POSIX
// one: at the next row or file, with status 128 + the signal's number,
// leaving complete PNGs and no temporary file. The program runs in a console
// of its own, which this test joins to send the event.
TEST_F(WindowsFilesTest, CtrlCAndCtrlBreakEndTheRunCleanly) {
  const size_t slash = g_self.find_last_of('\\');
  const std::string exe =
      g_self.substr(0, slash + 1) + TESSALINE_CONVERT_EXE_FROM_TEST;
  ASSERT_NE(GetFileAttributesW(Wide(exe).c_str()), INVALID_FILE_ATTRIBUTES)
      << exe;
  // Pictures that take a while each, so that the run is still going.
  bmp_writer::BmpLayout layout;
  // Rows of 1000 24-bit pixels are 3000 bytes, a multiple of four, so the pixel data is exactly
  // 3000 * 1000 bytes; the fixed seed gives the same pictures on every run.
  layout.width = 1000;
  layout.height = 1000;
  std::mt19937 random{7};
  layout.pixels.resize(3000 * 1000);
  for (uint8_t& b : layout.pixels) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> bitmap = bmp_writer::WriteBmp(layout);
  constexpr int kFiles = 24;

  const struct {
    DWORD event;
    DWORD status;
  } cases[] = {{CTRL_C_EVENT, 128 + SIGINT},
               {CTRL_BREAK_EVENT, 128 + SIGBREAK}};
  int checked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    // Each event gets its own input folder, named by the event's number, so PNGs from the first
    // run are not counted in the second.
    const std::string in = Path("in-" + std::to_string(c.event));
    MakeFolder(in);
    for (int i = 0; i < kFiles; ++i)
      WriteBytes(in + "\\" + std::to_string(100 + i) + ".bmp", bitmap);

    std::wstring command =
        L"\"" + Wide(exe) + L"\" -q -j 1 \"" + Wide(in) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                               CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                               &process));
    const auto outputs = [&] {
      int n = 0;
      for (const std::string& name : Names(in)) n += name.ends_with(".png");
      return n;
    };
    // Waits up to 3000 * 5 ms = 15 s for the first PNG, so the event arrives once converting has
    // begun; if none appears it is sent anyway.
    for (int i = 0; i < 3000 && outputs() == 0; ++i) Sleep(5);
    // This process ignores the event it sends to the console it joined.
    FreeConsole();
    // A process can be attached to one console at a time, hence the FreeConsole before joining the
    // converter's.
    const bool joined = AttachConsole(process.dwProcessId);
    SetConsoleCtrlHandler(nullptr, TRUE);
    // Process group 0 sends the event to every process on the console, this one included; nothing
    // is sent if joining failed.
    const bool sent = joined && GenerateConsoleCtrlEvent(c.event, 0);
    const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    // This process leaves the converter's console and takes back Ctrl+C handling before the
    // results are checked.
    FreeConsole();
    SetConsoleCtrlHandler(nullptr, FALSE);
    DWORD code = 0;
    // Read before any TerminateProcess: after a timed-out wait the code is STILL_ACTIVE, so the
    // status check fails.
    GetExitCodeProcess(process.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Wine sends Ctrl+C to a console's processes but not Ctrl+Break.
    if (!sent) {
      std::printf("event %lu could not be sent here; not checked\n", c.event);
      continue;
    }
    ++checked;

    EXPECT_EQ(code, c.status);
    int pngs = 0;
    for (const std::string& name : Names(in)) {
      EXPECT_FALSE(name.starts_with(".tessaline-")) << name;
      if (!name.ends_with(".png")) continue;
      ++pngs;
      const std::vector<uint8_t> png = ReadBytes(in + "\\" + name);
      // Each PNG left is whole: it ends with its IEND chunk.
      ASSERT_GE(png.size(), 12u) << name;
      // A PNG ends with the 12-byte IEND chunk: a 4-byte length, the 4-byte type and a 4-byte CRC,
      // so the type sits 8 to 4 bytes from the end.
      EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND") << name;
    }
    // At least one PNG but fewer than all 24 shows the run stopped partway, neither finishing nor
    // never starting.
    EXPECT_GT(pngs, 0);
    EXPECT_LT(pngs, kFiles);
  }
  if (checked == 0) GTEST_SKIP() << "no console to send the events through";
}

}  // namespace
}  // namespace tessaline

int main(int argc, char** argv) {
  wchar_t self[MAX_PATH + 1];
  // Fills g_self before any test runs; the buffer holds MAX_PATH wide characters plus one.
  GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  tessaline::g_self = tessaline::win::Utf8(self);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
