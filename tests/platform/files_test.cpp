#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/error.h"
#include "support/temp_home.h"

namespace tessaline {
namespace {

using testing::WriteFile;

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
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo")).constData(), 0600), 0);
  EXPECT_TRUE(CanOpenFile(Path("fifo")));  // opens without blocking
}

TEST_F(FilesTest, WildcardMatching) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.bmp", "a.bmp", true},      {"*.bmp", "A.BMP", true},
      {"*.bmp", "a.bmpx", false},    {"*.bmp", "bmp", false},
      {"*.bmp", ".bmp", true},       {"*.*", "noext", true},
      {"a?c", "abc", true},          {"a?c", "ac", false},
      {"*x*y", "axxby", true},       {"*.bmp", "Ärger.BMP", true},
      {"*.bmp", "a.bmp.png", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, QString::fromUtf8(c.name)), c.match)
        << c.pattern << " " << c.name;
}

TEST_F(FilesTest, ListingIsSortedLikeNtfsAndSeparatesKinds) {
  for (const char* name :
       {"b.bmp", "B.bmp", "a.BMP", "_x.bmp", "c.txt", "Z.bmp", "é.bmp"})
    WriteFile(Path(QString::fromUtf8(name)), "x");
  QDir(dir_.path()).mkdir("d.bmp");
  QDir(dir_.path()).mkdir("Sub");
  QDir(dir_.path()).mkdir("alpha");
  const QStringList files = ListFolder(dir_.path(), "*.bmp", EntryKind::kFiles);
  EXPECT_EQ(files, QStringList({"_x.bmp", "a.BMP", "B.bmp", "b.bmp", "Z.bmp",
                                QString::fromUtf8("é.bmp")}));
  EXPECT_EQ(ListFolder(dir_.path(), "*.*", EntryKind::kFolders),
            QStringList({"alpha", "d.bmp", "Sub"}));
  try {
    ListFolder(Path("missing"), "*.*", EntryKind::kFiles);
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
