#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "platform/error.h"
#include "platform/native_files.h"
#include "support/special_files.h"
#include "support/temp_home.h"

namespace tessaline {
namespace {

using testing::MakeSocket;
using testing::OpenWatch;

using testing::WriteFile;

std::string Bytes(const QString& path) { return path.toUtf8().toStdString(); }

// The Qt-free layer's listing, as text.
QStringList List(const QString& folder, const char* pattern,
                 native::EntryKind kind) {
  QStringList names;
  for (const std::string& name :
       native::ListFolder(Bytes(folder), pattern, kind))
    names << QString::fromStdString(name);
  return names;
}

bool CanOpenFile(const QString& path) {
  return native::CanOpenFile(Bytes(path));
}

std::optional<FolderId> FolderIdentity(const QString& path) {
  try {
    return native::ExaminePath(Bytes(path)).folder;
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool NtfsNameLess(const QString& a, const QString& b) {
  return native::NtfsNameLess(Bytes(a), Bytes(b));
}

constexpr native::EntryKind kFiles = native::EntryKind::kFiles;
constexpr native::EntryKind kFolders = native::EntryKind::kFolders;

class FilesTest : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

TEST_F(FilesTest, Attributes) {
  WriteFile(Path("plain.bmp"), "x");
  WriteFile(Path(".hidden.bmp"), "x");
  WriteFile(Path("ro.bmp"), "x");
  QFile::setPermissions(Path("ro.bmp"), QFile::ReadOwner);
  QDir(dir_.path()).mkdir("sub");
  QDir(dir_.path()).mkdir(".hsub");
  ASSERT_EQ(::symlink(QFile::encodeName(Path("sub")).constData(),
                      QFile::encodeName(Path("link")).constData()),
            0);
  const struct {
    const char* name;
    int value;
  } cases[] = {
      {"plain.bmp", 0},
      {".hidden.bmp", attr::kHidden},
      {"ro.bmp", attr::kReadOnly},
      {"sub", attr::kDirectory},
      {".hsub", attr::kDirectory | attr::kHidden},
      {"link", attr::kDirectory | attr::kReparsePoint},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileAttributes(Path(c.name)), c.value) << c.name;
  EXPECT_EQ(FileAttributes("/") & attr::kDirectory, attr::kDirectory);
  try {
    FileAttributes(Path("missing"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errnum::kFileNotFound);
  }
  try {
    FileAttributes(Path("plain.bmp/under"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errnum::kPathNotFound);
  }
}

TEST_F(FilesTest, ExistsAndOpenable) {
  WriteFile(Path("a.bmp"), "x");
  EXPECT_TRUE(FileExists(Path("a.bmp")));
  EXPECT_TRUE(FileExists(dir_.path()));
  EXPECT_FALSE(FileExists(Path("nope")));
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(CanOpenFile(Path("a.bmp")));
  EXPECT_FALSE(CanOpenFile(dir_.path()));
  EXPECT_FALSE(CanOpenFile(Path("nope")));
}

// A pipe, socket or device among the files is never a file to convert, and
// finding that out must not open it: opening a pipe with no writer can block,
// opening a device can act on it.
TEST_F(FilesTest, OnlyRegularFilesAreFilesAndNothingElseIsOpened) {
  const auto native = [&](const char* name) {
    return QFile::encodeName(Path(name));
  };
  const auto link = [&](const char* target, const char* name) {
    return ::symlink(native(target).constData(), native(name).constData()) == 0;
  };
  WriteFile(Path("plain.bmp"), "x");
  ASSERT_EQ(::mkfifo(native("fifo.bmp").constData(), 0600), 0);
  ASSERT_TRUE(MakeSocket(Path("socket.bmp")));
  // Creating a device node takes root; the same as /dev/null.
  const bool device = ::mknod(native("null.bmp").constData(), S_IFCHR | 0600,
                              ::makedev(1, 3)) == 0;
  ASSERT_TRUE(link("plain.bmp", "plain-link.bmp"));
  ASSERT_TRUE(link("fifo.bmp", "fifo-link.bmp"));
  ASSERT_TRUE(link("missing.bmp", "dead.bmp"));

  const struct {
    const char* name;
    bool file;
  } cases[] = {
      {"plain.bmp", true},      {"plain-link.bmp", true}, {"fifo.bmp", false},
      {"fifo-link.bmp", false}, {"socket.bmp", false},    {"dead.bmp", false},
      {"null.bmp", false},
  };
  OpenWatch watch(dir_.path());
  ASSERT_TRUE(watch.ok());
  const QStringList files = List(dir_.path(), "*.bmp", kFiles);
  EXPECT_TRUE(List(dir_.path(), "*.*", kFolders).isEmpty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!device && std::string(c.name) == "null.bmp") {
      std::cout << "device node row skipped: mknod needs root\n";
      continue;
    }
    EXPECT_EQ(CanOpenFile(Path(c.name)), c.file);
    EXPECT_EQ(files.contains(c.name), c.file);
  }
  EXPECT_EQ(files, QStringList({"plain-link.bmp", "plain.bmp"}));
  const std::set<std::string> opened = watch.Opened();
  for (const char* special : {"fifo.bmp", "socket.bmp", "null.bmp"})
    EXPECT_EQ(opened.count(special), 0u) << special << " was opened";
  // The watch does see opens: the regular file was opened to check it.
  EXPECT_EQ(opened.count("plain.bmp"), 1u);
}

// Folders are kept without trailing separators, but a root keeps its own:
// "//" is a root as much as "/" (the picker's root, doubled by a join). A
// backslash is a name's character here, not a separator.
TEST(FolderPathsTest, TrailingSeparatorsGoExceptAtRoots) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},        {"/", "/"},      {"//", "//"},  {"/a/", "/a"},
               {"/a///", "/a"}, {"a/b/", "a/b"}, {"a\\", "a\\"}};
  for (const auto& c : cases) {
    EXPECT_EQ(native::WithoutTrailingSeparators(c.in), c.out) << c.in;
    EXPECT_EQ(WithoutTrailingSeparators(QString::fromUtf8(c.in)),
              QString::fromUtf8(c.out))
        << c.in;
  }
}

TEST_F(FilesTest, WildcardMatching) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.bmp", "a.bmp", true},
      {"*.bmp", "A.BMP", true},
      {"*.bmp", "a.bmpx", false},
      {"*.bmp", "bmp", false},
      {"*.bmp", ".bmp", true},
      {"*.*", "noext", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*x*y", "axxby", true},
      {"*.bmp", "Ärger.BMP", true},
      {"*.bmp", "a.bmp.png", false},
      // Case folding: the Kelvin sign and the long s match "k" and "s".
      {"*k*", "\u212A", true},
      {"*S*", "\u017F", true},
      {"K", "k", true},
      {"\u00C9", "\u00E9", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(native::WildcardMatch(c.pattern, c.name), c.match)
        << c.pattern << " " << c.name;
}

// Names in the order an NTFS folder lists them: upper-cased UTF-16 code units
// first, so "[" to "`" come after "Z" and "é" (upper "É", 0xC9) after those;
// the names' own code units break ties. Digits compare as characters, and a
// surrogate pair (𝒜, 0xD835 0xDC9C) as its code units, before 0xFF21 (Ａ).
const char* const kNtfsOrder[] = {
    "1.bmp",  "a",      "A.bmp",  "a.bmp",  "a1.bmp",  "a10.bmp", "a2.bmp",
    "b.bmp",  "e.bmp",  "Z.bmp",  "[x.bmp", "\\y.bmp", "]z.bmp",  "^q.bmp",
    "_a.bmp", "`w.bmp", "~t.bmp", "É.bmp",  "é.bmp",   "ß.bmp",   "Ω.bmp",
    "ω.bmp",  "я.bmp",  "𝒜.bmp",  "Ａ.bmp",
};

TEST_F(FilesTest, NameOrderIsNtfs) {
  QStringList names;
  for (const char* name : kNtfsOrder) names << QString::fromUtf8(name);
  // Every pair, both ways: a strict weak ordering that agrees with the list.
  for (qsizetype i = 0; i < names.size(); ++i) {
    EXPECT_FALSE(NtfsNameLess(names[i], names[i])) << names[i].toStdString();
    for (qsizetype j = i + 1; j < names.size(); ++j) {
      EXPECT_TRUE(NtfsNameLess(names[i], names[j]))
          << names[i].toStdString() << " < " << names[j].toStdString();
      EXPECT_FALSE(NtfsNameLess(names[j], names[i]))
          << names[j].toStdString() << " < " << names[i].toStdString();
    }
  }
}

TEST_F(FilesTest, ListingFollowsTheNameOrder) {
  QStringList expected;
  for (const char* name : kNtfsOrder) expected << QString::fromUtf8(name);
  // Written back to front, so no order of creation can pass for sorting.
  for (qsizetype i = expected.size() - 1; i >= 0; --i)
    WriteFile(Path(expected[i]), "x");
  EXPECT_EQ(List(dir_.path(), "*.*", kFiles), expected);

  QTemporaryDir small;
  for (const char* name :
       {"_a.bmp", "b.bmp", "A.bmp", "[x.bmp", "Z.bmp", "^q.bmp"})
    WriteFile(small.filePath(name), "x");
  EXPECT_EQ(
      List(small.path(), "*.bmp", kFiles),
      QStringList({"A.bmp", "b.bmp", "Z.bmp", "[x.bmp", "^q.bmp", "_a.bmp"}));
}

TEST_F(FilesTest, ListingSeparatesKinds) {
  for (const char* name :
       {"b.bmp", "B.bmp", "a.BMP", "_x.bmp", "c.txt", "Z.bmp", "é.bmp"})
    WriteFile(Path(QString::fromUtf8(name)), "x");
  for (const char* name : {"d.bmp", "Sub", "_sub", "alpha"})
    QDir(dir_.path()).mkdir(name);
  const QStringList files = List(dir_.path(), "*.bmp", kFiles);
  EXPECT_EQ(files, QStringList({"a.BMP", "B.bmp", "b.bmp", "Z.bmp", "_x.bmp",
                                QString::fromUtf8("é.bmp")}));
  EXPECT_EQ(List(dir_.path(), "*.*", kFolders),
            QStringList({"alpha", "d.bmp", "Sub", "_sub"}));
  try {
    List(Path("missing"), "*.*", kFiles);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errnum::kFileNotFound);
  }
}

TEST_F(FilesTest, FolderIdentitySeesThroughLinks) {
  QDir(dir_.path()).mkdir("real");
  ASSERT_EQ(::symlink(QFile::encodeName(Path("real")).constData(),
                      QFile::encodeName(Path("again")).constData()),
            0);
  const auto a = FolderIdentity(Path("real"));
  const auto b = FolderIdentity(Path("again"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *FolderIdentity(dir_.path()));
  EXPECT_FALSE(FolderIdentity(Path("missing")));
}

}  // namespace
}  // namespace tessaline
