// The window's progress bar.
#ifndef TESSALINE_APP_PROGRESS_BAR_H_
#define TESSALINE_APP_PROGRESS_BAR_H_

#include <QProgressBar>
#include <QString>
#include <QWidget>

namespace tessaline {

// A percentage (fractions allowed) and a caption drawn in the bar.
class ProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit ProgressBar(QWidget* parent = nullptr);
  double Value() const { return value_; }
  // Clamped to 0..100.
  void SetValue(double percent);
  QString Text() const { return caption_; }
  void SetText(const QString& caption);
  QString text() const override { return caption_; }

 private:
  double value_ = 0;
  QString caption_;
};

}  // namespace tessaline

#endif  // TESSALINE_APP_PROGRESS_BAR_H_
