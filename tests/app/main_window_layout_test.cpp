// The designed window: geometry, fonts, colours, tab order, hidden parts.
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <algorithm>

#include "form_fixture.h"

namespace tessaline::testing {
namespace {

using LayoutTest = FormTest;

// Each case checks both the parent and the geometry, so every rectangle is in its container's
// coordinates. For example, folder_box at (16, 20) is inside folder_frame, which sits at (32, 34)
// inside save_option_frame. A width of 520 pixels corresponds to 7800 twips.
TEST_F(LayoutTest, ControlsStandWhereTheTwipsPutThem) {
  MainWindow& f = Load();
  // Twips / 15, relative to the container.
  const struct {
    QWidget* control;
    QWidget* container;
    QRect pixels;
  } cases[] = {
      {f.file_list_view(), &f, {8, 8, 520, 169}},
      {f.add_files_button(), &f, {8, 183, 256, 27}},
      {f.add_folder_button(), &f, {272, 183, 256, 27}},
      {f.clear_list_button(), &f, {8, 217, 256, 27}},
      {f.load_samples_button(), &f, {272, 217, 256, 27}},
      {f.save_option_frame(), &f, {8, 247, 520, 121}},
      {f.save_to_folder_option(), f.save_option_frame(), {16, 20, 241, 17}},
      {f.folder_frame(), f.save_option_frame(), {32, 34, 456, 54}},
      {f.folder_box(), f.folder_frame(), {16, 20, 378, 23}},
      {f.browse_button(), f.folder_frame(), {400, 20, 40, 23}},
      {f.save_beside_source_option(), f.save_option_frame(), {16, 94, 241, 17}},
      {f.start_button(), &f, {8, 376, 520, 27}},
      {f.progress_bar(), &f, {8, 411, 520, 27}},
      {f.picture_holder(), &f, {128, 648, 41, 43}},
  };
  for (const auto& c : cases) {
    // The trace tags any failure with the control's object name, because the loop alone would
    // report only the compared values.
    SCOPED_TRACE(c.control->objectName().toStdString());
    EXPECT_EQ(c.control->parentWidget(), c.container);
    EXPECT_EQ(c.control->geometry(), c.pixels);
  }
}

TEST_F(LayoutTest, WindowIsFixedWhiteAndOnlyMinimises) {
  MainWindow& f = Load();
  // Equal minimum and maximum sizes pin the window at 536x445. The flags must include the minimise
  // and close buttons but not the maximise button.
  EXPECT_EQ(f.size(), QSize(536, 445));
  EXPECT_EQ(f.minimumSize(), f.maximumSize());
  const Qt::WindowFlags flags = f.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // Without the skin file the designer colours stay.
  EXPECT_FALSE(f.skinned());
  EXPECT_TRUE(f.styleSheet().isEmpty());
  // The casts give the initializer list a single element type, so the window, the frame and the
  // option can be checked in one loop.
  for (QWidget* w :
       {static_cast<QWidget*>(&f), static_cast<QWidget*>(f.save_option_frame()),
        static_cast<QWidget*>(f.save_to_folder_option())}) {
    EXPECT_EQ(w->palette().color(QPalette::Window), QColor(Qt::white))
        << w->objectName().toStdString();
  }
}

// White where the layout makes a control white, as painted: Fusion shades
// button faces and tints the insides of group boxes, and the skin paints them
// its own way. The borders around the faces stay.
TEST_F(LayoutTest, ButtonsFramesAndOptionsArePaintedWhite) {
  const struct {
    bool skin;
    bool
        folder_frame_enabled;  // off once save_beside_source_option() is picked
  } cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.skin ? "skin" : "no skin") +
                 (c.folder_frame_enabled ? "" : ", Frame3 disabled"));
    // A fresh home stops a disabled case's stored choice from carrying into the case that follows
    // it.
    TempHome fresh;  // picking save_beside_source_option() is stored
    // The skin file is shipped only when it is absent under program_, so the second skinned case
    // reuses it.
    if (c.skin && !QFile::exists(program_ + "/x/o.cjs")) Ship("x/o.cjs");
    MainWindow& f = Load();
    ASSERT_EQ(f.skinned(), c.skin);
    if (!c.folder_frame_enabled) {
      f.save_beside_source_option()->click();
      // Pending events are processed after the click so that the enabled-state assertion below
      // sees its outcome.
      QApplication::processEvents();
    }
    ASSERT_EQ(f.folder_frame()->isEnabled(), c.folder_frame_enabled);
    // The whole window is grabbed once. The at lambda maps a widget-local point into window
    // coordinates, so every sample comes from the same image.
    const QImage shot = f.grab().toImage();
    const auto at = [&](QWidget* w, QPoint p) {
      return shot.pixelColor(w->mapTo(&f, p));
    };

