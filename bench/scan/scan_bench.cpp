// The add-folder button against `find DIR -iname '*.bmp'` on the same warm
// tree, plus appending 100,000 items to the file list.
//
//   scan_bench generate DIR    builds the tree (2,000 folders, 100,000 files,
//                              a tenth of them bitmaps)
//   scan_bench generate-deep DIR
//                              a chain of one-letter folders down to the
//                              length limit, a bitmap in each
//   scan_bench generate-wide DIR
//                              20,000 folders side by side, a bitmap and a
//                              text file in each
//   scan_bench compare DIR N   N interleaved rounds: find, then the button's
//                              whole work (scan and appending to the list
//                              shown in a window); prints the medians and
//                              their ratio
//   scan_bench append          appends 100,000 items to the list in a window
//
// The button's time is measured inside this process; find's as the wall time
// of its whole process (started, run, waited for).
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "filelist/add_files.h"
#include "filelist/file_list.h"
#include "filelist/folder_scan.h"
#include "platform/dialogs.h"

extern char** environ;

namespace {

constexpr int kFolders = 2000;
constexpr int kFilesPerFolder = 50;  // 100,000 in all

// Answers the folder picker with one folder; nothing else is ever shown.
class FixedPicker : public tessaline::Dialogs {
 public:
  explicit FixedPicker(QString folder) : folder_(std::move(folder)) {}
  tessaline::MessageAnswer ShowMessage(QWidget*, const QString& text,
                                       const QString&,
                                       tessaline::MessageButtons,
                                       tessaline::MessageIcon) override {
    std::fprintf(stderr, "unexpected message: %s\n", qPrintable(text));
    return tessaline::MessageAnswer::kOk;
  }
  QString BrowseForFolder(QWidget*, const QString&, const QString&) override {
    return folder_;
  }
  QString OpenFileNames(QWidget*, const QString&, const QString&) override {
    return {};
  }
  void OpenFolderInFileBrowser(const QString&) override {}

 private:
  QString folder_;
};

int Generate(const QString& root) {
  // A tree three levels deep: folder i > 0 sits in folder (i - 1) / 12.
  std::vector<QString> paths(kFolders);
  for (int i = 0; i < kFolders; ++i) {
    const QString name =
        QStringLiteral("Folder %1").arg(i, 4, 10, QLatin1Char('0'));
    paths[i] = (i == 0 ? root : paths[(i - 1) / 12]) + QLatin1Char('/') + name;
    if (!QDir().mkpath(paths[i])) return 1;
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const int n = i * kFilesPerFolder + f;
      const char* ext = (f % 10 == 0) ? (n % 20 == 0 ? "bmp" : "BMP")
                                      : (f % 3 ? "txt" : "jpg");
      QFile file(paths[i] + QStringLiteral("/file %1.%2")
                                .arg(n, 6, 10, QLatin1Char('0'))
                                .arg(ext));
      if (!file.open(QIODevice::WriteOnly)) return 1;
    }
  }
  return 0;
}

// Creates `file` empty; false on failure.
bool Touch(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::WriteOnly);
}

int GenerateDeep(const QString& root) {
  // Each level adds "/a"; the last folder still leaves room for its file's
  // name below PATH_MAX, so every level is entered and listed.
  if (!QDir().mkpath(root)) return 1;
  const QByteArray base = QFile::encodeName(root);
  int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  qsizetype length = root.size();
  while (length + 2 + 8 < PATH_MAX - 1) {
    if (::mkdirat(fd, "a", 0755) != 0) return 1;
    const int next = ::openat(fd, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return 1;
    fd = next;
    length += 2;
    const int file =
        ::openat(fd, "x.bmp", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) return 1;
    ::close(file);
  }
  ::close(fd);
  return 0;
}

int GenerateWide(const QString& root) {
  for (int i = 0; i < 20000; ++i) {
    const QString folder =
        root + QStringLiteral("/Folder %1").arg(i, 5, 10, QLatin1Char('0'));
    if (!QDir().mkpath(folder) || !Touch(folder + QStringLiteral("/p.bmp")) ||
        !Touch(folder + QStringLiteral("/notes.txt")))
      return 1;
  }
  return 0;
}

double FindMs(const QString& root, int* lines) {
  const QByteArray dir = QFile::encodeName(root);
  char* argv[] = {const_cast<char*>("find"), const_cast<char*>(dir.constData()),
                  const_cast<char*>("-iname"), const_cast<char*>("*.bmp"),
                  nullptr};
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  QElapsedTimer timer;
  timer.start();
  pid_t pid;
  if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0)
    return -1;
  ::close(out[1]);
  // Read its output as a list would take it in.
  char buffer[1 << 16];
  *lines = 0;
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    *lines += static_cast<int>(std::count(buffer, buffer + n, '\n'));
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = timer.nsecsElapsed() / 1e6;
  ::close(out[0]);
  posix_spawn_file_actions_destroy(&actions);
  return ms;
}

