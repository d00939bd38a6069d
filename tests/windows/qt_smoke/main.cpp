// The smallest Widgets window. With --selftest it lists what the static Qt
// carries and round-trips the painted window through PNG; otherwise it shows
// the window, prints "painted X Y" (the button's centre on the screen) once
// it is on screen, and quits when the button is clicked.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QLabel>
#include <QPluginLoader>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

// Says where the button is once the window's first paint has been drawn and
// flushed to the screen, so that a script knows when to look and click.
class Window : public QWidget {
 public:
  QPushButton *button = nullptr;

 protected:
  void paintEvent(QPaintEvent *event) override {
    QWidget::paintEvent(event);
    if (announced) return;
    announced = true;
    // Queued: runs after this paint's flush.
    QTimer::singleShot(0, this, [this] {
      const QPoint centre = button->mapToGlobal(button->rect().center());
      std::printf("painted %d %d\n", centre.x(), centre.y());
      std::fflush(stdout);
    });
  }

 private:
  bool announced = false;
};

static int selftest(QWidget &window) {
  QStringList platforms, formats;
  for (const QStaticPlugin &plugin : QPluginLoader::staticPlugins()) {
    const QJsonObject meta = plugin.metaData();
    if (meta.value("IID").toString().contains(
            "QPA.QPlatformIntegrationFactoryInterface"))
      for (const QJsonValue &key :
           meta.value("MetaData").toObject().value("Keys").toArray())
        platforms << key.toString();
  }
  for (const QByteArray &format : QImageWriter::supportedImageFormats())
    formats << QString::fromLatin1(format);
  std::printf(
      "platform: %s\nplatform plugins: %s\nstyle: %s\nimage write formats: "
      "%s\n",
      qPrintable(QApplication::platformName()), qPrintable(platforms.join(' ')),
      qPrintable(window.style()->name()), qPrintable(formats.join(' ')));

  const QImage painted =
      window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  QBuffer png;
  png.open(QIODevice::WriteOnly);
  if (painted.isNull() || !painted.save(&png, "PNG")) {
    std::printf("FAIL: the window could not be written as PNG\n");
    return 1;
  }
  const QImage back = QImage::fromData(png.data(), "PNG")
                          .convertToFormat(QImage::Format_ARGB32);
  if (back != painted) {
    std::printf("FAIL: the PNG read back differs from the window\n");
    return 1;
  }
  std::printf("png round trip: %dx%d, %lld bytes\n", back.width(),
              back.height(), static_cast<long long>(png.size()));
  return platforms.contains("windows") && platforms.contains("offscreen") ? 0
                                                                          : 1;
}

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  Window window;
  window.setWindowTitle("Qt smoke");
  auto *layout = new QVBoxLayout(&window);
  layout->addWidget(
      new QLabel("Qt for Windows, from Debian's qt6-base source"));
  auto *button = window.button = new QPushButton("Close");
  layout->addWidget(button);
  QObject::connect(button, &QPushButton::clicked, &window, &QWidget::close);

  if (app.arguments().contains("--selftest")) return selftest(window);

  window.move(40, 40);
  window.show();
  return app.exec();
}
