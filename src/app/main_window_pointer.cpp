// The mouse pointer: busy during a run, the hand over the buttons, the
// default over the rest of the window.
#include <QEvent>
#include <QMouseEvent>

#include "app/main_window.h"

namespace tessaline {

void MainWindow::setMousePointer(int value) {
  mouse_pointer_ = value;
  switch (static_cast<Pointer>(value)) {
    case Pointer::kBusy:
      setCursor(Qt::WaitCursor);
      break;
    case Pointer::kHand:
      if (hand_cursor_) {
        setCursor(*hand_cursor_);
      } else {
        unsetCursor();
      }
      break;
    default:
      unsetCursor();
      break;
  }
}

void MainWindow::PointerOverBackground() {
  if (!IsBusy()) SetPointer(Pointer::kDefault);
}

void MainWindow::PointerOverButton() {
  if (!IsBusy()) SetPointer(Pointer::kHand);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  PointerOverBackground();
  event->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseMove)
    return QWidget::eventFilter(watched, event);
  if (watched == save_option_frame_ || watched == folder_frame_) {
    PointerOverBackground();
  } else {
    PointerOverButton();
  }
  // Handled here, so the move does not reach the window behind as well; a
  // pressed button still needs its moves.
  return static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton;
}

}  // namespace tessaline
