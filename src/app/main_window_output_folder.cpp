// Where the PNGs go: the two save options, the folder box and its "..."
// button, and the folder picker the add-folder button shares.
#include <QLineEdit>
#include <QRadioButton>
#include <optional>

#include "app/main_window.h"
#include "app/window_names.h"
#include "filelist/add_files.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "util/error_report.h"
#include "util/error_trap.h"
#include "util/report_steps.h"
#include "util/settings.h"

namespace tessaline {

void MainWindow::UpdateFolderFrame() {
  folder_frame_->setEnabled(save_to_folder_option_->isChecked());
}

// Both options are written on every change, whichever was clicked, so the store holds the pair as
// the controls show it; the frame then follows the choice.
void MainWindow::OnSaveToFolderChosen() {
  WriteSetting(kSaveToFolderKey,
               BooleanText(save_to_folder_option_->isChecked()));
  WriteSetting(kSaveBesideSourceKey,
               BooleanText(save_beside_source_option_->isChecked()));
  UpdateFolderFrame();
}

void MainWindow::OnSaveBesideSourceChosen() { OnSaveToFolderChosen(); }

// Every change to the box is stored at once, whether typed or set from code, including the text
// set at load.
void MainWindow::OnFolderTextChanged() {
  WriteSetting(kOutputFolderKey, folder_box_->text());
}

// A cancelled picker gives an empty string and ends the routine with nothing stored. Otherwise the
// pick is remembered as the picker's next start and shown with one trailing separator, so
// "/home/u/out" appears as "/home/u/out/".
void MainWindow::OnBrowseOutputFolder() {
  namespace step = steps::browse_output;
  ErrorTrap trap(dialogs_, this, routine::kBrowseOutput);
  trap.Run([&] {
    QString picked;
    trap.Step(step::kPickFolder, [&] {
      const QString last = ReadSetting(kLastOutputFolderKey, QString());
      picked = BrowseForFolder(dialogs_, this, kPickFolderTitle, last);
    });
    if (picked.isEmpty()) return;
    trap.Step(step::kRememberFolder,
              [&] { WriteSetting(kLastOutputFolderKey, picked); });
    const QChar separator = NativeSeparator();
    if (!picked.endsWith(separator)) {
      trap.Step(step::kShowFolderWithSeparator,
                [&] { SetFolderText(picked + separator); });
    } else {
      trap.Step(step::kShowFolder, [&] { SetFolderText(picked); });
    }
  });
}

// Trailing separators are stripped from the dialog's answer, so a caller adds at most one.
QString BrowseForFolder(Dialogs& dialogs, QWidget* owner, const QString& title,
                        const QString& initial_folder) {
  return WithoutTrailingSeparators(
      dialogs.BrowseForFolder(owner, title, initial_folder));
}

// While the text is set, text_change_failure_ points at a local slot. A failure recorded there
// during the change notification is rethrown here, after the pointer is cleared, and so reaches
// the caller's trap step.
void MainWindow::SetFolderText(const QString& text) {
  std::optional<Error> failure;
  text_change_failure_ = &failure;
  folder_box_->setText(text);
  text_change_failure_ = nullptr;
  if (failure) throw *failure;
}

}  // namespace tessaline
