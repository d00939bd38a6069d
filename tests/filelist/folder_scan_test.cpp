// The folder scan on real temporary trees. This test has no QApplication:
// the scan's yields must be harmless without one, as in the converter.
#include "filelist/folder_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "filelist/faulty_scan.h"
#include "filelist/scan_core.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/folder_handles.h"
#include "platform/native_files.h"
#include "support/scripted_dialogs.h"
#include "support/special_files.h"
#include "support/temp_home.h"
#include "util/error_report.h"
#include "util/paths.h"

namespace tessaline {
namespace {

using testing::PipeRelease;

using testing::ScriptedDialogs;

class FolderScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    root_ = dir_.path() + "/";
  }

  QString P(const QString& relative) const { return root_ + relative; }

  // Folders end with "/"; everything else becomes a small file.
  void Make(const QStringList& entries) const {
    for (const QString& e : entries) {
      if (e.endsWith('/')) {
        ASSERT_TRUE(QDir().mkpath(P(e))) << e.toStdString();
      } else {
        testing::WriteFile(P(e), "x");
      }
    }
  }
  void Link(const QString& target, const QString& link) const {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(P(link)).constData()),
              0);
  }
  QStringList Relative(const QStringList& paths) const {
    QStringList out;
    for (const QString& p : paths)
      out << (p.startsWith(root_) ? p.mid(root_.size()) : p);
    return out;
  }
  // The folder list after CollectSubFolders on one chosen folder.
  QStringList Folders(const QString& chosen, ScriptedDialogs& dialogs,
                      bool deeper = true) {
    QStringList folders{P(chosen)};
    CollectSubFolders(dialogs, nullptr, folders, deeper, &scan_);
    return Relative(folders);
  }
  QStringList Folders(const QString& chosen) {
    ScriptedDialogs dialogs;  // fails the test on any box
    return Folders(chosen, dialogs);
  }
  QStringList Scan(const QString& folder,
                   const QString& pattern = "*.bmp") const {
    ScriptedDialogs dialogs;
    return Relative(ScanFolderForFiles(P(folder), pattern, &dialogs));
  }

  QTemporaryDir dir_;
  testing::FaultyScan scan_;
  QString root_;
};

TEST_F(FolderScanTest, BreadthFirstLevelAfterLevel) {
  Make({"A/C/C2/c2.bmp", "A/C/C1/c1.bmp", "A/B/B1/b1.bmp", "A/b.bmp", "A/c/",
        "A/a.bmp", "A/C/c.bmp", "A/B/b.bmp"});
  // "A/c/" only exists on a case-sensitive file system: names sort without
  // regard to case first, then by code.
  EXPECT_EQ(Folders("A/"), QStringList({"A/", "A/B/", "A/C/", "A/c/", "A/B/B1/",
                                        "A/C/C1/", "A/C/C2/"}));
  EXPECT_EQ(Folders("A/", *std::make_unique<ScriptedDialogs>(), false),
            QStringList({"A/", "A/B/", "A/C/", "A/c/"}));
  EXPECT_EQ(Scan("A"),
            QStringList({"A/a.bmp", "A/b.bmp", "A/B/b.bmp", "A/C/c.bmp",
                         "A/B/B1/b1.bmp", "A/C/C1/c1.bmp", "A/C/C2/c2.bmp"}));
}

TEST_F(FolderScanTest, ListFolderFiles) {
  Make({"d/x.bmp", "d/Y2.BMP", "d/~tmp.bmp", "d/notes.txt", "d/.hidden.bmp",
        "d/sub.bmp/", "d/sub.bmp/inner.bmp", "d/empty/"});
  Link(P("d/missing.bmp"), "d/dead.bmp");  // a dangling link does not open
  Link(P("d/x.bmp"), "d/alias.bmp");
  const QStringList bitmaps{".hidden.bmp", "alias.bmp", "x.bmp", "Y2.BMP",
                            "~tmp.bmp"};
  EXPECT_EQ(ListFolderFiles(P("d"), "*.bmp"), bitmaps);
  EXPECT_EQ(ListFolderFiles(P("d/"), "*.BMP"), bitmaps);
  EXPECT_EQ(ListFolderFiles(P("d"), "*.*"),
            QStringList({".hidden.bmp", "alias.bmp", "notes.txt", "x.bmp",
                         "Y2.BMP", "~tmp.bmp"}));
  EXPECT_TRUE(ListFolderFiles(P("d/empty"), "*.*").isEmpty());
  EXPECT_TRUE(ListFolderFiles(P("gone"), "*.*").isEmpty());
  EXPECT_TRUE(ListFolderFiles(P("d/x.bmp"), "*.*").isEmpty());
}

