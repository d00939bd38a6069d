// The sample files: their record at the first start and the
// "Load Sample/Example Files" button. Also the self-check with which an
// installed copy shows that it finds its data.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "app/main_window.h"
#include "platform/files.h"
#include "samples/samples.h"
#include "util/error_report.h"
#include "util/error_trap.h"
#include "util/report_steps.h"

namespace tessaline {

namespace {

FileListAccess ListAccess(MainWindow& form) {
  return FileListAccess{
      [&form] { return form.FileCount(); },
      [&form](int position) { return form.FileText(position); },
      [&form](const QString& path) { form.AppendFile(path); }};
}

}  // namespace

void MainWindow::RecordSamplesStep() {
  RecordSamples(environment_.program_folder);
}

void MainWindow::OnLoadSamples() {
  ErrorTrap trap(dialogs(), this, routine::kLoadSamples);
  trap.Run([&] {
    trap.Step(steps::load_samples::kLoadSamples, [&] {
      LoadSamples(environment_.program_folder, dialogs(), this,
                  ListAccess(*this));
    });
  });
}

namespace {

// With TESSALINE_SELF_CHECK set, the program prints once its window is up
// what it found of its data, then ends: 0 when the skin was applied, the hand
// pointer loaded, the window has its icon and every recorded sample exists in
// the samples folder, 1 otherwise. It also names the window class, which the
// desktop entry's StartupWMClass must match.
int SelfCheckReport(const MainWindow& form) {
  const QStringList samples = RecordedSamples();
  int found = 0;
  for (const QString& path : samples)
    if (path.startsWith(SamplesFolder(form.program_folder()) +
                        NativeSeparator()) &&
        QFileInfo::exists(path))
      ++found;
  // Only the window's own icon counts: nothing else in the program sets one.
  const bool has_icon = !form.windowIcon().availableSizes().isEmpty();
  const bool ok = form.skinned() && form.HasHandCursor() && has_icon &&
                  found > 0 && found == samples.size();
  std::printf("program folder: %s\n",
              form.program_folder().toLocal8Bit().constData());
  std::printf("skin: %s\n", form.skinned() ? "applied" : "missing");
  std::printf("hand pointer: %s\n",
              form.HasHandCursor() ? "loaded" : "missing");
  std::printf("window icon: %s\n", has_icon ? "present" : "missing");
  // X11 names the window's class after the application.
  std::printf("window class: %s\n",
              QCoreApplication::applicationName().toLocal8Bit().constData());
  // As the window system placed it: the size a user sees, frame left out.
  std::printf("caption: %s\n", form.windowTitle().toUtf8().constData());
  std::printf("client area: %dx%d\n", form.width(), form.height());
  std::printf("samples recorded: %d of %d found\n", found,
              static_cast<int>(samples.size()));
  std::printf("self-check: %s\n", ok ? "passed" : "FAILED");
  std::fflush(stdout);
  return ok ? 0 : 1;
}

// Waits for the shown main window (the load has run by then), at most 60 s.
void PollForWindow(int tries_left) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<MainWindow*>(widget);
        form && form->isVisible()) {
      QCoreApplication::exit(SelfCheckReport(*form));
      return;
    }
  if (tries_left == 0) {
    std::printf("self-check: FAILED (no window)\n");
    std::fflush(stdout);
    QCoreApplication::exit(1);
    return;
  }
  QTimer::singleShot(50, qApp, [tries_left] { PollForWindow(tries_left - 1); });
}

void StartSelfCheck() {
  if (qEnvironmentVariableIsEmpty("TESSALINE_SELF_CHECK")) return;
  // Queued: the application is still being built when this runs.
  QMetaObject::invokeMethod(
      qApp, [] { PollForWindow(1200); }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartSelfCheck)

}  // namespace tessaline
