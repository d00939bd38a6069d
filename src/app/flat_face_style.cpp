/*
 * A proxy style that repaints two primitives flat. drawPrimitive lets the base style draw a raised
 * button panel, then covers its inside, two pixels in, with the button brush. Group-box frames go
 * to DrawFrame. DrawFrame has the base style draw into an offscreen layer, finds the drawn area,
 * and fills it, less its border, with the window brush.
 */
#include "app/flat_face_style.h"

#include <QImage>
#include <QPainter>
#include <QStyleOption>
#include <algorithm>
#include <cmath>

namespace tessaline {

namespace {

// The smallest rectangle around every pixel of `image` that is not fully
// transparent; empty when there is none.
QRect DrawnBounds(const QImage& image) {
  // The bounds start inverted so any drawn pixel narrows them; bottom stays -1 when there is none.
  int left = image.width(), right = -1, top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(line[x]) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      // Rows run top to bottom, so the latest row holding a drawn pixel is the lowest one.
      bottom = y;
    }
  }
  return bottom < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

void FlatFaceStyle::drawPrimitive(PrimitiveElement element,
                                  const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
  if (element == PE_FrameGroupBox) {
    DrawFrame(option, painter, widget);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  if (element == PE_PanelButtonCommand &&
      !(option->state & (State_Sunken | State_On))) {
    painter->fillRect(option->rect.adjusted(2, 2, -2, -2),
                      option->palette.button());
  }
}

void FlatFaceStyle::DrawFrame(const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  const qreal ratio = painter->device()->devicePixelRatioF();
  // The layer is sized in device pixels, so the base style's drawing stays sharp: a 100x50 rect at
  // ratio 2 gives a 200x100 layer.
  QImage layer((QSizeF(option->rect.size()) * ratio).toSize(),
               QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  layer.setDevicePixelRatio(ratio);
  {
    QPainter frame(&layer);
    // option->rect is in widget coordinates, so this moves its top-left to the layer's origin.
    frame.translate(-option->rect.topLeft());
    QProxyStyle::drawPrimitive(PE_FrameGroupBox, option, &frame, widget);
  }
  layer.setDevicePixelRatio(1);  // the fill below is in the layer's pixels
  // This is two logical pixels expressed in device pixels: a ratio of 1.5 gives 3.
  const int border = static_cast<int>(std::lround(2 * ratio));
  const QRect inside =
      DrawnBounds(layer).adjusted(border, border, -border, -border);
  if (inside.isValid()) {
    QPainter fill(&layer);
    // Source mode replaces the pixels, alpha included, instead of blending over the base style's
    // tint.
    fill.setCompositionMode(QPainter::CompositionMode_Source);
    fill.fillRect(inside, option->palette.window());
  }
  // With the ratio restored, drawImage places the layer at the rect's logical size.
  layer.setDevicePixelRatio(ratio);
  painter->drawImage(option->rect.topLeft(), layer);
}

}  // namespace tessaline