TEST_F(FolderScanTest, ScanSkipsTildeNamesAndFoldersWithoutBitmaps) {
  Make({"t/~lock.bmp", "t/keep~.bmp", "t/empty/", "t/text/readme.txt",
        "t/text/~x.bmp"});
  EXPECT_EQ(Scan("t"), QStringList({"t/keep~.bmp"}));
  EXPECT_EQ(Scan("t", "*.*"),
            QStringList({"t/keep~.bmp", "t/text/readme.txt"}));
  EXPECT_TRUE(Scan("t/empty").isEmpty());
  EXPECT_TRUE(Scan("does-not-exist").isEmpty());
}

TEST_F(FolderScanTest, EachFolderOnceLinksAndCycles) {
  Make({"tree/a.bmp", "tree/sub/s.bmp", "outside/o.bmp", "outside/deep/d.bmp"});
  Link(P("tree"), "tree/sub/up");            // a cycle back to the top
  Link(P("tree/sub"), "tree/sub/self");      // a cycle onto itself
  Link(P("outside"), "tree/ext");            // a folder outside the tree...
  Link(P("outside"), "tree/sub/ext-again");  // ...reached twice
  EXPECT_EQ(Folders("tree/"),
            QStringList({"tree/", "tree/ext/", "tree/sub/", "tree/ext/deep/"}));
  EXPECT_EQ(Scan("tree"),
            QStringList({"tree/a.bmp", "tree/ext/o.bmp", "tree/sub/s.bmp",
                         "tree/ext/deep/d.bmp"}));
}