double ButtonMs(const QString& root, int* items) {
  FixedPicker dialogs(root);
  tessaline::FileListView view;
  view.list().AddColumnHeader(QStringLiteral("File"));
  view.resize(600, 300);
  view.show();
  QApplication::processEvents();
  int pointer = 0;
  tessaline::AddContext context{
      dialogs,
      &view,
      [&](const QString& path) { view.list().Append(path); },
      [&](tessaline::Pointer value) { pointer = static_cast<int>(value); },
      {}};
  QElapsedTimer timer;
  timer.start();
  tessaline::AddFolderByPicker(context);
  const double ms = timer.nsecsElapsed() / 1e6;
  *items = view.list().Count();
  return ms;
}

// The sub-folder collection alone, to show where the time goes.
double SubFoldersMs(const QString& root) {
  FixedPicker dialogs(root);
  QStringList folders{root + QLatin1Char('/')};
  QElapsedTimer timer;
  timer.start();
  tessaline::CollectSubFolders(dialogs, nullptr, folders, true);
  return timer.nsecsElapsed() / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Compare(const QString& root, int rounds) {
  std::vector<double> find_ms, button_ms, sub_ms;
  int found = 0, items = 0;
  FindMs(root, &found);  // warm the tree
  ButtonMs(root, &items);
  for (int r = 0; r < rounds; ++r) {
    find_ms.push_back(FindMs(root, &found));
    button_ms.push_back(ButtonMs(root, &items));
    sub_ms.push_back(SubFoldersMs(root));
  }
  const double f = Median(find_ms), b = Median(button_ms);
  std::printf("rounds %d, find found %d, button added %d\n", rounds, found,
              items);
  std::printf("find -iname '*.bmp'    median %8.1f ms\n", f);
  std::printf("add-folder button      median %8.1f ms\n", b);
  std::printf("  of which sub-folders  median %8.1f ms\n", Median(sub_ms));
  std::printf("ratio button / find    %8.2f (limit 3)\n", b / f);
  return (found == items && b / f <= 3.0) ? 0 : 1;
}

int Append() {
  tessaline::FileListView view;
  view.list().AddColumnHeader(QStringLiteral("File"));
  view.resize(600, 300);
  view.show();
  QApplication::processEvents();
  QStringList paths;
  for (int i = 0; i < 100000; ++i)
    paths << QStringLiteral("/home/user/Pictures/Holiday %1/image %2.bmp")
                 .arg(i / 50)
                 .arg(i);
  QElapsedTimer timer;
  timer.start();
  for (const QString& p : paths) view.list().Append(p);
  QApplication::processEvents();  // and show the result once
  const double ms = timer.nsecsElapsed() / 1e6;
  std::printf("append 100000 items   %8.1f ms (limit well under 1000)\n", ms);
  return ms < 1000 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Never touch the user's settings: LastFolder goes to a scratch store.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 3 && args[1] == "generate") return Generate(args[2]);
  if (args.size() >= 3 && args[1] == "generate-deep")
    return GenerateDeep(args[2]);
  if (args.size() >= 3 && args[1] == "generate-wide")
    return GenerateWide(args[2]);
  if (args.size() >= 3 && args[1] == "compare")
    return Compare(args[2],
                   std::max(1, args.size() >= 4 ? args[3].toInt() : 11));
  if (args.size() >= 2 && args[1] == "append") return Append();
  std::fprintf(
      stderr,
      "usage: scan_bench generate|generate-deep|generate-wide DIR | compare "
      "DIR [ROUNDS] | append\n");
  return 2;
}
