// The main window's ways of filling the list: the add-folder button, the
// add-files button and a drop on the list, each through the real window.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>

#include "filelist/add_files.h"
#include "form_fixture.h"

namespace tessaline::testing {
namespace {

class AddToListTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    root_ = tree_.path() + "/";
    for (const char* f :
         {"A/a.bmp", "A/notes.txt", "A/~a.bmp", "A/B/b.BMP", "A/B/B1/b1.bmp",
          "A/C/c.bmp", "A/C/C1/c1.bmp", "A/C/C2/c2.bmp", "pics/photo.jpg"})
      WriteFile(P(f), "x");
  }
  QString P(const QString& relative) const { return root_ + relative; }
  // As the file dialog answers: with the platform's own separator.
  QString Native(const QString& relative) const {
    return QDir::toNativeSeparators(P(relative));
  }
  QStringList Items() {
    QStringList items;
    for (int i = 1; i <= form().FileCount(); ++i) {
      // Relative to the test's folder, spelt with "/" on every platform.
      const QString text = QDir::fromNativeSeparators(form().FileText(i));
      items << (text.startsWith(root_) ? text.mid(root_.size()) : text);
    }
    return items;
  }
  // Drag events as the platform sends them to the list's viewport.
  bool DragEnter(const QMimeData& data) {
    QWidget* target = form().file_list_view()->viewport();
    QDragEnterEvent event(target->rect().center(), Qt::CopyAction, &data,
                          Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
  }
  void Drop(const QMimeData& data) {
    QWidget* target = form().file_list_view()->viewport();
    QDropEvent event(QPointF(target->rect().center()), Qt::CopyAction, &data,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }
  QMimeData* Files(const QStringList& relative) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& r : relative) urls << QUrl::fromLocalFile(P(r));
    data->setUrls(urls);
    mime_.emplace_back(data);
    return data;
  }

  QTemporaryDir tree_;
  QString root_;
  std::vector<std::unique_ptr<QMimeData>> mime_;
};

TEST_F(AddToListTest, FolderButtonFillsTheListWhileBusy) {
  Load();
  WriteSetting("LastFolder", P("pics"));
  dialogs_.ExpectFolder(P("A") +
                        "/");  // the picker's answer loses its separator
  // Read the pointer from an event that runs during the scan's yields.
  std::optional<Pointer> pointer_during_scan;
  QMetaObject::invokeMethod(
      &form(), [&] { pointer_during_scan = form().pointer(); },
      Qt::QueuedConnection);
  form().add_folder_button()->click();

  EXPECT_EQ(pointer_during_scan, Pointer::kBusy);
  EXPECT_EQ(form().pointer(), Pointer::kDefault);
  EXPECT_EQ(Items(),
            QStringList({"A/a.bmp", "A/B/b.BMP", "A/C/c.bmp", "A/B/B1/b1.bmp",
                         "A/C/C1/c1.bmp", "A/C/C2/c2.bmp"}));
  ASSERT_EQ(dialogs_.calls().size(), 1u);  // no message at the end
  EXPECT_EQ(dialogs_.calls()[0].title, "Please select folder:");
  EXPECT_EQ(dialogs_.calls()[0].initial_folder, P("pics"));
  EXPECT_EQ(Stored("LastFolder"), P("A"));

  // The same folder again lists its files again.
  dialogs_.ExpectFolder(P("A/C"));
  form().add_folder_button()->click();
  EXPECT_EQ(form().FileCount(), 9);
}

TEST_F(AddToListTest, FileButton) {
  Load();
  dialogs_.ExpectFiles(Native("A/a.bmp"));
  form().add_files_button()->click();
  dialogs_.ExpectFiles(Native("A/C") + QChar(0) + "c2.bmp" + QChar(0) +
                       "c1.bmp");
  form().add_files_button()->click();
  // Files from several folders, as the dialog gives them.
  dialogs_.ExpectFiles(Native("A/C/C1") + QChar(0) + "c1.bmp" + QChar(0) +
                       Native("A/B/b.BMP") + QChar(0) + Native("A/a.bmp"));
  form().add_files_button()->click();
  dialogs_.ExpectFilesError(errnum::kFileNameBufferTooSmall);
  dialogs_.ExpectMessage();
  form().add_files_button()->click();
  dialogs_.ExpectFiles("");
  form().add_files_button()->click();

  EXPECT_EQ(Items(), QStringList({"A/a.bmp", "A/C/c2.bmp", "A/C/c1.bmp",
                                  "A/C/C1/c1.bmp", "A/B/b.BMP", "A/a.bmp"}));
  EXPECT_EQ(dialogs_.messages(), QStringList({kTooManyFilesMessage}));
  EXPECT_EQ(form().pointer(), Pointer::kDefault);
}

TEST_F(AddToListTest, DropFilesFoldersAndMixes) {
  Load();
  const struct {
    const char* name;
    QStringList dropped;
    QStringList added;
  } cases[] = {
      {"files", {"pics/photo.jpg", "A/a.bmp"}, {"pics/photo.jpg", "A/a.bmp"}},
      {"a folder, every extension",
       {"A/C"},
       {"A/C/c.bmp", "A/C/C1/c1.bmp", "A/C/C2/c2.bmp"}},
      {"a mix in the order given",
       {"A/B", "pics/photo.jpg", "A/C/C1"},
       {"A/B/b.BMP", "A/B/B1/b1.bmp", "pics/photo.jpg", "A/C/C1/c1.bmp"}},
      {"a vanished path", {"gone/x.bmp"}, {"gone/x.bmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form().ClearFiles();
    QMimeData* data = Files(c.dropped);
    EXPECT_TRUE(DragEnter(*data));
    Drop(*data);
    EXPECT_EQ(Items(), c.added);
    // Spelt as the file dialog spells them: a name taken after the last
    // native separator is the file's own, not its whole path.
    for (int i = 1; i <= form().FileCount(); ++i)
      EXPECT_EQ(form().FileText(i),
                QDir::toNativeSeparators(form().FileText(i)));
  }
  EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(AddToListTest, PlainTextIsRefused) {
  Load();
  QMimeData text;
  text.setText(P("A/a.bmp"));
  EXPECT_FALSE(DragEnter(text));
  Drop(text);
  QMimeData web;
  web.setUrls({QUrl("https://example.org/a.bmp")});
  EXPECT_FALSE(DragEnter(web));
  Drop(web);
  EXPECT_EQ(form().FileCount(), 0);
}

}  // namespace
}  // namespace tessaline::testing
