/*
 * Maps a fractional percentage onto the bar's integer range of 0 to 10000, so 37.25 sets 3725. It
 * keeps the caption that text() returns for drawing.
 */
#include "app/progress_bar.h"

#include <cmath>

namespace tessaline {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 10000);
  setTextVisible(true);
  setAlignment(Qt::AlignCenter);
  QProgressBar::setValue(0);
}

void ProgressBar::SetValue(double percent) {
  if (!(percent >= 0)) percent = 0;  // also NaN
  if (percent > 100) percent = 100;
  value_ = percent;
  QProgressBar::setValue(static_cast<int>(std::lround(percent * 100)));
}

void ProgressBar::SetText(const QString& caption) {
  caption_ = caption;
  update();
}

}  // namespace tessaline
