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

// Each control's parent is checked before its geometry, so a control placed in the wrong container
// fails on the parent and is not mistaken for a wrong offset; coordinates are relative to that
// parent.
TEST_F(LayoutTest, ControlsStandWhereTheTwipsPutThem) {
  Form1& f = Load();
  // Twips / 15, relative to the container.
  const struct {
    QWidget* control;
    QWidget* container;
    QRect pixels;
  } cases[] = {
      {f.ListView1, &f, {8, 8, 520, 169}},
      {f.PushButton1, &f, {8, 183, 256, 27}},
      {f.PushButton4, &f, {272, 183, 256, 27}},
      {f.PushButton6, &f, {8, 217, 256, 27}},
      {f.PushButton7, &f, {272, 217, 256, 27}},
      {f.Frame2, &f, {8, 247, 520, 121}},
      {f.Option1, f.Frame2, {16, 20, 241, 17}},
      {f.Frame3, f.Frame2, {32, 34, 456, 54}},
      {f.Text1, f.Frame3, {16, 20, 378, 23}},
      {f.PushButton9, f.Frame3, {400, 20, 40, 23}},
      {f.Option2, f.Frame2, {16, 94, 241, 17}},
      {f.PushButton2, &f, {8, 376, 520, 27}},
      {f.ProgressBar1, &f, {8, 411, 520, 27}},
      {f.Creator, &f, {128, 648, 41, 43}},
  };
  for (const auto& c : cases) {
    // Names the control in every failure message, since all fourteen cases share the two
    // expectations below.
    SCOPED_TRACE(c.control->objectName().toStdString());
    EXPECT_EQ(c.control->parentWidget(), c.container);
    EXPECT_EQ(c.control->geometry(), c.pixels);
  }
}

TEST_F(LayoutTest, WindowIsFixedWhiteAndOnlyMinimises) {
  Form1& f = Load();
  EXPECT_EQ(f.size(), QSize(536, 445));
  // Equal minimum and maximum sizes mean the user cannot resize the 536 by 445 window.
  EXPECT_EQ(f.minimumSize(), f.maximumSize());
  const Qt::WindowFlags flags = f.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // Without the skin file the designer colours stay.
  EXPECT_FALSE(f.skinned());
  EXPECT_TRUE(f.styleSheet().isEmpty());
  // Only the window, Frame2 and Option1 are checked here; the painted result for the other
  // controls is checked in the next test.
  for (QWidget* w : {static_cast<QWidget*>(&f), static_cast<QWidget*>(f.Frame2),
                     static_cast<QWidget*>(f.Option1)}) {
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
    bool frame3_enabled;  // off once Option2 is picked
  } cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.skin ? "skin" : "no skin") +
                 (c.frame3_enabled ? "" : ", Frame3 disabled"));
    // A fresh settings store per case, so an Option2 choice stored by an earlier case does not
    // leave Frame3 disabled when the next case loads.
    TempHome fresh;  // picking Option2 is stored
    // The program folder outlives each case's TempHome, so the skin is copied only once; copying
    // again would fail in Ship because the target already exists.
    if (c.skin && !QFile::exists(program_ + "/x/o.cjs")) Ship("x/o.cjs");
    Form1& f = Load();
    ASSERT_EQ(f.skinned(), c.skin);
    if (!c.frame3_enabled) {
      f.Option2->click();
      // Lets the click's effects, such as disabling Frame3, take hold before the state is asserted
      // and the window is grabbed.
      QApplication::processEvents();
    }
    ASSERT_EQ(f.Frame3->isEnabled(), c.frame3_enabled);
    const QImage shot = f.grab().toImage();
    const auto at = [&](QWidget* w, QPoint p) {
      // Maps a point local to a control into window coordinates, so every control is read from the
      // one grabbed image.
      return shot.pixelColor(w->mapTo(&f, p));
    };

    // Clear of captions, indicators and the controls inside the frames.
    const struct {
      QWidget* control;
      QPoint face;
    } faces[] = {
        {f.PushButton1, {5, 13}}, {f.PushButton4, {5, 13}},
        {f.PushButton6, {5, 13}}, {f.PushButton7, {5, 13}},
        {f.PushButton2, {5, 13}}, {f.PushButton9, {5, 11}},
        {f.Frame2, {512, 60}},    {f.Frame3, {8, 27}},
        {f.Option1, {238, 8}},    {f.Option2, {238, 8}},
    };
    for (const auto& face : faces) {
      // Compares the "#rrggbb" name rather than the QColor, which ignores alpha and prints a
      // readable colour on failure.
      EXPECT_EQ(at(face.control, face.face).name().toStdString(), "#ffffff")
          << face.control->objectName().toStdString();
    }
    // And the borders stay, on all four sides of each face: the darkest
    // pixel between the face and the edge (at the top, where a frame may
    // keep its title's height clear) or among the two at the edge.
    const auto darkest = [&](QWidget* w, QPoint from, QPoint to) {
      // Starts at the largest lightness, so a span that is all white returns 255 and fails the
      // EXPECT_LT checks below.
      int lightness = 255;
      for (int x = from.x(); x <= to.x(); ++x)
        for (int y = from.y(); y <= to.y(); ++y)
          lightness = std::min(lightness, at(w, {x, y}).lightness());
      return lightness;
    };
    for (const auto& face : faces) {
      QWidget* const w = face.control;
      // Radio buttons are skipped: only their faces are expected white, and no border is checked
      // around them.
      if (qobject_cast<QRadioButton*>(w)) continue;
      const int x = face.face.x(), y = face.face.y();
      // These are the last pixel indices. For example, PushButton1 is 256 wide, so right is 255
      // and the right check reads columns 254 and 255 at the face's row.
      const int right = w->width() - 1, bottom = w->height() - 1;
      SCOPED_TRACE(w->objectName().toStdString());
      EXPECT_LT(darkest(w, {0, y}, {1, y}), 255) << "left";
      EXPECT_LT(darkest(w, {right - 1, y}, {right, y}), 255) << "right";
      // The top check scans the whole column from the edge down to the face point, because a group
      // box draws its top border below its title. For Frame2 this covers rows 0 to 60.
      EXPECT_LT(darkest(w, {x, 0}, {x, y}), 255) << "top";
      EXPECT_LT(darkest(w, {x, bottom - 1}, {x, bottom}), 255) << "bottom";
    }
  }
}

