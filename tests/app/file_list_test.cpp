// The file list: its operations, removal, clearing, drag reordering and the
// feedback for data dragged in from outside.
#include <QDir>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include "form_fixture.h"

namespace tessaline::testing {
namespace {

// Positions start at 1, and an equal path may appear more than once; removing position 1 moves the
// rest up.
TEST(FileListModelTest, PositionsCountFromOneAndDuplicatesStay) {
  FileListModel list;
  EXPECT_EQ(list.Count(), 0);
  list.Append("/a.bmp");
  list.Append("/b.bmp");
  list.Append("/a.bmp");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Text(1), "/a.bmp");
  EXPECT_EQ(list.Text(3), "/a.bmp");
  list.Remove(1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Text(1), "/b.bmp");
  // Tries 0, one past the end (3 once two items remain) and a negative position. Text throws
  // invalid argument, and Remove throws Error.
  for (const int bad : {0, 3, -1}) {
    try {
      (void)list.Text(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errnum::kInvalidArgument);
    }
    EXPECT_THROW(list.Remove(bad), Error);
  }
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  list.Clear();  // clearing an empty list is fine
}

// A thousand appends in a row reach the view as a single rowsInserted for model rows 0 to 999,
// with no reset and no dataChanged.
TEST(FileListModelTest, AppendingTellsTheViewInBatches) {
  FileListModel list;
  list.AddColumnHeader("BMP File(s)");
  int notices = 0, resets = 0, changed = 0;
  QObject::connect(&list, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) {
                     EXPECT_EQ(first, 0);
                     EXPECT_EQ(last, 999);
                     ++notices;
                   });
  QObject::connect(&list, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&list, &QAbstractItemModel::dataChanged, [&] { ++changed; });
  for (int i = 0; i < 1000; ++i) list.Append(QString("/f%1.bmp").arg(i));
  // The items are there at once; the view hears of them once, later.
  EXPECT_EQ(list.Count(), 1000);
  EXPECT_EQ(list.Text(1000), "/f999.bmp");
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(list.rowCount(), 0);
  // Waits up to 5000 ms for the deferred notice.
  QTRY_COMPARE_WITH_TIMEOUT(list.rowCount(), 1000, 5000);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(resets + changed, 0);
  EXPECT_EQ(list.data(list.index(999, 0), Qt::DisplayRole).toString(),
            "/f999.bmp");
}

// Any edit that touches the view must first show the rows still waiting to be shown.
TEST(FileListModelTest, EditsShowPendingRowsFirst) {
  FileListModel list;
  list.AddColumnHeader("BMP File(s)");
  list.Append("/1");
  list.Append("/2");
  list.Append("/3");
  list.SetText(3, "/three");  // the view must know row 3 before it changes
  EXPECT_EQ(list.rowCount(), 3);
  list.Append("/4");
  // The pending "/4" is removed again, so the view stays at 3 rows.
  list.Remove(4);
  EXPECT_EQ(list.rowCount(), 3);
  list.Append("/5");
  list.Clear();
  EXPECT_EQ(list.rowCount(), 0);
  EXPECT_EQ(list.Count(), 0);
  // Waits two show intervals to make sure the cleared rows never appear late.
  QTest::qWait(2 * FileListModel::kShowInterval);
  EXPECT_EQ(list.rowCount(), 0);
}

