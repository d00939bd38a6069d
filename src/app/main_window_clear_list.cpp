// Emptying the list: the "Clear List" button.
#include "app/main_window.h"
#include "util/error_report.h"
#include "util/error_trap.h"

namespace tessaline {

void MainWindow::OnClearList() {
  ErrorTrap trap(dialogs_, this, routine::kClearList);
  trap.Run([&] {
    trap.Step(100, [&] {
      if (!IsBusy()) ClearFiles();
    });
  });
}

}  // namespace tessaline