    // Clear of captions, indicators and the controls inside the frames.
    const struct {
      QWidget* control;
      QPoint face;
    } faces[] = {
        {f.add_files_button(), {5, 13}},
        {f.add_folder_button(), {5, 13}},
        {f.clear_list_button(), {5, 13}},
        {f.load_samples_button(), {5, 13}},
        {f.start_button(), {5, 13}},
        {f.browse_button(), {5, 11}},
        {f.save_option_frame(), {512, 60}},
        {f.folder_frame(), {8, 27}},
        {f.save_to_folder_option(), {238, 8}},
        {f.save_beside_source_option(), {238, 8}},
    };
    for (const auto& face : faces) {
      // Colours are compared by name, so a failure prints a readable hex string instead of a
      // QColor.
      EXPECT_EQ(at(face.control, face.face).name().toStdString(), "#ffffff")
          << face.control->objectName().toStdString();
    }
    // And the borders stay, on all four sides of each face: the darkest
    // pixel between the face and the edge (at the top, where a frame may
    // keep its title's height clear) or among the two at the edge.
    const auto darkest = [&](QWidget* w, QPoint from, QPoint to) {
      // Lightness starts at 255, so a strip that is entirely white yields 255 and fails the
      // EXPECT_LT that uses it.
      int lightness = 255;
      for (int x = from.x(); x <= to.x(); ++x)
        for (int y = from.y(); y <= to.y(); ++y)
          lightness = std::min(lightness, at(w, {x, y}).lightness());
      return lightness;
    };
    for (const auto& face : faces) {
      QWidget* const w = face.control;
      // Radio buttons are only checked for a white face. No border is expected around them.
      if (qobject_cast<QRadioButton*>(w)) continue;
      const int x = face.face.x(), y = face.face.y();
      // right and bottom are the last pixel indices. A 256x27 button gives right 255 and bottom
      // 26, so its right strip reads columns 254 and 255 on row 13.
      const int right = w->width() - 1, bottom = w->height() - 1;
      SCOPED_TRACE(w->objectName().toStdString());
      EXPECT_LT(darkest(w, {0, y}, {1, y}), 255) << "left";
      EXPECT_LT(darkest(w, {right - 1, y}, {right, y}), 255) << "right";
      // The top strip runs from row 0 down to the face row, so a group box whose line is drawn
      // below its title still yields a dark pixel.
      EXPECT_LT(darkest(w, {x, 0}, {x, y}), 255) << "top";
      EXPECT_LT(darkest(w, {x, bottom - 1}, {x, bottom}), 255) << "bottom";
    }
  }
}

