// Tessaline: the window program.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "app/main_window.h"
#include "app/window_names.h"
#include "platform/qt_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(tessaline::kProductName);

  tessaline::QtDialogs dialogs;
  tessaline::MainWindow form(dialogs);
  // OnLoad runs before the window is placed and shown.
  form.OnLoad();

  // Centred on the screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // This puts the centre of the window's rect at the centre of the screen's free area.
    form.move(area.center() - form.rect().center());
  }
  form.show();
  return app.exec();
}
