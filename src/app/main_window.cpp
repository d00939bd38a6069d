#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOption>
#include <QtGlobal>
#include <algorithm>
#include <cmath>

#include "app/cursor_file.h"
#include "app/flat_face_style.h"
#include "app/imaging_session_api.h"
#include "app/window_names.h"
#include "filelist/add_files.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/yield.h"
#include "samples/samples.h"
#include "util/error_report.h"
#include "util/error_trap.h"
#include "util/paths.h"
#include "util/settings.h"

namespace tessaline {

namespace {

// The layout is designed in twips; 15 twips make a pixel at 96 dots per
// inch. Edges are rounded, so neighbours that touch in twips touch here.
QRect Twips(int left, int top, int width, int height) {
  const auto px = [](int twips) {
    return static_cast<int>(std::lround(twips / 15.0));
  };
  const int x = px(left), y = px(top);
  return QRect(x, y, px(left + width) - x, px(top + height) - y);
}

QFont DesignFont(double points, bool bold,
                 const QString& family = QStringLiteral("Arial")) {
  QFont font(family);
  font.setPointSizeF(points);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  return font;
}

// The colour a control fills itself with. Buttons, the option buttons among
// them, fill with their Button colour rather than the Window one.
void SetBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  palette.setColor(widget->backgroundRole(), colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// The face colour of a button. Its window colour is left to the form.
void SetFace(QPushButton* button, const QColor& colour) {
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, colour);
  button->setPalette(palette);
}

// Picks or clears an option button from code. Picking clears its neighbour
// as a click would; clearing leaves the neighbour alone, so both may end up
// cleared.
void SetOptionValue(QRadioButton* option, bool value) {
  if (value) {
    option->setChecked(true);
    return;
  }
  option->setAutoExclusive(false);
  option->setChecked(false);
  option->setAutoExclusive(true);
}

}  // namespace

// ---------------------------------------------------------------- window

MainWindow::MainWindow(Dialogs& dialogs, ImagingSessionApi* imaging,
                       QWidget* parent)
    : QWidget(parent, Qt::Window), dialogs_(dialogs), imaging_(imaging) {
  if (imaging_ == nullptr) {
    own_imaging_ = MakeImagingSession();
    imaging_ = own_imaging_.get();
  }
  BuildControls();
  WireHandlers();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  SetUpFrame();
  CreateListAndButtons();
  CreateSaveOption();
  PaintFacesWhite();
  SetTabOrder();
}

void MainWindow::SetUpFrame() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  // Fixed single border: a control menu and a minimise button, no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(Twips(0, 0, 8040, 6675).size());
  SetBackground(this, Qt::white);
  setFont(DesignFont(9, true));
  setMouseTracking(true);
}

namespace {

QFont ButtonFont() { return DesignFont(11.25, true); }

QPushButton* MakeButton(QWidget* parent, const char* name,
                        const QString& caption, QRect geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(geometry);
  button->setFont(ButtonFont());
  button->setAutoDefault(false);
  return button;
}

}  // namespace

void MainWindow::CreateListAndButtons() {
  picture_holder_ = new PictureBox(this);
  picture_holder_->setObjectName(QStringLiteral("Creator"));
  picture_holder_->setGeometry(Twips(1920, 9720, 615, 645));
  picture_holder_->setFont(
      DesignFont(8.25, false, QStringLiteral("MS Sans Serif")));

  file_list_view_ = new FileListView(this);
  file_list_view_->setObjectName(QStringLiteral("ListView1"));
  file_list_view_->setGeometry(Twips(120, 120, 7800, 2535));
  file_list_view_->setFont(DesignFont(9, true));
  file_list_view_->setToolTip(
      QStringLiteral("Drag and drop files here. Double-click item to remove "
                     "it. Move | line to right and "
                     "out of window to reveal full names."));

  progress_bar_ = new ProgressBar(this);
  progress_bar_->setObjectName(QStringLiteral("ProgressBar1"));
  progress_bar_->setGeometry(Twips(120, 6160, 7800, 405));
  progress_bar_->setFont(ButtonFont());
  progress_bar_->SetText(kProgressIdleCaption);

  add_files_button_ =
      MakeButton(this, "PushButton1", QStringLiteral("Add BMP File(s)"),
                 Twips(120, 2750, 3840, 405));
  add_folder_button_ = MakeButton(
      this, "PushButton4", QStringLiteral("Add All BMP File(s) In Folder"),
      Twips(4080, 2750, 3840, 405));
  start_button_ =
      MakeButton(this, "PushButton2", QStringLiteral("Start Converting"),
                 Twips(120, 5640, 7800, 405));
  clear_list_button_ =
      MakeButton(this, "PushButton6", QStringLiteral("Clear List"),
                 Twips(120, 3260, 3840, 405));
  load_samples_button_ = MakeButton(this, "PushButton7",
                                    QStringLiteral("Load Sample/Example Files"),
                                    Twips(4080, 3260, 3840, 405));
}

