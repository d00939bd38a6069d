// The window's making: its controls (main_window_layout.cpp), and each
// control wired to its handler and pointer rule.
#include "app/main_window.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtGlobal>
#include <exception>
#include <utility>

#include "app/cursor_file.h"
#include "app/window_names.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/yield.h"

namespace tessaline {

MainWindow::MainWindow(Dialogs& dialogs, WindowEnvironment environment,
                       QWidget* parent)
    : QWidget(parent, Qt::Window),
      dialogs_(dialogs),
      environment_(std::move(environment)) {
  BuildControls();
  WireHandlers();
}

MainWindow::~MainWindow() = default;

QString MainWindow::ProgramFile(const QString& name) const {
  return environment_.program_folder + NativeSeparator() + name;
}

template <typename F>
void MainWindow::Dispatch(F&& handler) {
  // Once the program is ending no handler of it runs any more.
  if (AbandonRequested()) return;
  try {
    handler();
  } catch (const Abandoned&) {
    // The close abandoned the handler in a yield: end silently.
  } catch (const Error& e) {
    // Handlers without a trap of their own: nothing to report to.
    qWarning("tessaline: %s", e.description());
  } catch (const std::exception& e) {
    // An exception must never cross Qt's event loop: that ends the program.
    qWarning("tessaline: %s", e.what());
  }
}

void MainWindow::WireHandlers() {
  const auto wire = [this](QPushButton* button, void (MainWindow::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] {
      Dispatch([this, handler] { (this->*handler)(); });
    });
  };
  wire(add_files_button_, &MainWindow::OnAddFiles);
  wire(add_folder_button_, &MainWindow::OnAddFolder);
  wire(start_button_, &MainWindow::OnStartConverting);
  wire(clear_list_button_, &MainWindow::OnClearList);
  wire(load_samples_button_, &MainWindow::OnLoadSamples);
  wire(browse_button_, &MainWindow::OnBrowseOutputFolder);

  // `clicked` comes from the user only; picks made by code call the
  // handlers themselves.
  connect(save_to_folder_option_, &QRadioButton::clicked, this,
          [this] { Dispatch([this] { OnSaveToFolderChosen(); }); });
  connect(save_beside_source_option_, &QRadioButton::clicked, this,
          [this] { Dispatch([this] { OnSaveBesideSourceChosen(); }); });
  connect(folder_box_, &QLineEdit::textChanged, this, [this] {
    try {
      OnFolderTextChanged();
    } catch (const Error& e) {
      // A change made by code reports through the routine that made it.
      if (text_change_failure_ == nullptr) {
        qWarning("tessaline: %s", e.description());
      } else {
        *text_change_failure_ = e;
      }
    }
  });

  // Moves without a button pressed reach only widgets that track the
  // mouse: those with a pointer rule. The options, the folder box and the
  // progress bar have none, so the pointer stays as it was over them.
  for (QWidget* w : {static_cast<QWidget*>(add_files_button_),
                     static_cast<QWidget*>(start_button_),
                     static_cast<QWidget*>(add_folder_button_),
                     static_cast<QWidget*>(clear_list_button_),
                     static_cast<QWidget*>(load_samples_button_),
                     static_cast<QWidget*>(browse_button_),
                     static_cast<QWidget*>(save_option_frame_),
                     static_cast<QWidget*>(folder_frame_)}) {
    w->setMouseTracking(true);
    w->installEventFilter(this);
  }
  for (QWidget* w : {static_cast<QWidget*>(save_to_folder_option_),
                     static_cast<QWidget*>(save_beside_source_option_),
                     static_cast<QWidget*>(folder_box_),
                     static_cast<QWidget*>(progress_bar_)}) {
    w->setAttribute(Qt::WA_NoMousePropagation);
  }

  file_list_view_->is_busy = [this] { return IsBusy(); };
  file_list_view_->pointer_moved = [this] { PointerOverBackground(); };
  file_list_view_->files_dropped = [this](const QStringList& paths) {
    Dispatch([this, &paths] { OnFilesDropped(paths); });
  };
  try {
    file_list_view_->SetDragCursor(
        LoadCursorFile(ProgramFile(kDragCursorFile)));
  } catch (const Error&) {
    // Without its picture the list keeps its pointer while dragging.
  }
}

}  // namespace tessaline
