// The start-up of the window: the skin, the pointer and the icon shipped
// beside the program, the sample record on a first start, the settings of
// the last session, and the imaging engine.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPalette>
#include <QSize>

#include "app/cursor_file.h"
#include "app/main_window.h"
#include "app/main_window_layout.h"
#include "app/window_names.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "samples/samples.h"
#include "util/error_report.h"
#include "util/error_trap.h"
#include "util/paths.h"
#include "util/report_steps.h"
#include "util/settings.h"

namespace tessaline {

namespace {

// Picks or clears an option button from code. Picking clears its neighbour
// as a click would; clearing leaves the neighbour alone, so both may end up
// cleared.
void SetOptionValue(QRadioButton* option, bool value) {
  if (value) {
    option->setChecked(true);
    return;
  }
  // An auto-exclusive button that is checked ignores setChecked(false), so exclusivity is turned
  // off just long enough to clear it.
  option->setAutoExclusive(false);
  option->setChecked(false);
  option->setAutoExclusive(true);
}

}  // namespace

// Each step runs under the trap with its own step name, and Test steps choose the branches. The
// hand pointer is loaded only if its file exists; without it hand_cursor_ stays empty and the hand
// pointer falls back to the default one.
void MainWindow::OnLoad() {
  namespace step = steps::form_load;
  ErrorTrap trap(dialogs_, this, routine::kFormLoad);
  trap.Run([&] {
    trap.Step(step::kApplySkin, [&] { ApplySkin(); });
    const QString hand = ProgramFile(kHandCursorFile);
    if (trap.Test(step::kFindHandPointer, [&] { return FileExists(hand); })) {
      trap.Step(step::kLoadHandPointer,
                [&] { hand_cursor_ = LoadCursorFile(hand); });
    }
    // An empty sample record means a first start, and only then are the samples recorded.
    if (trap.Test(step::kSamplesUnrecorded, [&] {
          return ReadSetting(kSnapshotKey, QString()).isEmpty();
        })) {
      trap.Step(step::kRecordSamples, [&] { RecordSamplesStep(); });
    }
    trap.Step(step::kTitleAndIcon, [&] {
      setWindowTitle(kProductName);
      QIcon icon;
      // Each icon file that exists adds its size, and missing sizes are skipped. With none found,
      // the window keeps its default icon.
      for (const int size : {32, 48, 128, 256}) {
        const QString file = ProgramFile(kIconFilePattern.arg(size));
        if (QFileInfo(file).isFile()) icon.addFile(file, QSize(size, size));
      }
      if (!icon.isNull()) setWindowIcon(icon);
      SetAppTitle();
    });
    trap.Step(step::kListColumnHeader, [&] {
      FileList().AddColumnHeader(QStringLiteral("BMP File(s)"));
    });
    trap.Step(step::kListColumnWidth, [&] {
      if (FileList().columnCount() < 1) throw Error(errnum::kInvalidArgument);
      // 7000 twips at 15 to the pixel is 466.67, so the first column is about 467 pixels wide.
      file_list_view_->setColumnWidth(0, Twips(0, 0, 7000, 0).width());
    });
    trap.Step(step::kShowOutputFolder, [&] {
      SetFolderText(ReadSetting(kOutputFolderKey, DesktopFolder()));
    });
    trap.Step(step::kRestoreSaveToFolder, [&] {
      // Save-to-folder defaults to on and save-beside-source to off. If both are stored as on, the
      // later restore wins, because picking beside-source clears save-to-folder. If both are
      // stored as off, both stay cleared.
      const bool value = ToBoolean(ReadSetting(kSaveToFolderKey, 1));
      SetOptionValue(save_to_folder_option_, value);
      if (value) OnSaveToFolderChosen();
    });
    trap.Step(step::kRestoreSaveBesideSource, [&] {
      const bool value = ToBoolean(ReadSetting(kSaveBesideSourceKey, 0));
      SetOptionValue(save_beside_source_option_, value);
      if (value) OnSaveBesideSourceChosen();
    });
    // The frame is set here as well, because OnSaveToFolderChosen runs only for an option restored
    // as picked.
    if (trap.Test(step::kSaveToFolderChosen,
                  [&] { return save_to_folder_option_->isChecked(); })) {
      trap.Step(step::kEnableFolderFrame,
                [&] { folder_frame_->setEnabled(true); });
    } else {
      trap.Step(step::kDisableFolderFrame,
                [&] { folder_frame_->setEnabled(false); });
    }
    bool started = false;
    trap.Step(step::kStartImaging,
              [&] { started = environment_.start_encoder(); });
    // A false start shows the engine-failed box and marks the encoder unavailable.
    if (started) return;
    trap.Step(step::kImagingFailedMessage,
              [&] { dialogs_.ShowPlain(this, kEngineFailedMessage); });
    encoder_unavailable_ = true;
  });
}

// A missing, hidden or non-file skin is skipped quietly, leaving skinned_ false. The controls take
// the palette's button face before the style sheet loads. An open or read failure throws
// kPermissionDenied before skinned_ is set.
void MainWindow::ApplySkin() {
  const QString skin = ProgramFile(kSkinFolder + NativeSeparator() + kSkinFile);
  // A normal file of that exact name; a folder or a hidden entry is none.
  const QFileInfo info(skin);
  if (!info.exists() || !info.isFile() || info.isHidden()) return;

  const QColor face = QApplication::palette().color(QPalette::Button);
  SetBackground(this, face);
  for (QWidget* control : {static_cast<QWidget*>(save_to_folder_option_),
                           static_cast<QWidget*>(save_beside_source_option_),
                           static_cast<QWidget*>(save_option_frame_),
                           static_cast<QWidget*>(folder_frame_)}) {
    SetBackground(control, face);
  }
  QFile file(skin);
  if (!file.open(QIODevice::ReadOnly)) throw Error(errnum::kPermissionDenied);
  const QByteArray sheet = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw Error(errnum::kPermissionDenied);
  setStyleSheet(QString::fromUtf8(sheet));
  skinned_ = true;
}

// A name with a blank always loses at least its last word, so "Alpha Beta" becomes "Alpha". Words
// keep coming off the end until 40 characters or fewer remain or no blank is left.
QString AppTitleFor(const QString& product_name) {
  QString title = product_name;
  // A name without a blank cannot be cut; it stays whole.
  if (!title.contains(QLatin1Char(' '))) return title;
  do {
    const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
    if (blank < 0) break;
    title.truncate(blank);
  } while (title.size() > 40);
  return title;
}

void MainWindow::SetAppTitle() {
  SetApplicationTitle(AppTitleFor(kProductName));
}

}  // namespace tessaline
