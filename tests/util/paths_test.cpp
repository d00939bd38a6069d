/*
 * Table-driven tests of the path helpers in both styles: each Windows-style row also runs with
 * backslashes turned into slashes under the POSIX style, with collapse rows that start with two
 * separators adjusted because POSIX keeps no network prefix. Further tests cover leading separator
 * runs, full-path detection, IsFolder on a real temporary folder, and which folder DesktopFolder
 * answers and its trailing separator.
 */
#include "util/paths.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/error.h"
#include "support/temp_home.h"

namespace tessaline {
namespace {

// Picks which helper a table row exercises.
enum class Op { kFileName, kFolder, kStrip, kCollapse };

struct Case {
  Op op;
  // Written with backslashes; Mirror derives the POSIX form.
  const char* input;  // Windows style
  const char* result;
};

// The table in Windows style; each row also runs mirrored into POSIX style
// (every `\` turned into `/`), except where the styles differ on purpose.
const Case kCases[] = {
    {Op::kFileName, R"(C:\Pics\a.bmp)", "a.bmp"},
    {Op::kFileName, "a.bmp", "a.bmp"},
    {Op::kFileName, R"(C:\Pics\)", ""},
    {Op::kFileName, "", ""},
    {Op::kFolder, R"(C:\Pics\a.bmp)", R"(C:\Pics\)"},
    {Op::kFolder, "a.bmp", ""},
    {Op::kFolder, R"(\\srv\share\a.bmp)", R"(\\srv\share\)"},
    {Op::kFolder, "", ""},
    {Op::kStrip, "a.bmp", "a"},
    {Op::kStrip, "a.b.bmp", "a.b"},
    {Op::kStrip, "a.", "a"},
    {Op::kStrip, ".bmp", ".bmp"},
    {Op::kStrip, "a", "a"},
    {Op::kStrip, "", ""},
    {Op::kCollapse, R"(C:\Pics\\a.png)", R"(C:\Pics\a.png)"},
    {Op::kCollapse, R"(C:\\\a.png)", R"(C:\\a.png)"},
    {Op::kCollapse, R"(C:\\\\a.png)", R"(C:\\a.png)"},
    {Op::kCollapse, R"(\\srv\share\\a.png)", R"(\\srv\share\a.png)"},
    {Op::kCollapse, R"(\\\\srv\a.png)", R"(\\srv\a.png)"},
    {Op::kCollapse, R"(\\)", R"(\\)"},
    {Op::kCollapse, "", ""},
    {Op::kCollapse, "plain", "plain"},
};

// StripExtension takes no style, so mirrored rows check it on the same names; e.g. ".bmp" stays
// whole while "a." loses its dot. The final return is reached only for a value outside the enum.
QString Apply(Op op, const QString& in, PathStyle style) {
  switch (op) {
    case Op::kFileName:
      return FileNamePart(in, style);
    case Op::kFolder:
      return FolderPart(in, style);
    case Op::kStrip:
      return StripExtension(in);
    case Op::kCollapse:
      return CollapseSeparators(in, style);
  }
  return {};
}

// E.g. "C:\Pics\a.bmp" becomes "C:/Pics/a.bmp"; the drive letter stays as text.
QString Mirror(const char* windows) {
  return QString::fromUtf8(windows).replace(QLatin1Char('\\'),
                                            QLatin1Char('/'));
}

TEST(PathHelpers, WindowsStyleTable) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Apply(c.op, QString::fromUtf8(c.input), PathStyle::kWindows),
              QString::fromUtf8(c.result))
        << "input " << c.input;
  }
}

TEST(PathHelpers, PosixStyleMirroredTable) {
  for (const Case& c : kCases) {
    QString expected = Mirror(c.result);
    const QString input = Mirror(c.input);
    // POSIX has no network prefix: a leading run becomes one separator.
    if (c.op == Op::kCollapse && input.startsWith(QLatin1String("//"))) {
      expected = QStringLiteral("/") + expected.mid(2);
    }
    EXPECT_EQ(Apply(c.op, input, PathStyle::kPosix), expected)
        << "input " << c.input;
  }
}

// In Windows style only a backslash separates, so "C:/Pics/a.bmp" is one name; in POSIX style a
// backslash is an ordinary character.
TEST(PathHelpers, ForwardSlashIsOrdinaryInWindowsStyle) {
  EXPECT_EQ(FileNamePart("C:/Pics/a.bmp", PathStyle::kWindows),
            "C:/Pics/a.bmp");
  EXPECT_EQ(CollapseSeparators("a//b", PathStyle::kWindows), "a//b");
  EXPECT_EQ(FileNamePart(R"(a\b)", PathStyle::kPosix), R"(a\b)");
}

