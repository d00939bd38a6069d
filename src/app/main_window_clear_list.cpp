// Emptying the list: the "Clear List" button.
#include "app/main_window.h"
#include "util/error_report.h"
#include "util/error_trap.h"
#include "util/report_steps.h"

namespace tessaline {

void MainWindow::OnClearList() {
  ErrorTrap trap(dialogs_, this, routine::kClearList);
  trap.Run([&] {
    trap.Step(steps::clear_list::kClearFiles, [&] {
      if (!IsBusy()) ClearFiles();
    });
  });
}

}  // namespace tessaline
