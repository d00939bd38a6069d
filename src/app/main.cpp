// Tessaline: the window program.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "app/form1.h"
#include "platform/qt_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessaline"));

  tessaline::QtDialogs dialogs;
  tessaline::Form1 form(dialogs);
  form.Form_Load();

  // Centred on the screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    form.move(area.center() - form.rect().center());
  }
  form.show();
  return app.exec();
}