void MainWindow::CreateSaveOption() {
  save_option_frame_ = new QGroupBox(QStringLiteral("Save Option"), this);
  save_option_frame_->setObjectName(QStringLiteral("Frame2"));
  save_option_frame_->setGeometry(Twips(120, 3710, 7800, 1815));

  save_beside_source_option_ = new QRadioButton(
      QStringLiteral("Save results in folder of original file"),
      save_option_frame_);
  save_beside_source_option_->setObjectName(kSaveBesideSourceKey);
  save_beside_source_option_->setGeometry(Twips(240, 1410, 3615, 255));

  save_to_folder_option_ = new QRadioButton(
      QStringLiteral("Save results to this folder:"), save_option_frame_);
  save_to_folder_option_->setObjectName(kSaveToFolderKey);
  save_to_folder_option_->setGeometry(Twips(240, 300, 3615, 255));
  save_to_folder_option_->setChecked(true);

  folder_frame_ = new QGroupBox(save_option_frame_);
  folder_frame_->setObjectName(QStringLiteral("Frame3"));
  folder_frame_->setGeometry(Twips(480, 510, 6840, 810));

  folder_box_ = new QLineEdit(folder_frame_);
  folder_box_->setObjectName(kOutputFolderKey);
  folder_box_->setGeometry(Twips(240, 300, 5670, 345));

  browse_button_ =
      MakeButton(folder_frame_, "PushButton9", QStringLiteral("..."),
                 Twips(6000, 300, 600, 345));
}

void MainWindow::PaintFacesWhite() {
  // The buttons, both frames and both options are white in the layout, as
  // the window is. The style is made after the controls, so that it outlives
  // them: children go in the order they came.
  auto* flat_faces = new FlatFaceStyle(QApplication::style()->name());
  flat_faces->setParent(this);
  for (QPushButton* button :
       {add_files_button_, add_folder_button_, start_button_,
        clear_list_button_, load_samples_button_, browse_button_}) {
    SetFace(button, Qt::white);
    button->setStyle(flat_faces);
  }
  for (QGroupBox* frame : {save_option_frame_, folder_frame_}) {
    SetBackground(frame, Qt::white);
    frame->setStyle(flat_faces);
  }
  SetBackground(save_to_folder_option_, Qt::white);
  SetBackground(save_beside_source_option_, Qt::white);
}

