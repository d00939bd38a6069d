// The file list: the ordered source paths that the next conversion run
// processes, and the pane that shows and edits them.
#ifndef TESSALINE_FILELIST_FILE_LIST_H_
#define TESSALINE_FILELIST_FILE_LIST_H_

#include <QAbstractTableModel>
#include <QCursor>
#include <QPersistentModelIndex>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

namespace tessaline {

// Items carry only their text, a full path; positions count from 1; the same
// path may stand in the list more than once.
//
// Appending is a push_back and nothing more: the view hears of new rows in
// batches, at most every kShowInterval, because every notice repaints it
// and a folder scan appends one item per event-loop pass. Count and Text
// always see every item; Flush shows the pending rows at once.
class FileListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit FileListModel(QObject* parent = nullptr);

  int Count() const { return static_cast<int>(items_.size()); }
  void Append(const QString& path);
  // 1-based. Out of range: Error 5 (the list has no such item).
  QString Text(int index) const;
  void SetText(int index, const QString& path);
  void Remove(int index);
  void Clear();
  // Tells the view about the rows appended since the last batch.
  void Flush();
  static constexpr int kShowInterval = 50;  // milliseconds

  // The list shows no column until one is added (at start-up).
  void AddColumnHeader(const QString& text);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role) const override;

 private:
  void CheckIndex(int index) const;

  std::vector<QString> items_;
  int shown_ = 0;  // rows the view knows of: the first `shown_` items
  QTimer flush_timer_;
  QStringList headers_;
};

// The list control: report view, one row per item, single selection.
// Handles removal by Delete / double-click, drag reordering and the feedback
// while something is dragged over it from outside. What it needs from the
// window comes in through the hooks below.
class FileListView : public QTableView {
  Q_OBJECT

 public:
  explicit FileListView(QWidget* parent = nullptr);

  FileListModel& list() { return model_; }
  const FileListModel& list() const { return model_; }

  // The window is busy (removals refused).
  std::function<bool()> is_busy;
  // The pointer moved over the list and the window is not busy.
  std::function<void()> pointer_moved;
  // Local files were dropped onto the list, in the order the data gives them.
  std::function<void(const QStringList&)> files_dropped;

  // The pointer shown while an item is being dragged; none keeps the
  // current one.
  void SetDragCursor(std::optional<QCursor> cursor) {
    drag_cursor_ = std::move(cursor);
  }

  // Removes the selected item unless busy, empty or nothing is selected.
  void RemoveSelected();
  // 1-based position of the selected item, 0 when none.
  int SelectedPosition() const;
  void SelectPosition(int index);

  // Drag state, for tests.
  bool mouse_is_down() const { return mouse_is_down_; }
  // 1-based position of the item being dragged; 0 when none (also when it
  // was removed meanwhile).
  int drag_item() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool Busy() const { return is_busy && is_busy(); }
  void ItemClick();
  void ReorderStep(const QPoint& pos);

  FileListModel model_;
  std::optional<QCursor> drag_cursor_;
  bool mouse_is_down_ = false;
  QPersistentModelIndex drag_item_;
  QPersistentModelIndex hover_item_;
};

// Local file paths carried by drag data, in order; empty when it holds none.
QStringList LocalFilePaths(const class QMimeData* data);

}  // namespace tessaline

#endif  // TESSALINE_FILELIST_FILE_LIST_H_