TEST_F(LayoutTest, CaptionsFontsAndHint) {
  Form1& f = Load();
  EXPECT_EQ(f.windowTitle(), "Tessaline");
  EXPECT_EQ(f.PushButton1->text(), "Add BMP File(s)");
  EXPECT_EQ(f.PushButton4->text(), "Add All BMP File(s) In Folder");
  EXPECT_EQ(f.PushButton6->text(), "Clear List");
  EXPECT_EQ(f.PushButton7->text(), "Load Sample/Example Files");
  EXPECT_EQ(f.PushButton2->text(), "Start Converting");
  EXPECT_EQ(f.PushButton9->text(), "...");
  EXPECT_EQ(f.Frame2->title(), "Save Option");
  EXPECT_TRUE(f.Frame3->title().isEmpty());
  EXPECT_EQ(f.Option1->text(), "Save results to this folder:");
  EXPECT_EQ(f.Option2->text(), "Save results in folder of original file");
  EXPECT_EQ(f.ProgressBar1->Text(), "Progress Bar");
  EXPECT_EQ(f.ProgressBar1->Value(), 0.0);
  EXPECT_EQ(f.ListView1->toolTip(),
            "Drag and drop files here. Double-click item to remove it. Move | "
            "line to right "
            "and out of window to reveal full names.");
  EXPECT_EQ(
      f.FileList().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
      "BMP File(s)");
  // 7000 twips / 15 is 466.67, so the expected 467 means the width is rounded to the nearest pixel
  // rather than cut down.
  EXPECT_EQ(f.ListView1->columnWidth(0), 467);  // 7000 twips

  for (QWidget* w :
       {static_cast<QWidget*>(&f), static_cast<QWidget*>(f.Option2),
        static_cast<QWidget*>(f.Text1), static_cast<QWidget*>(f.ListView1)}) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_EQ(w->font().family(), "Arial");
    EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 9.0);
    EXPECT_EQ(w->font().weight(), QFont::Bold);
  }
  // PushButton2 alone has a larger size, but it keeps the bold weight shared by the others.
  EXPECT_DOUBLE_EQ(f.PushButton2->font().pointSizeF(), 11.25);
  EXPECT_EQ(f.PushButton2->font().weight(), QFont::Bold);
}

TEST_F(LayoutTest, ArialResolvesToAMetricCompatibleFace) {
  Form1& f = Load();
  // fontconfig maps Arial to Liberation Sans, which has Arial's metrics.
  const QString family = QFontInfo(f.PushButton2->font()).family();
  EXPECT_TRUE(family == "Arial" || family == "Liberation Sans")
      << family.toStdString();
}

TEST_F(LayoutTest, TabOrderFollowsTheDesign) {
  Form1& f = Load();
  const QList<QWidget*> expected = {
      f.ListView1,   f.PushButton1, f.PushButton4, f.PushButton2, f.PushButton6,
      f.PushButton7, f.Text1,       f.PushButton9, f.Option1,     f.Option2};
  QList<QWidget*> seen;
  // Walks the focus chain from ListView1 and keeps only the first sighting of each expected
  // widget. Frames and other widgets in between are passed over.
  QWidget* w = f.ListView1;
  do {
    if (expected.contains(w) && !seen.contains(w)) seen.push_back(w);
    w = w->nextInFocusChain();
  } while (w != f.ListView1 && seen.size() < expected.size());
  EXPECT_EQ(seen, expected);
  // With no focus, the progress bar never takes part in tabbing.
  EXPECT_EQ(f.ProgressBar1->focusPolicy(), Qt::NoFocus);
}

TEST_F(LayoutTest, PictureBoxIsNeverVisible) {
  Form1& f = Load();
  EXPECT_FALSE(f.Creator->isVisible());
  f.Creator->show();
  // Both ways of showing the widget are tried, and neither may make it visible.
  f.Creator->setVisible(true);
  EXPECT_FALSE(f.Creator->isVisible());
  // And it lies below the client area anyway.
  EXPECT_GE(f.Creator->y(), f.height());
}

TEST_F(LayoutTest, ProgressBarKeepsFractionsAndClamps) {
  Form1& f = Load();
  const struct {
    double in, out;
  } cases[] = {
      {12.5, 12.5}, {100.0 / 3, 100.0 / 3}, {-4, 0}, {250, 100}, {100, 100}};
  for (const auto& c : cases) {
    f.ProgressBar1->SetValue(c.in);
    EXPECT_DOUBLE_EQ(f.ProgressBar1->Value(), c.out) << c.in;
  }
  f.ProgressBar1->SetText("Processing: a.bmp");
  // The caption given to SetText is the same one that text() returns.
  EXPECT_EQ(f.ProgressBar1->text(), "Processing: a.bmp");
}

}  // namespace
}  // namespace tessaline::testing
