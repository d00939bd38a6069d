// A main window on a fresh settings store, scripted dialogs, a controllable
// imaging engine, a program folder of the test's own and file writes that
// fail when the test says so.
#ifndef TESSALINE_TESTS_APP_FORM_FIXTURE_H_
#define TESSALINE_TESTS_APP_FORM_FIXTURE_H_

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <memory>
#include <optional>

#include "app/main_window.h"
#include "platform/error.h"
#include "platform/yield.h"
#include "support/faulty_writes.h"
#include "support/own_process.h"
#include "support/qstring_printer.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "util/error_report.h"
#include "util/settings.h"

namespace tessaline::testing {

// The encoder's start and stop as a test scripts them.
struct FakeImaging {
  bool Start() {
    ++starts;
    if (start_error) throw *start_error;
    return start_result;
  }
  void Stop() {
    ++stops;
    if (stop_error) throw *stop_error;
  }
  bool start_result = true;
  std::optional<Error> start_error;
  std::optional<Error> stop_error;
  int starts = 0;
  int stops = 0;
};

// The folder where the build put the shipped data.
inline QString BuiltDataFolder() {
  return QStringLiteral(TESSALINE_APP_BUILD_DIR);
}

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = home_.file(QStringLiteral("program"));
    QDir().mkpath(program_);
  }
  void TearDown() override {
    writes_.Release();
    form_.reset();
    // A test that closes the window or abandons a run does so in a process
    // of its own (InOwnProcess): in this one every test after it would find
    // the program ending.
    EXPECT_FALSE(AbandonRequested());
  }

  // What the window is given of the machine: the program folder as the
  // platform names it (with its own separator), the test's file writes.
  WindowEnvironment Environment() {
    WindowEnvironment environment;
    environment.program_folder = QDir::toNativeSeparators(program_);
    environment.write = writes_.Write();
    environment.start_encoder = [this] { return imaging_.Start(); };
    environment.stop_encoder = [this] { imaging_.Stop(); };
    return environment;
  }

  // Creates the window and runs its load handler; `shown` also shows it.
  MainWindow& Load(bool shown = true) {
    form_ = std::make_unique<MainWindow>(dialogs_, Environment());
    form_->OnLoad();
    if (shown) {
      form_->show();
      QApplication::processEvents();
    }
    return *form_;
  }
  MainWindow& form() { return *form_; }

  // Copies a file the build made into the test's program folder.
  void Ship(const QString& name) {
    QDir().mkpath(QFileInfo(program_ + "/" + name).absolutePath());
    ASSERT_TRUE(
        QFile::copy(BuiltDataFolder() + "/" + name, program_ + "/" + name))
        << name.toStdString();
  }

  static QString Report(const char* routine, int error_number, int line) {
    return ErrorReportMessage(
        QString::fromLatin1(routine),
        QString::fromUtf8(Error(error_number).description()), line);
  }

  static std::optional<QString> Stored(const QString& key) {
    const QString absent = QStringLiteral("\x01absent");
    const QString value = ReadSetting(key, absent);
    if (value == absent) return std::nullopt;
    return value;
  }

  TempHome home_;
  QString program_;
  ScriptedDialogs dialogs_;
  FakeImaging imaging_;
  FaultyWrites writes_;
  std::unique_ptr<MainWindow> form_;
};

// A mouse event sent the way the platform delivers it (with propagation).
inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos,
                      Qt::MouseButton button = Qt::NoButton,
                      Qt::MouseButtons buttons = Qt::NoButton) {
  QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)),
                    button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_APP_FORM_FIXTURE_H_