TEST_F(FolderScanTest, FolderNames) {
  const QString unicode =
      QString::fromUtf8("Fotos \xc3\xbc \xe5\x86\x99\xe7\x9c\x9f");
  const QString replacement =
      QString::fromUtf8("r\xef\xbf\xbd");  // a genuine U+FFFD
  Make({"n/" + unicode + "/u.bmp", "n/what?/q.bmp",
        "n/" + replacement + "/r.bmp", "n/ctl\x01/c.bmp",
        QString("n/del%1/d.bmp").arg(QChar(0x7f)),
        QString("n/c1%1/e.bmp").arg(QChar(0x85)),
        QString("n/nbsp%1/f.bmp").arg(QChar(0xa0))});
  // A name whose bytes are not UTF-8 (Qt cannot name it, so use the bytes).
  const QByteArray bad = QFile::encodeName(P("n/")) + "bad\xff\xfe";
  ASSERT_EQ(::mkdir(bad.constData(), 0755), 0);
  const int fd = ::open((bad + "/b.bmp").constData(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);

  QStringList expected{"n/" + unicode + "/u.bmp",
                       QString("n/nbsp%1/f.bmp").arg(QChar(0xa0)),
                       "n/" + replacement + "/r.bmp", "n/what?/q.bmp"};
  std::sort(expected.begin(), expected.end(),
            [](const QString& a, const QString& b) {
              return native::NtfsNameLess(a.toStdString(), b.toStdString());
            });
  const QStringList found = Scan("n");
  EXPECT_EQ(found, expected);
  for (const QString& path : found)
    EXPECT_TRUE(native::CanOpenFile(P(path).toStdString()))
        << path.toStdString();
  ::unlink((bad + "/b.bmp").constData());
  ::rmdir(bad.constData());
}

TEST_F(FolderScanTest, HasUnsafeCharacter) {
  const struct {
    QString name;
    bool unsafe;
  } cases[] = {
      {"", false},
      {"plain name", false},
      {"what?", false},
      {QString::fromUtf8("\xe5\x86\x99\xc3\xbc"), false},
      {QString(QChar(0xa0)), false},
      {QString(QChar(0xfffd)), false},
      {"tab\t", true},
      {QString("a%1b").arg(QChar(0x1f)), true},
      {QString(QChar(0x7f)), true},
      {QString(QChar(0x80)), true},
      {QString("x%1").arg(QChar(0x9f)), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scan::HasUnsafeCharacter(c.name.toStdString()), c.unsafe)
        << c.name.toStdString();
}

TEST_F(FolderScanTest, IsOpenableFileAndRoots) {
  Make({"f.bmp", "folder/"});
  EXPECT_TRUE(native::CanOpenFile(P("f.bmp").toStdString()));
  EXPECT_FALSE(native::CanOpenFile(P("folder").toStdString()));
  EXPECT_FALSE(native::CanOpenFile(P("missing.bmp").toStdString()));
  EXPECT_FALSE(native::CanOpenFile(""));
  for (const char* root : {"/", "//", "///"})
    EXPECT_TRUE(native::IsRootPath(root)) << root;
  for (const char* other : {"", "/tmp", "/tmp/", "a/"})
    EXPECT_FALSE(native::IsRootPath(other)) << other;
}

TEST_F(FolderScanTest, RootFolderEntriesCollapseWhenJoined) {
  // The picker gives "/" for the root, so the chosen entry is "//" and every
  // sub-folder keeps the doubled separator until the path is collapsed.
  ScriptedDialogs dialogs;
  QStringList folders{"//"};
  CollectSubFolders(dialogs, nullptr, folders, false);
  ASSERT_GT(folders.size(), 1);
  EXPECT_EQ(folders.front(), "//");
  EXPECT_TRUE(folders.contains("//tmp/"));
  for (const QString& f : folders)
    EXPECT_TRUE(f.startsWith("//")) << f.toStdString();

  // The same in Windows style: the root "C:\" is held as "C:\\", its
  // sub-folders as "C:\\sub\"; each file path is the entry less its last
  // separator, a separator and the name, collapsed.
  const struct {
    const char* entry;
    const char* name;
    const char* item;
  } windows[] = {
      {R"(C:\\)", "a.bmp", R"(C:\a.bmp)"},
      {R"(C:\\sub\)", "b.bmp", R"(C:\sub\b.bmp)"},
      {R"(C:\\sub\deeper\)", "c.bmp", R"(C:\sub\deeper\c.bmp)"},
  };
  for (const auto& w : windows) {
    const QString entry = w.entry;
    EXPECT_EQ(CollapseSeparators(entry.chopped(1) + "\\" + w.name,
                                 PathStyle::kWindows),
              w.item);
  }
}

// Faults injected at the steps that examine a folder: before the walk
// reaches its first listing they are reported; after, a permission or path
// failure removes the folder silently and any other is passed over.
TEST_F(FolderScanTest, FailuresWhileCollectingSubFolders) {
  Make({"A/a.bmp", "A/B/b.bmp", "A/B/B1/b1.bmp", "A/C/c.bmp", "A/C/C1/c1.bmp"});
  const QStringList all{"A/", "A/B/", "A/C/", "A/B/B1/", "A/C/C1/"};
  const struct {
    const char* name;
    int line;
    QString folder;
    int number;
    QStringList folders;
    int report_line;  // 0: no report
  } cases[] = {
      {"chosen folder unreadable", 118, "A/", 70, {}, 0},
      {"sub-folder unreadable", 118, "A/B/", 70, {"A/", "A/C/", "A/C/C1/"}, 0},
      {"sub-folder bad path", 118, "A/C/", 76, {"A/", "A/B/", "A/B/B1/"}, 0},
      {"other listing failure keeps it",
       118,
       "A/B/",
       53,
       {"A/", "A/B/", "A/C/", "A/C/C1/"},
       0},
      {"reported before the first listing", 116, "A/", 5, all, 116},
      {"nested walk reports too", 112, "A/B/", 5, all, 112},
      {"silent once the walk is armed",
       116,
       "A/C/",
       70,
       {"A/", "A/B/", "A/B/B1/"},
       0},
      {"keep test failure is reported", 158, "A/C/", 5, all, 158},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scan_.fault = [&](int line, const QString& folder) {
      if (line == c.line && folder == P(c.folder)) throw Error(c.number);
    };
    ScriptedDialogs dialogs;
    if (c.report_line) dialogs.ExpectMessage();
    EXPECT_EQ(Folders("A/", dialogs), c.folders);
    if (c.report_line) {
      ASSERT_EQ(dialogs.messages().size(), 1);
      EXPECT_EQ(
          dialogs.messages().front(),
          ErrorReportMessage(routine::kGetSubDirectories,
                             StandardDescription(c.number), c.report_line));
      EXPECT_EQ(dialogs.calls().front().title, kErrorReportTitle);
    }
  }
}

// A pipe or a device named like a bitmap is not a file to add; the scan must
// not open it either (a pipe with no writer would block, a device may act).
TEST_F(FolderScanTest, ScanTakesRegularFilesOnly) {
  Make({"s/ok.bmp", "s/sub/ok.bmp"});
  QStringList pipes;
  for (const char* folder : {"s/", "s/sub/"}) {
    const QString pipe = P(folder) + "x.bmp";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    pipes << pipe;
    // The same as /dev/null; only root may make one, so without root the
    // scan meets the pipes alone.
    if (::geteuid() == 0) {
      ASSERT_EQ(::mknod(QFile::encodeName(P(folder) + "d.bmp").constData(),
                        S_IFCHR | 0600, ::makedev(1, 3)),
                0);
    }
  }
  PipeRelease watchdog(pipes);
  EXPECT_EQ(Scan("s"), QStringList({"s/ok.bmp", "s/sub/ok.bmp"}));
  EXPECT_EQ(Scan("s", "*.*"), QStringList({"s/ok.bmp", "s/sub/ok.bmp"}));
  EXPECT_TRUE(ListFolderFiles(P("s"), "x.bmp").isEmpty());
  EXPECT_FALSE(watchdog.released()) << "the scan blocked on a pipe";
}

// Each level passes the deeper ones up to the level above; each folder still
// takes the keep test once, however deep it lies.
TEST_F(FolderScanTest, EachFolderIsTestedOnceAtAnyDepth) {
  QString chain;
  for (int i = 0; i < 40; ++i) chain += "d/";
  Make({chain, "w1/", "w2/x/", "w3/"});
  std::map<QString, int> tests;
  scan_.fault = [&](int line, const QString& folder) {
    if (line == 158) ++tests[folder];
  };
  const QStringList folders = Folders("");
  EXPECT_EQ(folders.size(), 1 + 40 + 4);
  EXPECT_EQ(tests.size(), 44u);
  for (const auto& [folder, count] : tests)
    EXPECT_EQ(count, 1) << folder.toStdString();
  // Level after level still: the chain's second folder after all of the
  // first level.
  EXPECT_EQ(folders.mid(0, 5), (QStringList{"", "d/", "w1/", "w2/", "w3/"}));
  EXPECT_EQ(folders.mid(5, 2), (QStringList{"d/d/", "w2/x/"}));
}

// A chain down to the length limit: every folder short enough is entered and
// its bitmap found, in order from the top, as long as the file's path is not
// too long for the system.
TEST_F(FolderScanTest, DeepChainToTheLengthLimit) {
  const QByteArray base = QFile::encodeName(dir_.path());
  int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  QString folder = dir_.path();
  QStringList expected;
  for (;;) {
    ASSERT_EQ(::mkdirat(fd, "a", 0755), 0);
    const int next = ::openat(fd, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    folder += "/a";
    // Entries carry a trailing separator; one of kMaxPath or more is not
    // entered, so its file is not listed either.
    if (static_cast<size_t>(folder.size()) + 1 >= kMaxPath) break;
    const int file =
        ::openat(fd, "x.bmp", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    // A file whose whole path is too long for the system is not taken.
    if (folder.size() + 6 < PATH_MAX) expected << folder + "/x.bmp";
  }
  ::close(fd);
  ASSERT_GT(expected.size(), 1000);
  const QStringList found = ScanFolderForFiles(dir_.path(), "*.bmp");
  EXPECT_EQ(found.size(), expected.size());
  for (qsizetype i = 0; i < std::min(found.size(), expected.size()); ++i)
    ASSERT_EQ(found[i], expected[i]) << "at " << i;
}

// Inside a scan, queries start from open folder handles; their answers must
// be those of the plain paths, odd spellings and links included.
TEST_F(FolderScanTest, FolderHandlesGiveThePlainPathsAnswers) {
  Make({"a/b/c/", "a/b/f.bmp", "a/.hidden/", "a/b/c/g.txt"});
  Link(P("a/b"), "link-to-b");
  Link(P("a/b/f.bmp"), "a/link-to-f.bmp");
  Link(P("nowhere"), "a/dangling.bmp");
  const QString long_name = QString(300, 'n');
  const QStringList paths = {
      P("a"),
      P("a/"),
      P("a/b"),
      P("a/b/"),
      P("a//b"),
      P("a/b/c"),
      P("a/b/f.bmp"),
      P("a/b/f.bmp/"),
      P("a/.hidden"),
      P("a/missing"),
      P("a/missing/x"),
      P("link-to-b"),
      P("link-to-b/"),
      P("link-to-b/f.bmp"),
      P("a/link-to-f.bmp"),
      P("a/dangling.bmp"),
      P("a/b/c/g.txt"),
      P("a/") + long_name,
      "/",
      "/tmp",
      "",
  };
  struct Answers {
    int attributes;  // -1 when it throws, else the value
    int error = 0;
    bool exists;
    bool operator==(const Answers&) const = default;
  };
  auto ask = [](const QString& path) {
    Answers a{};
    try {
      a.attributes = FileAttributes(path);
    } catch (const Error& e) {
      a.attributes = -1;
      a.error = e.number();
    }
    a.exists = FileExists(path);
    return a;
  };
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    const Answers plain = ask(path);
    const FolderHandleScope handles;
    // Asked twice: the second time the folders' handles are at hand.
    EXPECT_TRUE(ask(path) == plain);
    EXPECT_TRUE(ask(path) == plain);
  }
}

TEST_F(FolderScanTest, SameFolderTwiceIsListedTwice) {
  Make({"s/one.bmp"});
  EXPECT_EQ(Scan("s") + Scan("s"), QStringList({"s/one.bmp", "s/one.bmp"}));
}

}  // namespace
}  // namespace tessaline
