// The add-folder button, the add-files dialog and the drop, driven through
// scripted dialogs on real temporary trees.
#include "filelist/add_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <mutex>
#include <thread>
#include <vector>

#include "filelist/faulty_scan.h"
#include "filelist/folder_scan.h"
#include "platform/error.h"
#include "platform/yield.h"
#include "support/own_process.h"
#include "support/scripted_dialogs.h"
#include "support/special_files.h"
#include "support/temp_home.h"
#include "util/error_report.h"
#include "util/settings.h"

namespace tessaline {
namespace {

using testing::PipeRelease;

using testing::DialogCall;
using testing::ScriptedDialogs;

// Each test gets its own settings home and temporary tree. root_ ends in a separator, so P joins
// by plain concatenation and Relative strips by prefix.
class AddFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = dir_.path() + "/"; }

  QString P(const QString& relative) const { return root_ + relative; }
  // An entry ending in "/" makes a folder, and any other entry a file containing "x".
  void Make(const QStringList& entries) const {
    for (const QString& e : entries) {
      if (e.endsWith('/')) {
        ASSERT_TRUE(QDir().mkpath(P(e)));
      } else {
        testing::WriteFile(P(e), "x");
      }
    }
  }
  QStringList Relative(const QStringList& paths) const {
    QStringList out;
    for (const QString& p : paths)
      out << (p.startsWith(root_) ? p.mid(root_.size()) : p);
    return out;
  }
  // Added paths collect in items_, pointer changes in pointers_, and folder scans go through
  // scan_, whose fault hook tests may set. The members left empty keep their defaults.
  AddContext Context() {
    return AddContext{dialogs_,
                      nullptr,
                      [this](const QString& p) { items_ << p; },
                      [this](Pointer p) { pointers_.push_back(p); },
                      {},
                      &scan_};
  }

  testing::TempHome home_;
  QTemporaryDir dir_;
  QString root_;
  ScriptedDialogs dialogs_;
  QStringList items_;
  std::vector<Pointer> pointers_;
  testing::FaultyScan scan_;
};

TEST_F(AddFilesTest, FolderButtonScansTheChosenFolder) {
  // Only .bmp files are added, in any letter case, and not "~" names, other types or .png. A
  // folder's own files come before its sub-folders, and sub-folders go in name order (B before C,
  // C1 before C2).
  Make({"A/C/C2/c2.bmp", "A/C/C1/c1.BMP", "A/B/B1/b1.bmp", "A/a.bmp",
        "A/notes.txt", "A/~a.bmp", "A/B/b.bmp", "A/C/skip.png"});
  WriteSetting(kLastFolderKey, "/previous/choice");
  dialogs_.ExpectFolder(P("A"));
  AddContext context = Context();
  QString stored_when_busy;
  // The pointer hook reads the stored folder at the moment the busy pointer appears, which shows
  // the choice was saved before scanning began.
  context.set_pointer = [&](Pointer value) {
    if (value == Pointer::kBusy)
      stored_when_busy = ReadSetting(kLastFolderKey, QString());
    pointers_.push_back(value);
  };
  AddFolderByPicker(context);

  ASSERT_EQ(dialogs_.calls().size(),
            1u);  // the picker only: no message at the end
  EXPECT_EQ(dialogs_.calls()[0].kind, DialogCall::kBrowseForFolder);
  EXPECT_EQ(dialogs_.calls()[0].title, "Please select folder:");
  // The picker opens at the last folder stored in the settings.
  EXPECT_EQ(dialogs_.calls()[0].initial_folder, "/previous/choice");
  EXPECT_EQ(stored_when_busy, P("A"));  // written before the scan
  EXPECT_EQ(ReadSetting(kLastFolderKey, QString()), P("A"));
  EXPECT_EQ(pointers_,
            std::vector<Pointer>({Pointer::kBusy, Pointer::kDefault}));
  EXPECT_EQ(Relative(items_),
            QStringList({"A/a.bmp", "A/B/b.bmp", "A/B/B1/b1.bmp",
                         "A/C/C1/c1.BMP", "A/C/C2/c2.bmp"}));
}