// A single leading backslash is a path on the current drive and must stay
// one; two or more are a network prefix of exactly two.
TEST(PathHelpers, LeadingSeparatorRuns) {
  // E.g. "\\\Out\\a.png" keeps two leading backslashes in Windows style while its inner pair
  // becomes one; in POSIX style every leading run, single or not, ends as one slash.
  const struct {
    const char* in;
    const char* windows;
    const char* posix;
  } cases[] = {
      {R"(\Out\a.png)", R"(\Out\a.png)", "/Out/a.png"},
      {R"(\\Out\a.png)", R"(\\Out\a.png)", "/Out/a.png"},
      {R"(\\\Out\\a.png)", R"(\\Out\a.png)", "/Out/a.png"},
      {R"(\)", R"(\)", "/"},
      {R"(\\\\)", R"(\\)", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CollapseSeparators(c.in, PathStyle::kWindows), c.windows) << c.in;
    EXPECT_EQ(CollapseSeparators(Mirror(c.in), PathStyle::kPosix), c.posix)
        << c.in;
  }
}

TEST(PathHelpers, FullPathOrBareName) {
  // Windows style accepts a double-backslash prefix, a root backslash, or letter, colon and
  // backslash, but not "C:a.bmp" or a digit before the colon; POSIX accepts only a leading
  // separator, so mirrored "C:/a.bmp" is not full.
  const struct {
    const char* in;  // Windows style; mirrored for POSIX
    bool windows;
    bool posix;
  } cases[] = {
      {R"(\\srv\share\a.bmp)", true, true},
      {R"(\a.bmp)", true, true},
      {R"(C:\a.bmp)", true, false},
      {R"(z:\)", true, false},
      {"C:a.bmp", false, false},
      {":a.bmp", false, false},
      {R"(1:\a.bmp)", false, false},
      {"a.bmp", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFullPath(QString::fromUtf8(c.in), PathStyle::kWindows),
              c.windows)
        << c.in;
    EXPECT_EQ(IsFullPath(Mirror(c.in), PathStyle::kPosix), c.posix) << c.in;
  }
}

TEST(PathHelpers, IsFolder) {
  QTemporaryDir dir;
  // A real file lets IsFolder be checked on a file, and on a path that runs through the file as if
  // it were a folder.
  testing::WriteFile(dir.filePath("file.bmp"), "x");
  EXPECT_TRUE(IsFolder(dir.path()));
  EXPECT_TRUE(IsFolder(dir.path() + "/"));
  EXPECT_TRUE(IsFolder("/"));
  EXPECT_FALSE(IsFolder(dir.filePath("file.bmp")));
  EXPECT_FALSE(IsFolder(dir.filePath("missing")));
  // The empty string is not a folder.
  EXPECT_FALSE(IsFolder(""));
  EXPECT_FALSE(IsFolder(dir.filePath("file.bmp/inside")));
}

#ifdef _WIN32
// The shell names the desktop from the user's registry, as the user or an
// administrator moved it (HKEY_CURRENT_USER is the test's own).
TEST(PathHelpers, DesktopFolderIsTheOneTheShellNames) {
  testing::TempHome home;
  // A name with a space and a non-ASCII letter, so the value must pass through the registry
  // unchanged.
  const QString moved =
      QDir::toNativeSeparators(home.file("Mein Schreibtisch \u00e9"));
  ASSERT_TRUE(QDir().mkpath(moved));
  const std::wstring value = moved.toStdWString();
  // TempHome has made HKEY_CURRENT_USER a fresh key, so this write reaches only the test's own
  // registry.
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\"
                      L"Explorer\\User Shell Folders",
                      L"Desktop", REG_EXPAND_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
  // The folder named in the registry, with one backslash added.
  EXPECT_EQ(DesktopFolder(), moved + "\\");
}
#else
TEST(PathHelpers, DesktopFolderFallsBackToHomeWhenThereIsNoDesktop) {
  QTemporaryDir home;
  const QByteArray old_home = qgetenv("HOME");
  const QByteArray old_xdg = qgetenv("XDG_CONFIG_HOME");
  // Pointed at an empty temporary folder, so DesktopFolder sees only what this test creates.
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
  // With no Desktop folder the home folder is answered, with a trailing slash.
  EXPECT_EQ(DesktopFolder(), home.path() + "/");
  QDir(home.path()).mkdir("Desktop");
  EXPECT_EQ(DesktopFolder(), home.path() + "/Desktop/");
  // EXPECT_EQ does not return, so these restore the environment even when a check above failed.
  qputenv("HOME", old_home);
  qputenv("XDG_CONFIG_HOME", old_xdg);
}
#endif  // _WIN32

TEST(PathHelpers, DesktopFolderEndsInOneSeparator) {
  const QString desktop = DesktopFolder();
  // Exactly one trailing separator: a path ending in two fails the second check.
  EXPECT_TRUE(desktop.endsWith(Separator()));
  EXPECT_FALSE(desktop.endsWith(QString(2, Separator())));
}

}  // namespace
}  // namespace tessaline
