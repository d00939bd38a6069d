/*
 * Keeps the list's paths in a vector and shows them through a one-column table model whose visible
 * row count trails the appends until a single-shot timer or an explicit Flush announces them.
 * Positional edits such as SetText, Remove and selecting a position flush first, so the view's
 * rows match the vector before a row is touched. The view treats a press followed by moves as
 * reordering, swapping the texts of the dragged and hovered rows. It removes the selected row on
 * Delete or double-click unless the busy hook refuses, and passes local files dropped from outside
 * to the files_dropped hook.
 */
#include "filelist/file_list.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <utility>

#include "platform/error.h"

namespace tessaline {

// ---------------------------------------------------------------- model

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {
  // Single-shot, so a burst of appends inside one interval ends in one insert notice.
  flush_timer_.setSingleShot(true);
  flush_timer_.setInterval(kShowInterval);
  connect(&flush_timer_, &QTimer::timeout, this, &FileListModel::Flush);
}

void FileListModel::CheckIndex(int index) const {
  if (index < 1 || index > Count()) throw Error(errnum::kInvalidArgument);
}

void FileListModel::Append(const QString& path) {
  items_.push_back(path);
  // An active timer is not restarted, so a long scan cannot keep postponing the notice: pending
  // rows show at most kShowInterval after the first of them.
  if (!flush_timer_.isActive()) flush_timer_.start();
}

void FileListModel::Flush() {
  flush_timer_.stop();
  if (shown_ == Count()) return;
  // For example, with shown_ 3 and Count 7, rows 3 to 6 are announced; shown_ is raised between
  // begin and end so rowCount agrees once endInsertRows runs.
  beginInsertRows(QModelIndex(), shown_, Count() - 1);
  shown_ = Count();
  endInsertRows();
}

QString FileListModel::Text(int index) const {
  CheckIndex(index);
  return items_[index - 1];
}

void FileListModel::SetText(int index, const QString& path) {
  CheckIndex(index);
  // A pending row is beyond rowCount, so index() would give an invalid index for it; flushing
  // first makes the dataChanged notice name a real row.
  Flush();
  items_[index - 1] = path;
  const QModelIndex changed = this->index(index - 1, 0);
  emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void FileListModel::Remove(int index) {
  CheckIndex(index);
  // The row must be known to the view before beginRemoveRows names it; setting shown_ to Count
  // afterwards keeps every remaining item shown.
  Flush();
  beginRemoveRows(QModelIndex(), index - 1, index - 1);
  items_.erase(items_.begin() + (index - 1));
  shown_ = Count();
  endRemoveRows();
}

void FileListModel::Clear() {
  // Pending rows go with the rest, and a timer left running would later announce rows that no
  // longer exist.
  flush_timer_.stop();
  if (items_.empty()) return;
  beginResetModel();
  items_.clear();
  // Gives back the capacity a large list left behind, not only its items.
  items_.shrink_to_fit();
  shown_ = 0;
  endResetModel();
}

void FileListModel::AddColumnHeader(const QString& text) {
  const int column = static_cast<int>(headers_.size());
  beginInsertColumns(QModelIndex(), column, column);
  headers_.push_back(text);
  endInsertColumns();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  // Items past shown_ exist in the vector but stay hidden from the view until a flush.
  return parent.isValid() ? 0 : shown_;
}

int FileListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() != 0 || index.row() >= shown_)
    return {};
  if (role == Qt::DisplayRole) return items_[index.row()];
  return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation,
                                   int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole &&
      section >= 0 && section < headers_.size())
    return headers_[section];
  if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

// ---------------------------------------------------------------- view

FileListView::FileListView(QWidget* parent) : QTableView(parent) {
  setModel(&model_);
  // Report view: a header, no row numbers, no grid, whole rows selected.
  verticalHeader()->hide();
  // Rows keep one fixed height, and a minimum of 1 lets that height be set small.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(1);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  setShowGrid(false);
  setWordWrap(false);
  setTextElideMode(Qt::ElideNone);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Reordering is our own swap, never a drag to other windows; drops from
  // outside are decided by the handlers below.
  setDragEnabled(false);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
}

// With single selection the first selected row is the only one; adding 1 turns Qt's 0-based row
// into the list's 1-based position.
int FileListView::SelectedPosition() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.isEmpty()) return 0;
  return rows.first().row() + 1;
}

