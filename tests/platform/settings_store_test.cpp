#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/error.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace tessaline {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class SettingsStoreTest : public ::testing::Test {
 protected:
  QString Path() const { return dir_.filePath("store.conf"); }
  SettingsStore Store() const { return SettingsStore::AtPath(Path()); }
  QTemporaryDir dir_;
};

TEST_F(SettingsStoreTest, WhereAKeyIsFound) {
  const struct {
    const char* file;
    const char* value;  // nullptr: absent
  } cases[] = {
      {"[T]\nA=1\n", "1"},
      {"[T]\nA=1", "1"},
      {"[T]\rA=1\r", "1"},
      {" [ T ] \n  A\t=\t1\n", "1"},
      {"[T] ; the section\nA=1\n", "1"},
      // The last of several wins, also across repeated sections.
      {"[T]\nA=1\nA=2\n", "2"},
      {"[T]\nA=1\n[U]\nA=9\n[T]\nB=0\n", "1"},
      {"[T]\nA=1\n[U]\nA=9\n[T]\nA=3\n", "3"},
      // Only in its own section; names match exactly.
      {"A=1\n[T]\n", nullptr},
      {"[U]\nA=1\n", nullptr},
      {"[t]\nA=1\n", nullptr},
      {"[T]\na=1\n", nullptr},
      {"[T]\n;A=1\n#A=1\nA\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(Path(), c.file);
    const std::optional<QString> expected =
        c.value ? std::optional<QString>(c.value) : std::nullopt;
    EXPECT_EQ(Store().Read("T", "A"), expected);
  }
}

TEST_F(SettingsStoreTest, WriteChangesOnlyItsOwnLine) {
  const struct {
    const char* before;
    const char* after;  // once T/A is set to "new"
  } cases[] = {
      {"", "[T]\nA=new\n"},
      {"[T]\nA=old\n", "[T]\nA=new\n"},
      {"[T]\n  A = old  \nB=2\n", "[T]\nA=new\nB=2\n"},
      // A new key goes at the end of its section, before what follows it.
      {"[T]\nB=2\n\n; next\n[U]\nA=9\n",
       "[T]\nB=2\nA=new\n\n; next\n[U]\nA=9\n"},
      {"[T]\n\n[U]\n", "[T]\nA=new\n\n[U]\n"},
      {"[T]\r\nB=2", "[T]\r\nB=2\r\nA=new\r\n"},
      // A new section goes at the end, after a blank line.
      {"[U]\nA=9", "[U]\nA=9\n\n[T]\nA=new\n"},
      {"[U]\r\nA=9\r\n\r\n", "[U]\r\nA=9\r\n\r\n[T]\r\nA=new\r\n"},
      {"\xef\xbb\xbf", "\xef\xbb\xbf[T]\nA=new\n"},
      // Earlier copies of the key go; the last one, which was read, changes.
      {"[T]\nA=1\nB=2\n[U]\nA=9\n[T]\nA=3\n",
       "[T]\nB=2\n[U]\nA=9\n[T]\nA=new\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    WriteFile(Path(), c.before);
    Store().Write("T", "A", "new");
    EXPECT_EQ(ReadFile(Path()), c.after);
  }
}

TEST_F(SettingsStoreTest, OtherKeysSectionsAndLinesSurviveByteForByte) {
  // What other programs and QSettings keep in the same file: lists, typed
  // values, comments, escaped names, top-level keys, lines that mean nothing.
  const QByteArray head =
      "; written by several programs\n"
      "Top=1\n"
      "[General]\n"
      "size=@Size(640 480)\n"
      "\n"
      "[Other]\n"
      "List=a, b, \"c,d\"\n"
      "Data=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\nQByteArray)\n"
      "Bytes=@ByteArray(\\xff\\0)\n"
      "sub\\key=%U0444\n"
      "\xff\xfe not a setting\n"
      "\n"
      "[Tessaline]\n"
      "Unknown=x,y\n";
  const QByteArray tail =
      "# the end\n"
      "[Last]\n"
      "Text1=elsewhere\n";
  WriteFile(Path(), head + "Text1 = old\n" + tail);
  Store().Write("Tessaline", "Text1", "/data/a,b/");
  EXPECT_EQ(ReadFile(Path()), head + "Text1=\"/data/a,b/\"\n" + tail);
  Store().Write("Tessaline", "Option1", "True");
  EXPECT_EQ(ReadFile(Path()),
            head + "Text1=\"/data/a,b/\"\nOption1=True\n" + tail);
  EXPECT_EQ(Store().Read("Tessaline", "Unknown"), "x,y");
  EXPECT_EQ(Store().Read("Last", "Text1"), "elsewhere");
}

TEST_F(SettingsStoreTest, WriteCreatesFoldersAndLeavesNoLockOrTemporaryFile) {
  const QString path = dir_.filePath("a/b/store.conf");
  SettingsStore::AtPath(path).Write("T", "A", "1");
  EXPECT_EQ(ReadFile(path), "[T]\nA=1\n");
  EXPECT_EQ(QDir(dir_.filePath("a/b"))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                           QDir::NoDotAndDotDot),
            QStringList{"store.conf"});
}

TEST_F(SettingsStoreTest, WriteReplacesTheFileAndKeepsItsPermissions) {
  WriteFile(Path(), "[T]\nA=old\n");
  ASSERT_TRUE(
      QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner));
  // A second name for the old file: written in place, it would change too.
  const QString old_name = dir_.filePath("old.conf");
  ASSERT_EQ(::link(QFile::encodeName(Path()).constData(),
                   QFile::encodeName(old_name).constData()),
            0);
  Store().Write("T", "A", "new");
  EXPECT_EQ(ReadFile(old_name), "[T]\nA=old\n");
  EXPECT_EQ(ReadFile(Path()), "[T]\nA=new\n");
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A file its owner may write but not read: writing the one key anew would
// lose the others. The owner is an ordinary user, whom the mode stops.
TEST_F(SettingsStoreTest, FileThatCannotBeReadIsNotWrittenOver) {
  WriteFile(Path(), "[T]\nA=1\nB=2\n");
  const QByteArray folder = QFile::encodeName(dir_.path());
  const QByteArray file = QFile::encodeName(Path());
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
    ASSERT_EQ(::chown(file.constData(), testing::kUnprivilegedUser,
                      testing::kUnprivilegedUser),
              0);
  }
  ASSERT_EQ(::chmod(file.constData(), 0200), 0);
  const int status = testing::RunAsUnprivilegedChild([&] {
    if (Store().Read("T", "A").has_value()) return 1;
    try {
      Store().Write("T", "A", "3");
      return 2;
    } catch (const Error&) {
      return 0;
    }
  });
  EXPECT_EQ(status, 0) << "1: the key was read; 2: the write went through";
  ASSERT_EQ(::chmod(file.constData(), 0600), 0);
  EXPECT_EQ(ReadFile(Path()), "[T]\nA=1\nB=2\n");
}

}  // namespace
}  // namespace tessaline
