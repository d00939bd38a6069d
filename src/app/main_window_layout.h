// The measures and colours of the window's layout, shared by the parts that
// set them after the controls are built: the load sizes the list's column,
// the skin recolours the frames.
#ifndef TESSALINE_APP_MAIN_WINDOW_LAYOUT_H_
#define TESSALINE_APP_MAIN_WINDOW_LAYOUT_H_

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

namespace tessaline {

// The layout is designed in twips; 15 twips make a pixel at 96 dots per
// inch. Edges are rounded, so neighbours that touch in twips touch here.
QRect Twips(int left, int top, int width, int height);

QFont DesignFont(double points, bool bold,
                 const QString& family = QStringLiteral("Arial"));

// The colour a control fills itself with. Buttons, the option buttons among
// them, fill with their Button colour rather than the Window one.
void SetBackground(QWidget* widget, const QColor& colour);

}  // namespace tessaline

#endif  // TESSALINE_APP_MAIN_WINDOW_LAYOUT_H_