TEST_F(AddFilesTest, FolderButtonCancelEmptyAndTwice) {
  // An empty answer is a cancel: nothing is added, the pointer never changes and no folder is
  // stored.
  Make({"empty/readme.txt", "one/x.bmp"});
  dialogs_.ExpectFolder("");
  AddFolderByPicker(Context());
  EXPECT_TRUE(items_.isEmpty());
  EXPECT_TRUE(pointers_.empty());
  EXPECT_EQ(ReadSetting(kLastFolderKey, QStringLiteral("absent")), "absent");

  // A folder with no bitmaps still shows the busy pointer and restores it.
  dialogs_.ExpectFolder(P("empty"));
  AddFolderByPicker(Context());
  EXPECT_TRUE(items_.isEmpty());
  EXPECT_EQ(pointers_,
            std::vector<Pointer>({Pointer::kBusy, Pointer::kDefault}));

  // The same folder chosen twice adds its file twice, and the second picker opens where the first
  // choice left off.
  dialogs_.ExpectFolder(P("one"));
  dialogs_.ExpectFolder(P("one"));
  AddFolderByPicker(Context());
  AddFolderByPicker(Context());
  EXPECT_EQ(Relative(items_), QStringList({"one/x.bmp", "one/x.bmp"}));
  EXPECT_EQ(dialogs_.calls().back().initial_folder, P("one"));
  EXPECT_TRUE(dialogs_.messages().isEmpty());
}

// When pick_folder is set it replaces the scripted picker and is asked with the fixed title.
TEST_F(AddFilesTest, FolderButtonUsesTheWindowsPicker) {
  Make({"p/x.bmp"});
  AddContext context = Context();
  QString asked;
  context.pick_folder = [&](const QString& title, const QString&) {
    asked = title;
    return P("p");
  };
  AddFolderByPicker(context);
  EXPECT_EQ(asked, kPickFolderTitle);
  EXPECT_EQ(Relative(items_), QStringList({"p/x.bmp"}));
}

TEST_F(AddFilesTest, FolderButtonReportsAFailedAppendAndGoesOn) {
  Make({"r/a.bmp", "r/b.bmp", "r/c.bmp"});
  dialogs_.ExpectFolder(P("r"));
  dialogs_.ExpectMessage();
  AddContext context = Context();
  // The failing append is reported once and the scan goes on with c.bmp, so a bad item does not
  // stop the folder.
  context.append = [&](const QString& path) {
    if (path.endsWith("b.bmp")) throw Error(errnum::kPermissionDenied);
    items_ << path;
  };
  AddFolderByPicker(context);
  EXPECT_EQ(Relative(items_), QStringList({"r/a.bmp", "r/c.bmp"}));
  ASSERT_EQ(dialogs_.messages().size(), 1);
  EXPECT_EQ(dialogs_.messages()[0],
            ErrorReportMessage(routine::kAddFolder, "Permission denied", 132));
  EXPECT_EQ(pointers_.back(), Pointer::kDefault);
}

// The scan lets other events run (the window repaints meanwhile), and a
// close during the scan abandons it where it stands; that close ends the
// program for good, so it comes in a process of its own.
TEST_F(AddFilesTest, FolderButtonYieldsAndCanBeAbandoned) {
  Make({"y/s1/a.bmp", "y/s2/b.bmp"});
  bool ran_during_scan = false;
  // The queued call can run only if the scan processes events, and append checks that it had run
  // before the first item arrived.
  QMetaObject::invokeMethod(
      qApp, [&] { ran_during_scan = true; }, Qt::QueuedConnection);
  AddContext context = Context();
  context.append = [&](const QString& path) {
    EXPECT_TRUE(ran_during_scan);
    items_ << path;
  };
  dialogs_.ExpectFolder(P("y"));
  AddFolderByPicker(context);
  EXPECT_EQ(items_.size(), 2);

  testing::InOwnProcess([&] {
    items_.clear();
    // The abandon request is queued, so it fires during the scan's own event processing. The scan
    // then throws Abandoned before any item is added.
    QMetaObject::invokeMethod(
        qApp, [] { RequestAbandon(); }, Qt::QueuedConnection);
    dialogs_.ExpectFolder(P("y"));
    EXPECT_THROW(AddFolderByPicker(Context()), Abandoned);
    EXPECT_TRUE(items_.isEmpty());
  });
}

