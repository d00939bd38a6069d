// The style of the window's white buttons and frames.
#ifndef TESSALINE_APP_FLAT_FACE_STYLE_H_
#define TESSALINE_APP_FLAT_FACE_STYLE_H_

#include <QProxyStyle>

namespace tessaline {

// Paints button faces and the insides of frames flat in the control's own
// colour, within the base style's two-pixel border. Fusion shades both, a
// gradient on buttons and a tint inside group boxes, so the layout's white
// came out grey. A pressed button keeps the base style's shading: that is how
// the press shows.
class FlatFaceStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                     QPainter* painter, const QWidget* widget) const override;

 private:
  // Only the base style knows where in the box its frame lies (Fusion keeps
  // the title's height clear above it), so it draws the frame into a layer
  // first, and what lies inside its border is then replaced.
  void DrawFrame(const QStyleOption* option, QPainter* painter,
                 const QWidget* widget) const;
};

}  // namespace tessaline

#endif  // TESSALINE_APP_FLAT_FACE_STYLE_H_