void FileListView::SelectPosition(int index) {
  // Out of range is ignored here, unlike Text, which throws; the flush makes a pending row
  // selectable.
  if (index < 1 || index > model_.Count()) return;
  model_.Flush();
  const QModelIndex item = model_.index(index - 1, 0);
  selectionModel()->setCurrentIndex(
      item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int FileListView::drag_item() const {
  // A persistent index turns invalid when its row is removed, so a removed dragged item reads as
  // 0.
  return drag_item_.isValid() ? drag_item_.row() + 1 : 0;
}

void FileListView::RemoveSelected() {
  if (Busy()) return;
  if (model_.Count() == 0) return;
  const int selected = SelectedPosition();
  // With items but none selected there is nothing to remove.
  if (selected == 0) return;
  model_.Remove(selected);
}

void FileListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    RemoveSelected();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void FileListView::ItemClick() {
  if (drag_cursor_) viewport()->setCursor(*drag_cursor_);
  const int selected = SelectedPosition();
  drag_item_ = selected > 0
                   ? QPersistentModelIndex(model_.index(selected - 1, 0))
                   : QPersistentModelIndex();
}

void FileListView::mousePressEvent(QMouseEvent* event) {
  QTableView::mousePressEvent(event);
  // The base class runs first so the selection already follows the click when ItemClick reads it;
  // a press on empty space records no drag item, so the moves that follow swap nothing.
  if (indexAt(event->position().toPoint()).isValid()) ItemClick();
  mouse_is_down_ = true;
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double-click selects like any press.
  QTableView::mousePressEvent(event);
  mouse_is_down_ = true;
  RemoveSelected();
}

void FileListView::mouseMoveEvent(QMouseEvent* event) {
  if (!Busy() && pointer_moved) pointer_moved();
  if (mouse_is_down_) {
    // The base class would drag the selection along; the swap does that.
    ReorderStep(event->position().toPoint());
    event->accept();
    return;
  }
  QTableView::mouseMoveEvent(event);
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
  QTableView::mouseReleaseEvent(event);
  mouse_is_down_ = false;
  // Restores the arrow that ItemClick may have replaced with the drag cursor.
  viewport()->setCursor(Qt::ArrowCursor);
}

void FileListView::ReorderStep(const QPoint& pos) {
  const QModelIndex at = indexAt(pos);
  hover_item_ = at.isValid() ? QPersistentModelIndex(model_.index(at.row(), 0))
                             : QPersistentModelIndex();
  // An item removed since the click no longer counts.
  if (hover_item_.isValid() && drag_item_.isValid()) {
    const int hover = hover_item_.row() + 1;
    const int drag = drag_item_.row() + 1;
    const QString dragged = model_.Text(drag);
    const QString hovered = model_.Text(hover);
    // The same path may appear twice; swapping equal texts would change nothing, and then the drag
    // item stays where it was.
    if (hovered != dragged) {
      // If the pointer skips rows, say from item 2 straight to item 4, only those two swap and
      // item 3 keeps its place; selection and drag item then follow to 4.
      model_.SetText(drag, hovered);
      model_.SetText(hover, dragged);
      SelectPosition(hover);
      drag_item_ = hover_item_;
      // Scroll when the pointer comes within one row of the list's top or
      // bottom edge, wherever the window stands on the screen.
      const int row_height = qMax(1, rowHeight(hover - 1));
      const int y = pos.y();
      // hover of at least 2 means a row exists above, at 0-based index hover - 2; below, hover
      // under Count means the next row, 0-based index hover, exists.
      if (y < row_height && hover >= 2) {
        scrollTo(model_.index(hover - 2, 0));
      } else if (y >= viewport()->height() - row_height &&
                 hover < model_.Count()) {
        scrollTo(model_.index(hover, 0));
      }
    }
  }
  // The hover index matters only within one step, so it is not left holding a row.
  hover_item_ = QPersistentModelIndex();
}

QStringList LocalFilePaths(const QMimeData* data) {
  QStringList paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    // Qt spells a local URL's path with "/" everywhere; the list, the
    // output names and the messages use the platform's own separator.
    if (url.isLocalFile())
      paths.push_back(QDir::toNativeSeparators(url.toLocalFile()));
  }
  return paths;
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) {
  if (LocalFilePaths(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void FileListView::dragMoveEvent(QDragMoveEvent* event) {
  // Accepting only on enter is not enough: Qt asks again on each move, and an ignored move shows
  // the no-drop pointer.
  if (LocalFilePaths(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void FileListView::dropEvent(QDropEvent* event) {
  const QStringList paths = LocalFilePaths(event->mimeData());
  if (paths.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The hook is optional; an unset one still accepts the drop but adds nothing.
  if (files_dropped) files_dropped(paths);
}

}  // namespace tessaline
