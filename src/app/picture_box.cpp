/*
 * Keeps the picture holder hidden by turning every show request into a hide.
 */
#include "app/picture_box.h"

namespace tessaline {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
  QWidget::setVisible(false);
}

void PictureBox::setVisible(bool) { QWidget::setVisible(false); }

}  // namespace tessaline
