// Closing the window: the encoder is stopped and the program ends,
// abandoning a run or scan that waits in a yield.
#include <QCloseEvent>

#include "app/main_window.h"
#include "platform/yield.h"
#include "util/error_report.h"
#include "util/error_trap.h"
#include "util/report_steps.h"

namespace tessaline {

bool MainWindow::OnCloseRequested() {
  ErrorTrap trap(dialogs_, this, routine::kFormQueryUnload);
  trap.Run([&] {
    trap.Step(steps::form_query_unload::kStopImaging,
              [&] { environment_.stop_encoder(); });
  });
  return false;
}

void MainWindow::EndProgram() {
  // A run or scan waiting in a yield is abandoned where it stands; with
  // the last window closed the event loop ends.
  RequestAbandon();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (AbandonRequested()) {
    event->accept();
    return;
  }
  if (OnCloseRequested()) {
    event->ignore();
    return;
  }
  event->accept();
  EndProgram();
}

}  // namespace tessaline