TEST_F(LayoutTest, CaptionsFontsAndHint) {
  MainWindow& f = Load();
  EXPECT_EQ(f.windowTitle(), "Tessaline");
  EXPECT_EQ(f.add_files_button()->text(), "Add BMP File(s)");
  EXPECT_EQ(f.add_folder_button()->text(), "Add All BMP File(s) In Folder");
  EXPECT_EQ(f.clear_list_button()->text(), "Clear List");
  EXPECT_EQ(f.load_samples_button()->text(), "Load Sample/Example Files");
  EXPECT_EQ(f.start_button()->text(), "Start Converting");
  EXPECT_EQ(f.browse_button()->text(), "...");
  EXPECT_EQ(f.save_option_frame()->title(), "Save Option");
  EXPECT_TRUE(f.folder_frame()->title().isEmpty());
  EXPECT_EQ(f.save_to_folder_option()->text(), "Save results to this folder:");
  EXPECT_EQ(f.save_beside_source_option()->text(),
            "Save results in folder of original file");
  // The progress bar exposes its caption and value through Text() and Value(), and starts at 0.
  EXPECT_EQ(f.progress_bar()->Text(), "Progress Bar");
  EXPECT_EQ(f.progress_bar()->Value(), 0.0);
  // The adjacent literals concatenate into a single tooltip string.
  EXPECT_EQ(f.file_list_view()->toolTip(),
            "Drag and drop files here. Double-click item to remove it. Move | "
            "line to right "
            "and out of window to reveal full names.");
  EXPECT_EQ(
      f.FileList().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
      "BMP File(s)");
  // 7000 twips divided by 15 is 466.67, which appears here as 467.
  EXPECT_EQ(f.file_list_view()->columnWidth(0), 467);  // 7000 twips

  // The window and a sample of its children must all carry Arial at 9 points, bold.
  for (QWidget* w : {static_cast<QWidget*>(&f),
                     static_cast<QWidget*>(f.save_beside_source_option()),
                     static_cast<QWidget*>(f.folder_box()),
                     static_cast<QWidget*>(f.file_list_view())}) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_EQ(w->font().family(), "Arial");
    EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 9.0);
    EXPECT_EQ(w->font().weight(), QFont::Bold);
  }
  // Only the start button is larger, at 11.25 points, and it stays bold.
  EXPECT_DOUBLE_EQ(f.start_button()->font().pointSizeF(), 11.25);
  EXPECT_EQ(f.start_button()->font().weight(), QFont::Bold);
}

TEST_F(LayoutTest, ArialResolvesToAMetricCompatibleFace) {
  MainWindow& f = Load();
  // fontconfig maps Arial to Liberation Sans, which has Arial's metrics.
  const QString family = QFontInfo(f.start_button()->font()).family();
  // Either family passes, depending on whether Arial itself is installed.
  EXPECT_TRUE(family == "Arial" || family == "Liberation Sans")
      << family.toStdString();
}

TEST_F(LayoutTest, TabOrderFollowsTheDesign) {
  MainWindow& f = Load();
  const QList<QWidget*> expected = {f.file_list_view(),
                                    f.add_files_button(),
                                    f.add_folder_button(),
                                    f.start_button(),
                                    f.clear_list_button(),
                                    f.load_samples_button(),
                                    f.folder_box(),
                                    f.browse_button(),
                                    f.save_to_folder_option(),
                                    f.save_beside_source_option()};
  // seen records the expected widgets in first-met order and ignores any other widget in the
  // chain.
  QList<QWidget*> seen;
  QWidget* w = f.file_list_view();
  do {
    if (expected.contains(w) && !seen.contains(w)) seen.push_back(w);
    w = w->nextInFocusChain();
  } while (w != f.file_list_view() && seen.size() < expected.size());
  EXPECT_EQ(seen, expected);
  // With no focus policy the progress bar never takes focus, which keeps it out of the tab order.
  EXPECT_EQ(f.progress_bar()->focusPolicy(), Qt::NoFocus);
}

TEST_F(LayoutTest, PictureBoxIsNeverVisible) {
  MainWindow& f = Load();
  EXPECT_FALSE(f.picture_holder()->isVisible());
  // Both show() and setVisible(true) are tried, and neither makes the holder visible.
  f.picture_holder()->show();
  f.picture_holder()->setVisible(true);
  EXPECT_FALSE(f.picture_holder()->isVisible());
  // And it lies below the client area anyway.
  EXPECT_GE(f.picture_holder()->y(), f.height());
}

TEST_F(LayoutTest, ProgressBarKeepsFractionsAndClamps) {
  MainWindow& f = Load();
  const struct {
    double in, out;
  } cases[] = {
      {12.5, 12.5}, {100.0 / 3, 100.0 / 3}, {-4, 0}, {250, 100}, {100, 100}};
  for (const auto& c : cases) {
    f.progress_bar()->SetValue(c.in);
    EXPECT_DOUBLE_EQ(f.progress_bar()->Value(), c.out) << c.in;
  }
  // The text given to SetText is read back through text().
  f.progress_bar()->SetText("Processing: a.bmp");
  EXPECT_EQ(f.progress_bar()->text(), "Processing: a.bmp");
}

}  // namespace
}  // namespace tessaline::testing