void MainWindow::SetTabOrder() {
  // Tab order as designed; the progress bar and the picture box take no
  // focus and are passed over.
  progress_bar_->setFocusPolicy(Qt::NoFocus);
  picture_holder_->setFocusPolicy(Qt::NoFocus);
  QWidget* const order[] = {file_list_view_,
                            add_files_button_,
                            add_folder_button_,
                            start_button_,
                            clear_list_button_,
                            load_samples_button_,
                            folder_box_,
                            browse_button_,
                            save_to_folder_option_,
                            save_beside_source_option_};
  for (size_t i = 1; i < std::size(order); ++i)
    setTabOrder(order[i - 1], order[i]);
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

void MainWindow::SetFolderText(const QString& text) {
  std::optional<Error> failure;
  text_change_failure_ = &failure;
  folder_box_->setText(text);
  text_change_failure_ = nullptr;
  if (failure) throw *failure;
}

// ---------------------------------------------------------------- load

void MainWindow::OnLoad() {
  ErrorTrap trap(dialogs_, this, routine::kFormLoad);
  trap.Run([&] {
    trap.Step(100, [&] { ApplySkin(); });
    const QString hand = ProgramFile(kHandCursorFile);
    if (trap.Test(102, [&] { return FileExists(hand); })) {
      trap.Step(104, [&] { hand_cursor_ = LoadCursorFile(hand); });
    }
    if (trap.Test(108, [&] {
          return ReadSetting(kSnapshotKey, QString()).isEmpty();
        })) {
      trap.Step(108, [&] { RecordSamplesStep(); });
    }
    trap.Step(130, [&] {
      setWindowTitle(kProductName);
      QIcon icon;
      for (const int size : {32, 48, 128, 256}) {
        const QString file = ProgramFile(kIconFilePattern.arg(size));
        if (QFileInfo(file).isFile()) icon.addFile(file, QSize(size, size));
      }
      if (!icon.isNull()) setWindowIcon(icon);
      SetAppTitle();
    });
    trap.Step(132, [&] {
      FileList().AddColumnHeader(QStringLiteral("BMP File(s)"));
    });
    trap.Step(134, [&] {
      if (FileList().columnCount() < 1) throw Error(errnum::kInvalidArgument);
      file_list_view_->setColumnWidth(0, Twips(0, 0, 7000, 0).width());
    });
    trap.Step(136, [&] {
      SetFolderText(ReadSetting(kOutputFolderKey, DesktopFolder()));
    });
    trap.Step(138, [&] {
      const bool value = ToBoolean(ReadSetting(kSaveToFolderKey, 1));
      SetOptionValue(save_to_folder_option_, value);
      if (value) OnSaveToFolderChosen();
    });
    trap.Step(140, [&] {
      const bool value = ToBoolean(ReadSetting(kSaveBesideSourceKey, 0));
      SetOptionValue(save_beside_source_option_, value);
      if (value) OnSaveBesideSourceChosen();
    });
    if (trap.Test(142, [&] { return save_to_folder_option_->isChecked(); })) {
      trap.Step(144, [&] { folder_frame_->setEnabled(true); });
    } else {
      trap.Step(146, [&] { folder_frame_->setEnabled(false); });
    }
    bool started = false;
    trap.Step(148, [&] { started = imaging_->Start(); });
    if (started) return;
    trap.Step(150, [&] { dialogs_.ShowPlain(this, kEngineFailedMessage); });
    trap.Step(152, [&] { encoder_unavailable_ = true; });
  });
}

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

// ---------------------------------------------------------------- close

bool MainWindow::OnCloseRequested() {
  ErrorTrap trap(dialogs_, this, routine::kFormQueryUnload);
  trap.Run([&] { trap.Step(100, [&] { imaging_->Stop(); }); });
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

// ---------------------------------------------------------------- pointer

void MainWindow::setMousePointer(int value) {
  mouse_pointer_ = value;
  switch (value) {
    case kPointerBusy:
      setCursor(Qt::WaitCursor);
      break;
    case kPointerCustom:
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
  if (mouse_pointer_ != kPointerBusy) setMousePointer(kPointerDefault);
}

void MainWindow::PointerOverButton() {
  if (mouse_pointer_ != kPointerBusy) setMousePointer(kPointerCustom);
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

// ---------------------------------------------------------------- handlers

void MainWindow::OnClearList() {
  ErrorTrap trap(dialogs_, this, routine::kClearList);
  trap.Run([&] {
    trap.Step(100, [&] {
      if (!IsBusy()) ClearFiles();
    });
  });
}

void MainWindow::UpdateFolderFrame() {
  folder_frame_->setEnabled(save_to_folder_option_->isChecked());
}

void MainWindow::OnSaveToFolderChosen() {
  WriteSetting(kSaveToFolderKey,
               BooleanText(save_to_folder_option_->isChecked()));
  WriteSetting(kSaveBesideSourceKey,
               BooleanText(save_beside_source_option_->isChecked()));
  UpdateFolderFrame();
}

void MainWindow::OnSaveBesideSourceChosen() { OnSaveToFolderChosen(); }

void MainWindow::OnFolderTextChanged() {
  WriteSetting(kOutputFolderKey, folder_box_->text());
}

void MainWindow::OnBrowseOutputFolder() {
  ErrorTrap trap(dialogs_, this, routine::kBrowseOutput);
  trap.Run([&] {
    QString picked;
    trap.Step(100, [&] {
      const QString last = ReadSetting(kLastOutputFolderKey, QString());
      picked = BrowseForFolder(dialogs_, this, kPickFolderTitle, last);
    });
    if (trap.LeaveIf(102, [&] { return picked.isEmpty(); })) return;
    trap.Step(104, [&] { WriteSetting(kLastOutputFolderKey, picked); });
    const QChar separator = NativeSeparator();
    if (trap.Test(104, [&] { return !picked.endsWith(separator); })) {
      trap.Step(106, [&] { SetFolderText(picked + separator); });
    } else {
      trap.Step(108, [&] { SetFolderText(picked); });
    }
  });
}

QString BrowseForFolder(Dialogs& dialogs, QWidget* owner, const QString& title,
                        const QString& initial_folder) {
  QString folder = dialogs.BrowseForFolder(owner, title, initial_folder);
  // No trailing separator except at a root ("/", "C:\").
  const auto is_root = [](const QString& f) {
    if (f == QLatin1String("/") || f == QLatin1String("\\")) return true;
    return f.size() == 3 && f[1] == QLatin1Char(':') &&
           (f[2] == QLatin1Char('\\') || f[2] == QLatin1Char('/'));
  };
  while (
      folder.size() > 1 && !is_root(folder) &&
      (folder.endsWith(QLatin1Char('/')) || folder.endsWith(NativeSeparator())))
    folder.chop(1);
  return folder;
}

}  // namespace tessaline
