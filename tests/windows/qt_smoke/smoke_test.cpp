// A QtTest suite under Wine: the button closes the window when clicked.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

class SmokeTest : public QObject {
  Q_OBJECT
 private slots:
  void clickingTheButtonClosesTheWindow() {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *button = new QPushButton("Close");
    layout->addWidget(new QLabel("label"));
    layout->addWidget(button);
    connect(button, &QPushButton::clicked, &window, &QWidget::close);
    window.show();
    // Waits for the window to be exposed, so the synthetic click lands on a shown button.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The spy starts after show(), so its count holds only the click sent just below.
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QVERIFY(!window.isVisible());
  }
};

QTEST_MAIN(SmokeTest)
#include "smoke_test.moc"
