// The designed window: geometry, fonts, colours, tab order, hidden parts.
#include <QFontInfo>
#include <QHeaderView>

#include "form_fixture.h"

namespace tessaline::testing {
namespace {

using LayoutTest = FormTest;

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
    SCOPED_TRACE(c.control->objectName().toStdString());
    EXPECT_EQ(c.control->parentWidget(), c.container);
    EXPECT_EQ(c.control->geometry(), c.pixels);
  }
}

TEST_F(LayoutTest, WindowIsFixedWhiteAndOnlyMinimises) {
  Form1& f = Load();
  EXPECT_EQ(f.size(), QSize(536, 445));
  EXPECT_EQ(f.minimumSize(), f.maximumSize());
  const Qt::WindowFlags flags = f.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // Without the skin file the designer colours stay.
  EXPECT_FALSE(f.skinned());
  EXPECT_TRUE(f.styleSheet().isEmpty());
  for (QWidget* w : {static_cast<QWidget*>(&f), static_cast<QWidget*>(f.Frame2),
                     static_cast<QWidget*>(f.Option1)}) {
    EXPECT_EQ(w->palette().color(QPalette::Window), QColor(Qt::white))
        << w->objectName().toStdString();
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
  EXPECT_EQ(f.ListView1->columnWidth(0), 467);  // 7000 twips

  for (QWidget* w :
       {static_cast<QWidget*>(&f), static_cast<QWidget*>(f.Option2),
        static_cast<QWidget*>(f.Text1), static_cast<QWidget*>(f.ListView1)}) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_EQ(w->font().family(), "Arial");
    EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 9.0);
    EXPECT_EQ(w->font().weight(), QFont::Bold);
  }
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
  QWidget* w = f.ListView1;
  do {
    if (expected.contains(w) && !seen.contains(w)) seen.push_back(w);
    w = w->nextInFocusChain();
  } while (w != f.ListView1 && seen.size() < expected.size());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(f.ProgressBar1->focusPolicy(), Qt::NoFocus);
}

TEST_F(LayoutTest, PictureBoxIsNeverVisible) {
  Form1& f = Load();
  EXPECT_FALSE(f.Creator->isVisible());
  f.Creator->show();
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
  EXPECT_EQ(f.ProgressBar1->text(), "Processing: a.bmp");
}

}  // namespace
}  // namespace tessaline::testing
