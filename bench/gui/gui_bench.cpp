// The conversion run in the real window, timed.
//
//   gui_bench stall OUT_DIR BMP...   the longest gap between ticks of a 2 ms
//                                    timer while the window converts BMP...;
//                                    fails above 100 ms
//   gui_bench close OUT_DIR MS BMP...  closes the window MS ms into the run and
//                                    times how long the run takes to end;
//                                    fails if a temporary file is left
//   gui_bench batch OUT_DIR CLI BMP... the window's time for the batch, then
//                                    tessaline-convert's (CLI) on the same
//                                    files, and their ratio
//
// The window is the program's own (real imaging engine, real settings store
// under $XDG_CONFIG_HOME); its boxes are answered at once and printed.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/main_window.h"
#include "platform/dialogs.h"
#include "platform/yield.h"

namespace {

using tessaline::MessageAnswer;

class AnsweringDialogs : public tessaline::Dialogs {
 public:
  MessageAnswer ShowMessage(QWidget*, const QString& text, const QString&,
                            tessaline::MessageButtons,
                            tessaline::MessageIcon) override {
    std::printf("  box: %s\n", qPrintable(QString(text).replace('\n', " / ")));
    messages << text;
    return MessageAnswer::kOk;
  }
  QString BrowseForFolder(QWidget*, const QString&, const QString&) override {
    return {};
  }
  QString OpenFileNames(QWidget*, const QString&, const QString&) override {
    return {};
  }
  void OpenFolderInFileBrowser(const QString&) override {}
  QStringList messages;
};

struct Timing {
  double run_ms = 0;
  double longest_gap_ms = 0;
  int ticks = 0;
  bool all_done = false;
};

// Loads and shows the window with `files` listed and `out` as the folder.
void ShowWithFiles(tessaline::MainWindow& form, const QString& out,
                   const QStringList& files) {
  form.OnLoad();
  form.show();
  QApplication::processEvents();
  form.SetFolderText(out);
  form.save_to_folder_option()->setChecked(true);
  for (const QString& f : files) form.AppendFile(f);
}

// Converts `files` into `out` with the window, ticking a 2 ms timer.
Timing RunWindow(const QString& out, const QStringList& files) {
  AnsweringDialogs dialogs;
  tessaline::MainWindow form(dialogs);
  ShowWithFiles(form, out, files);

  Timing t;
  QElapsedTimer clock;
  qint64 last = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    t.longest_gap_ms = std::max(t.longest_gap_ms, (now - last) / 1e6);
    last = now;
    ++t.ticks;
  });
  tick.start(2);
  clock.start();
  form.OnStartConverting();
  const qint64 end = clock.nsecsElapsed();
  tick.stop();
  t.longest_gap_ms = std::max(t.longest_gap_ms, (end - last) / 1e6);
  t.run_ms = end / 1e6;
  t.all_done = dialogs.messages == QStringList{QStringLiteral("Done.")};
  form.hide();
  return t;
}

int Stall(const QString& out, const QStringList& files) {
  const Timing t = RunWindow(out, files);
  std::printf(
      "stall: run %.0f ms, %d ticks of 2 ms, longest event-loop gap %.1f ms "
      "(limit 100)\n",
      t.run_ms, t.ticks, t.longest_gap_ms);
  if (!t.all_done) {
    std::printf("stall: the run did not convert everything\n");
    return 1;
  }
  return t.longest_gap_ms < 100 ? 0 : 1;
}

int Close(const QString& out, int after_ms, const QStringList& files) {
  AnsweringDialogs dialogs;
  tessaline::MainWindow form(dialogs);
  ShowWithFiles(form, out, files);
  QElapsedTimer clock;
  QTimer::singleShot(after_ms, &form, [&] {
    std::printf("close: closing during \"%s\"\n",
                qPrintable(form.progress_bar()->Text()));
    clock.start();
    form.close();
  });
  bool abandoned = false;
  try {
    form.OnStartConverting();
  } catch (const tessaline::Abandoned&) {
    abandoned = true;
  }
  const double ms = clock.isValid() ? clock.nsecsElapsed() / 1e6 : -1;
  const QStringList left =
      QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  std::printf(
      "close: run ended %.1f ms after the close (abandoned: %s); left in the "
      "folder: %s\n",
      ms, abandoned ? "yes" : "no",
      qPrintable(left.join(QStringLiteral(", "))));
  for (const QString& name : left)
    if (name.startsWith(QLatin1String(".tessaline-"))) return 1;
  return abandoned && dialogs.messages.isEmpty() ? 0 : 1;
}

int Batch(const QString& out, const QString& cli, const QStringList& files) {
  const QString gui_out = out + QStringLiteral("/gui");
  const QString cli_out = out + QStringLiteral("/cli");
  QDir().mkpath(gui_out);
  QDir().mkpath(cli_out);
  const Timing t = RunWindow(gui_out, files);

  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer clock;
  clock.start();
  process.start(
      cli,
      QStringList{QStringLiteral("-q"), QStringLiteral("-o"), cli_out} + files);
  process.waitForFinished(-1);
  const double cli_ms = clock.nsecsElapsed() / 1e6;
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    std::printf("batch: tessaline-convert failed\n");
    return 1;
  }
  std::printf(
      "batch of %lld files: window %.0f ms, tessaline-convert %.0f ms, ratio "
      "%.2f "
      "(longest gap %.1f ms)\n",
      static_cast<long long>(files.size()), t.run_ms, cli_ms, t.run_ms / cli_ms,
      t.longest_gap_ms);
  return t.all_done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessaline"));
  QApplication::setQuitOnLastWindowClosed(false);
  const QStringList args = app.arguments().mid(1);
  if (args.size() >= 3 && args[0] == QLatin1String("stall"))
    return Stall(args[1], args.mid(2));
  if (args.size() >= 4 && args[0] == QLatin1String("close"))
    return Close(args[1], args[2].toInt(), args.mid(3));
  if (args.size() >= 4 && args[0] == QLatin1String("batch"))
    return Batch(args[1], args[2], args.mid(3));
  std::fprintf(stderr,
               "usage: gui_bench stall OUT_DIR BMP...\n"
               "       gui_bench close OUT_DIR MS BMP...\n"
               "       gui_bench batch OUT_DIR TESSALINE_CONVERT BMP...\n");
  return 2;
}
