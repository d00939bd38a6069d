// The window's holder of the loaded source picture.
#ifndef TESSALINE_APP_PICTURE_BOX_H_
#define TESSALINE_APP_PICTURE_BOX_H_

#include <QWidget>
#include <memory>

namespace tessaline {

namespace imaging {
class Picture;
}

// Holds the loaded source picture. It is never shown.
class PictureBox : public QWidget {
  Q_OBJECT

 public:
  explicit PictureBox(QWidget* parent = nullptr);
  void setVisible(bool visible) override;

  std::shared_ptr<const imaging::Picture> picture;
};

}  // namespace tessaline

#endif  // TESSALINE_APP_PICTURE_BOX_H_
