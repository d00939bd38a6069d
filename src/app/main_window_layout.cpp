// The window's controls as designed: the frame, the list and the buttons,
// the save option, the white faces and the tab order.
#include "app/main_window_layout.h"

#include <QApplication>
#include <QPalette>
#include <cmath>
#include <iterator>

#include "app/flat_face_style.h"
#include "app/main_window.h"
#include "app/window_names.h"

namespace tessaline {

// Each edge is rounded on its own at 15 twips to the pixel, and width and height are the
// differences, so neighbours sharing an edge in twips also share it in pixels. For example,
// Twips(120, 2750, 3840, 405) gives x 8, y 183 (2750/15 = 183.3), right 264 and bottom 210
// (3155/15 = 210.3), a 256 by 27 rectangle.
QRect Twips(int left, int top, int width, int height) {
  const auto px = [](int twips) {
    return static_cast<int>(std::lround(twips / 15.0));
  };
  const int x = px(left), y = px(top);
  return QRect(x, y, px(left + width) - x, px(top + height) - y);
}

// The weight is set outright, so a bold family default cannot leak into a font asked for as
// normal.
QFont DesignFont(double points, bool bold, const QString& family) {
  QFont font(family);
  font.setPointSizeF(points);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  return font;
}

// Both the Window role and the widget's own background role are set, since some widgets paint with
// a role other than Window. Auto-fill makes a child paint its palette instead of showing its
// parent through.
void SetBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  palette.setColor(widget->backgroundRole(), colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

namespace {

// The face colour of a button. Its window colour is left to the form.
void SetFace(QPushButton* button, const QColor& colour) {
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, colour);
  button->setPalette(palette);
}

// Every button and the progress bar share this 11.25-point bold face.
QFont ButtonFont() { return DesignFont(11.25, true); }

// `name` becomes the objectName, the designed name that settings and error reports go by.
// Auto-default is off so that a button taking focus does not become the one Enter presses.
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

// Creation comes first because PaintFacesWhite and SetTabOrder reach every control through the
// members these steps fill in.
void MainWindow::BuildControls() {
  SetUpFrame();
  CreateListAndButtons();
  CreateSaveOption();
  PaintFacesWhite();
  SetTabOrder();
}

void MainWindow::SetUpFrame() {
  // The window's designed name is "Form1"; SetAppTitle replaces the caption later.
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  // Fixed single border: a control menu and a minimise button, no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // 8040 by 6675 twips is 536 by 445 pixels.
  setFixedSize(Twips(0, 0, 8040, 6675).size());
  SetBackground(this, Qt::white);
  setFont(DesignFont(9, true));
  // Tracking lets mouseMoveEvent arrive without a button held, which the pointer handlers rely on.
  setMouseTracking(true);
}

void MainWindow::CreateListAndButtons() {
  picture_holder_ = new PictureBox(this);
  picture_holder_->setObjectName(QStringLiteral("Creator"));
  // Its top, 9720 twips (648 pixels), lies below the window's 445-pixel height, so the box holds
  // each run's picture without being seen.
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

  // Buttons go in two 256-pixel columns with an 8-pixel gap: the left edge is 120 twips, the right
  // edge is 4080, and each is 3840 wide.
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
  // Children of the frames are placed relative to their frame, not to the window.
  save_option_frame_->setGeometry(Twips(120, 3710, 7800, 1815));

  save_beside_source_option_ = new QRadioButton(
      QStringLiteral("Save results in folder of original file"),
      save_option_frame_);
  // Both options and the folder box take their objectNames from window_names.h, the keys that
  // settings use for them.
  save_beside_source_option_->setObjectName(kSaveBesideSourceKey);
  save_beside_source_option_->setGeometry(Twips(240, 1410, 3615, 255));

  save_to_folder_option_ = new QRadioButton(
      QStringLiteral("Save results to this folder:"), save_option_frame_);
  save_to_folder_option_->setObjectName(kSaveToFolderKey);
  save_to_folder_option_->setGeometry(Twips(240, 300, 3615, 255));
  // The two options share a parent, so Qt keeps them exclusive: checking one clears the other. The
  // folder option starts chosen.
  save_to_folder_option_->setChecked(true);

  // The inner frame spans 510 to 1320 twips, between the two options at 300 and 1410.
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
  // One style instance is shared by all six buttons and both frames.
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
  // The options get only a white background; they keep the application style.
  SetBackground(save_to_folder_option_, Qt::white);
  SetBackground(save_beside_source_option_, Qt::white);
}

void MainWindow::SetTabOrder() {
  // Tab order as designed; the progress bar and the picture box take no
  // focus and are passed over.
  progress_bar_->setFocusPolicy(Qt::NoFocus);
  picture_holder_->setFocusPolicy(Qt::NoFocus);
  // The array is in designed focus order; each neighbouring pair is linked, so ten widgets take
  // nine setTabOrder calls.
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

}  // namespace tessaline