TEST_F(AddFilesTest, FileDialog) {
  // A multi-file answer is the folder followed by names, all separated by NUL characters. A single
  // path with no NUL is one file, taken verbatim with its doubled slash.
  const QString nul(QChar(0));
  // too_many only marks the case where the dialog fails. It is never given to the dialog as an
  // answer.
  const QString too_many = "<20476>";
  const struct {
    const char* name;
    QString answer;
    QStringList items;
  } cases[] = {
      {"cancel", "", {}},
      {"single file unchanged", "/pics//one file.bmp", {"/pics//one file.bmp"}},
      {"several in order",
       "/pics" + nul + "b.bmp" + nul + "a.bmp" + nul + "c.BMP",
       {"/pics/b.bmp", "/pics/a.bmp", "/pics/c.BMP"}},
      {"several in the root",
       "/" + nul + "a.bmp" + nul + "b.bmp",
       {"/a.bmp", "/b.bmp"}},
      // Typed paths and recent files: one from another folder comes as its
      // full path and keeps that folder, in its place in the order.
      {"several folders",
       "/pics" + nul + "b.bmp" + nul + "/other/a.bmp" + nul + "c.BMP",
       {"/pics/b.bmp", "/other/a.bmp", "/pics/c.BMP"}},
      {"the root and another folder",
       "/" + nul + "a.bmp" + nul + "/p/b.bmp",
       {"/a.bmp", "/p/b.bmp"}},
      {"a name that starts with a colon is a name",
       "/pics" + nul + ":a.bmp" + nul + "b.bmp",
       {"/pics/:a.bmp", "/pics/b.bmp"}},
      {"too many files", too_many, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialogs dialogs;
    if (c.answer == too_many) {
      dialogs.ExpectFilesError(errnum::kFileNameBufferTooSmall);
      dialogs.ExpectMessage();
    } else {
      dialogs.ExpectFiles(c.answer);
    }
    QStringList items;
    AddFilesByDialog(
        {dialogs, nullptr, [&](const QString& p) { items << p; }, {}, {}});
    EXPECT_EQ(items, c.items);
    ASSERT_GE(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title,
              "Add File(s) - Hold Ctrl to select multiple files");
    // The filter is a description and a pattern, each ended by "|".
    EXPECT_EQ(dialogs.calls()[0].filter, "BMP (*.bmp)|*.bmp|");
    if (c.answer == too_many) {
      ASSERT_EQ(dialogs.calls().size(), 2u);
      const DialogCall& box = dialogs.calls()[1];
      // The message lines are separated by carriage returns only.
      EXPECT_EQ(box.text,
                "You've selected too many files to add.\r\r"
                "Please try adding via the \"Add All\" button.");
      EXPECT_EQ(box.title, "");  // the application title
      EXPECT_EQ(box.icon, MessageIcon::kNone);
      EXPECT_EQ(box.buttons, MessageButtons::kOk);
    } else {
      EXPECT_EQ(dialogs.calls().size(), 1u);
    }
  }
}

TEST_F(AddFilesTest, FileDialogReportsAFailedAppendAndGoesOn) {
  // Three names in one folder, the middle one failing on append.
  dialogs_.ExpectFiles(QString("/d") + QChar(0) + "a.bmp" + QChar(0) + "b.bmp" +
                       QChar(0) + "c.bmp");
  dialogs_.ExpectMessage();
  AddContext context = Context();
  context.append = [&](const QString& path) {
    if (path == "/d/b.bmp") throw Error(errnum::kInvalidArgument);
    items_ << path;
  };
  AddFilesByDialog(context);
  EXPECT_EQ(items_, QStringList({"/d/a.bmp", "/d/c.bmp"}));
  EXPECT_EQ(
      dialogs_.messages(),
      QStringList({ErrorReportMessage(
          routine::kAddFiles, "Invalid procedure call or argument", 140)}));
}

TEST_F(AddFilesTest, Drop) {
  // A folder drop adds files of any type but leaves out "~" names. Dropped files are taken
  // whatever their type.
  Make({"pics/photo.jpg", "pics/a.bmp", "f/x.bmp", "f/~tmp.bmp", "f/notes.txt",
        "f/sub/y.bmp", "g/z.bmp", "s/ok.bmp", "s/sub/ok.bmp"});
  // A pipe in a dropped folder and its sub-folder, and a device node (the
  // same as /dev/null) where root may make one.
  QStringList pipes;
  for (const char* folder : {"s/", "s/sub/"}) {
    pipes << P(folder) + "x.bmp";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipes.back()).constData(), 0600), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::mknod(QFile::encodeName(P(folder) + "d.bmp").constData(),
                        S_IFCHR | 0600, ::makedev(1, 3)),
                0);
    }
  }
  // The watchdog covers both pipes, whichever folder a blocked open would be in.
  PipeRelease watchdog(pipes);
  // Dropped paths keep their spelling and order, and duplicates stay. A dropped folder lists its
  // own files in name order before its sub-folders'. A path that doesn't exist is added as a file.
  const struct {
    const char* name;
    QStringList dropped;
    QStringList items;
  } cases[] = {
      {"files of any type, unchanged, twice",
       {"pics/photo.jpg", "pics//a.bmp", "pics/photo.jpg"},
       {"pics/photo.jpg", "pics//a.bmp", "pics/photo.jpg"}},
      {"a folder: every file, its own before its sub-folders'",
       {"f"},
       {"f/notes.txt", "f/x.bmp", "f/sub/y.bmp"}},
      {"a folder given with its separator", {"g/"}, {"g/z.bmp"}},
      {"two folders and files, in the order dropped",
       {"g", "pics/a.bmp", "f/sub"},
       {"g/z.bmp", "pics/a.bmp", "f/sub/y.bmp"}},
      {"a vanished path is taken as a file",
       {"gone.bmp", "g"},
       {"gone.bmp", "g/z.bmp"}},
      {"a folder's pipes and devices are left out",
       {"s"},
       {"s/ok.bmp", "s/sub/ok.bmp"}},
      // Refused when it is loaded, not here: the drop does not open it.
      {"a dropped pipe is taken as a file", {"s/x.bmp"}, {"s/x.bmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    items_.clear();
    QStringList dropped;
    for (const QString& d : c.dropped) dropped << P(d);
    AddDroppedPaths(Context(), dropped);
    EXPECT_EQ(Relative(items_), c.items);
  }
  EXPECT_TRUE(pointers_.empty());  // a drop shows no hourglass
  EXPECT_FALSE(watchdog.released()) << "the drop blocked on a pipe";
}

// A dropped folder that cannot be read adds nothing of its own, and the rest
// of the drop goes on; only the sub-folder walk's own report may show.
TEST_F(AddFilesTest, DropOfAnUnreadableFolderGoesOn) {
  Make({"locked/x.bmp", "locked/sub/y.bmp", "open/z.bmp"});
  // The fault on locked/ silently drops that folder's files and sub-folders. The fault on open/
  // stops only its sub-folder walk and is reported, while open/z.bmp is still added. The
  // separately dropped locked/x.bmp is added as usual.
  scan_.fault = [&](int line, const QString& folder) {
    if (line == 118 && folder == P("locked/"))
      throw Error(errnum::kPermissionDenied);
    if (line == 116 && folder == P("open/"))
      throw Error(errnum::kInvalidArgument);
  };
  dialogs_.ExpectMessage();
  AddDroppedPaths(Context(), {P("locked"), P("open"), P("locked/x.bmp")});
  EXPECT_EQ(Relative(items_), QStringList({"open/z.bmp", "locked/x.bmp"}));
  EXPECT_EQ(dialogs_.messages(),
            QStringList({ErrorReportMessage(
                routine::kGetSubDirectories,
                "Invalid procedure call or argument", 116)}));
}

}  // namespace
}  // namespace tessaline