class ListPaneTest : public FormTest {
 protected:
  // Loads the window, appends the paths and flushes them, so the view holds every row before a
  // test uses its geometry.
  FileListView* Fill(const QStringList& paths) {
    MainWindow& f = Load();
    for (const QString& p : paths) f.AppendFile(p);
    f.FileList().Flush();
    f.resize(f.size());
    // Lets pending layout events run so that row rectangles are valid.
    QApplication::processEvents();
    return f.file_list_view();
  }
  QStringList Items() {
    QStringList items;
    for (int i = 1; i <= form().FileCount(); ++i) items << form().FileText(i);
    return items;
  }
  // Turns a 1-based list position into the centre of its 0-based model row.
  QPoint RowPoint(int row) {
    FileListView* v = form().file_list_view();
    return v->visualRect(v->list().index(row - 1, 0)).center();
  }
  void Key(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(form().file_list_view(), &press);
  }
  void Press(int row) {
    SendMouse(form().file_list_view()->viewport(), QEvent::MouseButtonPress,
              RowPoint(row), Qt::LeftButton, Qt::LeftButton);
  }
  // A move with the left button still held, as during a drag.
  void MoveTo(QPoint at) {
    SendMouse(form().file_list_view()->viewport(), QEvent::MouseMove, at,
              Qt::NoButton, Qt::LeftButton);
  }
  void Release(QPoint at) {
    SendMouse(form().file_list_view()->viewport(), QEvent::MouseButtonRelease,
              at, Qt::LeftButton, Qt::NoButton);
  }
  // Sends the full press, release, double-click, release sequence that a real double click
  // produces.
  void DoubleClick(int row) {
    QWidget* vp = form().file_list_view()->viewport();
    const QPoint at = RowPoint(row);
    SendMouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(vp, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    SendMouse(vp, QEvent::MouseButtonDblClick, at, Qt::LeftButton,
              Qt::LeftButton);
    SendMouse(vp, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  }
};

TEST_F(ListPaneTest, DeleteKeyAndDoubleClickRemoveTheSelectedItem) {
  FileListView* v = Fill({"/1", "/2", "/3", "/4"});
  v->SelectPosition(2);
  Key(Qt::Key_Delete);
  EXPECT_EQ(Items(), QStringList({"/1", "/3", "/4"}));
  // After the first removal the list is /1, /3, /4, so row 3 is "/4".
  DoubleClick(3);
  EXPECT_EQ(Items(), QStringList({"/1", "/3"}));
  v->SelectPosition(1);
  // Backspace and an ordinary letter key leave the list alone.
  Key(Qt::Key_Backspace);  // only Delete removes
  Key(Qt::Key_A);
  EXPECT_EQ(Items(), QStringList({"/1", "/3"}));
}

TEST_F(ListPaneTest, NothingIsRemovedWhileBusyEmptyOrUnselected) {
  FileListView* v = Fill({"/1", "/2", "/3"});
  // 11 is the busy pointer value; while it is set, Delete, double click and Clear List all do
  // nothing.
  form().setMousePointer(11);
  v->SelectPosition(2);
  Key(Qt::Key_Delete);
  DoubleClick(2);
  form().clear_list_button()->click();
  EXPECT_EQ(Items(), QStringList({"/1", "/2", "/3"}));

  form().setMousePointer(0);
  v->clearSelection();
  // With no selection, RemoveSelected removes nothing.
  v->RemoveSelected();
  EXPECT_EQ(form().FileCount(), 3);

  form().clear_list_button()->click();
  EXPECT_EQ(form().FileCount(), 0);
  Key(Qt::Key_Delete);
  v->RemoveSelected();
  form().clear_list_button()->click();
  EXPECT_EQ(form().FileCount(), 0);
  // None of these cases shows a message.
  EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(ListPaneTest, DraggingRowFiveSlowlyToRowTwo) {
  Ship("drag.ico");
  Fill({"/1", "/2", "/3", "/4", "/5", "/6"});
  FileListView* v = form().file_list_view();
  Press(5);
  EXPECT_TRUE(v->mouse_is_down());
  EXPECT_EQ(v->drag_item(), 5);
  EXPECT_EQ(v->viewport()->cursor().shape(), Qt::BitmapCursor);  // drag.ico
  // Each move to the next row up swaps the dragged item one place. "/5" climbs to position 2 while
  // /2, /3 and /4 each move down one; the first move, to row 5 itself, changes nothing.
  for (const int row : {5, 4, 3, 2}) MoveTo(RowPoint(row));
  EXPECT_EQ(Items(), QStringList({"/1", "/5", "/2", "/3", "/4", "/6"}));
  EXPECT_EQ(v->SelectedPosition(), 2);
  // The drag position follows the moved item.
  EXPECT_EQ(v->drag_item(), 2);
  Release(RowPoint(2));
  EXPECT_FALSE(v->mouse_is_down());
  // Releasing ends the drag and gives back the arrow.
  EXPECT_EQ(v->viewport()->cursor().shape(), Qt::ArrowCursor);
  // Moving without the button down changes nothing.
  SendMouse(v->viewport(), QEvent::MouseMove, RowPoint(6));
  EXPECT_EQ(Items(), QStringList({"/1", "/5", "/2", "/3", "/4", "/6"}));
}

TEST_F(ListPaneTest, AJumpSwapsOnlyTheTwoEndRows) {
  Fill({"/1", "/2", "/3", "/4", "/5", "/6"});
  Press(5);
  MoveTo(RowPoint(2));
  // Jumping from row 5 straight to row 2 exchanges only those two rows; rows 3 and 4 stay where
  // they are.
  EXPECT_EQ(Items(), QStringList({"/1", "/5", "/3", "/4", "/2", "/6"}));
}

TEST_F(ListPaneTest, EqualPathsNeverSwap) {
  Fill({"/same", "/other", "/same"});
  Press(3);
  // Rows 3 and 1 hold the same text, so no swap happens and the drag stays on row 3.
  MoveTo(RowPoint(1));
  EXPECT_EQ(Items(), QStringList({"/same", "/other", "/same"}));
  EXPECT_EQ(form().file_list_view()->drag_item(), 3);
  MoveTo(RowPoint(2));
  // Moving on to row 2, whose text differs, swaps as usual.
  EXPECT_EQ(Items(), QStringList({"/same", "/same", "/other"}));
}

TEST_F(ListPaneTest, ReorderingGoesOnWhileBusy) {
  Fill({"/1", "/2", "/3"});
  form().setMousePointer(11);
  Press(1);
  MoveTo(RowPoint(2));
  EXPECT_EQ(Items(), QStringList({"/2", "/1", "/3"}));
  // Reordering ignores the busy pointer and leaves it at 11.
  EXPECT_EQ(form().mousePointer(), 11);
}

TEST_F(ListPaneTest, ARemovedDragItemCountsAsNone) {
  Fill({"/1", "/2", "/3", "/4"});
  FileListView* v = form().file_list_view();
  Press(2);
  Key(Qt::Key_Delete);  // removes "/2", the dragged item
  // Removing the dragged item resets the drag position to 0, and later moves swap nothing.
  EXPECT_EQ(v->drag_item(), 0);
  MoveTo(RowPoint(1));
  MoveTo(RowPoint(3));
  EXPECT_EQ(Items(), QStringList({"/1", "/3", "/4"}));
  Release(RowPoint(3));
  // After "Clear List" too.
  Press(1);
  form().clear_list_button()->click();
  // A move after Clear List must leave the now-empty list untouched.
  MoveTo(QPoint(5, 5));
  EXPECT_EQ(form().FileCount(), 0);
}

TEST_F(ListPaneTest, DraggingNearAnEdgeScrollsTheNextRowIntoView) {
  QStringList paths;
  for (int i = 1; i <= 100; ++i) paths << QString("/%1").arg(i);
  FileListView* v = Fill(paths);
  const auto visible = [v](int row) {
    const QRect r = v->visualRect(v->list().index(row - 1, 0));
    return r.top() >= 0 && r.bottom() < v->viewport()->height();
  };

  const int vh = v->viewport()->height();
  const auto row_at = [v](int y) { return v->indexAt(QPoint(5, y)).row() + 1; };

  // Upwards: row 50 at the top; drag row 51 onto it near the top edge.
  v->scrollTo(v->list().index(49, 0), QAbstractItemView::PositionAtTop);
  // Row 50 sits at the top, with row 49 just above the viewport.
  ASSERT_EQ(row_at(2), 50);
  ASSERT_FALSE(visible(49));
  Press(51);
  MoveTo(QPoint(5, 2));
  EXPECT_EQ(v->list().Text(50), "/51");
  // Dragging onto the top visible row near the top edge swaps the two rows and scrolls so that row
  // 49 shows.
  EXPECT_TRUE(visible(49));
  Release(QPoint(5, 2));

  // Downwards: drag the row above the bottom one onto it near the edge.
  v->scrollTo(v->list().index(29, 0), QAbstractItemView::PositionAtBottom);
  // The row under a point 2 pixels above the viewport's lower edge.
  const int bottom = row_at(vh - 2);
  ASSERT_GT(bottom, 1);
  ASSERT_FALSE(visible(bottom + 1));
  Press(bottom - 1);
  MoveTo(QPoint(5, vh - 2));
  EXPECT_EQ(v->list().Text(bottom), QString("/%1").arg(bottom - 1));
  // The swap near the bottom edge scrolls so that the row after it shows.
  EXPECT_TRUE(visible(bottom + 1));
  Release(QPoint(5, vh - 2));

  // In the middle nothing scrolls.
  v->scrollTo(v->list().index(9, 0), QAbstractItemView::PositionAtTop);
  const int top = v->verticalScrollBar()->value();
  Press(12);
  MoveTo(RowPoint(13));
  // Away from both edges, the scroll position stays put.
  EXPECT_EQ(v->verticalScrollBar()->value(), top);
}

TEST_F(ListPaneTest, OutsideDataWithoutFilesGetsNoDrop) {
  Fill({});
  FileListView* v = form().file_list_view();
  QStringList dropped;
  v->files_dropped = [&](const QStringList& paths) { dropped = paths; };

  QMimeData text;
  text.setText("just text");
  QMimeData remote;
  remote.setUrls({QUrl("https://example.org/a.bmp")});
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/x/b.bmp"),
                 QUrl("https://example.org/skip"),
                 QUrl::fromLocalFile("/x/a.bmp")});
  const struct {
    QMimeData* data;
    bool accepted;
  } cases[] = {{&text, false}, {&remote, false}, {&files, true}};
  const QPoint at(20, 20);
  for (const auto& c : cases) {
    QDragEnterEvent enter(at, Qt::CopyAction, c.data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(v->viewport(), &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted);
    QDragMoveEvent move(at, Qt::CopyAction, c.data, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(v->viewport(), &move);
    EXPECT_EQ(move.isAccepted(), c.accepted);
  }
  QDropEvent drop(QPointF(at), Qt::CopyAction, &files, Qt::LeftButton,
                  Qt::NoModifier);
  // The drop passes only the local files, in the order they were dragged, and skips the remote
  // URL.
  QApplication::sendEvent(v->viewport(), &drop);
  // Spelt with the platform's own separator, as the list spells paths.
  EXPECT_EQ(dropped, QStringList({QDir::toNativeSeparators("/x/b.bmp"),
                                  QDir::toNativeSeparators("/x/a.bmp")}));
}

}  // namespace
}  // namespace tessaline::testing
