#include "cli/convert_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "convert/picture_loader.h"
#include "convert/png_writer.h"
#include "filelist/folder_scan.h"
#include "platform/error.h"

namespace tessaline::cli {
namespace {

constexpr char kProgram[] = "tessaline-convert";

const char kHelp[] =
    "Usage: tessaline-convert [OPTION]... PATH...\n"
    "Convert bitmaps (BMP) to PNG, exactly and quickly.\n"
    "\n"
    "Each PATH that is a file is converted; each folder is searched, with its\n"
    "sub-folders, for *.bmp files. The output is named after the source "
    "without\n"
    "its last extension, plus \".png\", and goes beside the source unless -o "
    "is\n"
    "given. An existing output is replaced.\n"
    "\n"
    "  -o, --output=DIR      write every PNG into DIR\n"
    "  -j, --jobs=N          use at most N threads, files and stripes "
    "together\n"
    "                          (default: all cores; 1 means strictly one "
    "thread)\n"
    "  -e, --effort=LEVEL    fast, default or smallest\n"
    "      --keep-time       give each PNG its source's modification time\n"
    "      --skip-existing   leave outputs that already exist, to resume a "
    "batch\n"
    "  -q, --quiet           no progress bar and no summary; failures still "
    "shown\n"
    "      --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Exit status: 0 if every file was converted, 1 if some failed, 2 for a\n"
    "usage error.\n";

std::string Local(const QString& s) { return s.toLocal8Bit().toStdString(); }

bool TakeValue(const QStringList& args, int& i, const QString& arg,
               const QString& short_name, const QString& long_name,
               QString* value, QString* error) {
  if (arg == short_name || arg == long_name) {
    if (i + 1 >= args.size()) {
      *error = QStringLiteral("option '%1' requires an argument").arg(arg);
      return true;
    }
    *value = args[++i];
    return true;
  }
  if (arg.startsWith(long_name + "=")) {
    *value = arg.mid(long_name.size() + 1);
    return true;
  }
  if (arg.startsWith(short_name) && !short_name.startsWith("--") &&
      arg.size() > 2) {
    *value = arg.mid(2);
    return true;
  }
  return false;
}

}  // namespace

std::optional<CliOptions> ParseArguments(const QStringList& args,
                                         QString* error) {
  CliOptions o;
  bool options_done = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    if (options_done || arg == "-" || !arg.startsWith('-')) {
      o.paths << arg;
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    QString value;
    error->clear();
    if (TakeValue(args, i, arg, "-o", "--output", &value, error)) {
      if (!error->isEmpty()) return std::nullopt;
      if (value.isEmpty()) {
        *error = QStringLiteral("the output folder must not be empty");
        return std::nullopt;
      }
      o.output_folder = value;
    } else if (TakeValue(args, i, arg, "-j", "--jobs", &value, error)) {
      if (!error->isEmpty()) return std::nullopt;
      bool ok = false;
      const int n = value.toInt(&ok);
      if (!ok || n < 1 || n > 1024) {
        *error = QStringLiteral("invalid number of jobs: '%1'").arg(value);
        return std::nullopt;
      }
      o.jobs = n;
    } else if (TakeValue(args, i, arg, "-e", "--effort", &value, error)) {
      if (!error->isEmpty()) return std::nullopt;
      if (value == "fast") {
        o.effort = imaging::PngEffort::kFast;
      } else if (value == "default") {
        o.effort = imaging::PngEffort::kDefault;
      } else if (value == "smallest") {
        o.effort = imaging::PngEffort::kSmallest;
      } else {
        *error = QStringLiteral(
                     "invalid effort '%1' (use fast, default or smallest)")
                     .arg(value);
        return std::nullopt;
      }
    } else if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--keep-time") {
      o.keep_time = true;
    } else if (arg == "--skip-existing") {
      o.skip_existing = true;
    } else if (arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else {
      *error =
          arg.startsWith("--")
              ? QStringLiteral("unrecognized option '%1'").arg(arg)
              : QStringLiteral("invalid option -- '%1'").arg(arg.mid(1, 1));
      return std::nullopt;
    }
  }
  if (!o.help && !o.version && o.paths.isEmpty()) {
    *error = QStringLiteral("missing file operand");
    return std::nullopt;
  }
  return o;
}

QString OutputPathFor(const QString& source, const QString& output_folder) {
  const QFileInfo info(source);
  QString name = info.fileName();
  const qsizetype dot = name.lastIndexOf('.');
  if (dot > 0) name.truncate(dot);
  name += QStringLiteral(".png");
  const QString folder = output_folder.isEmpty() ? info.path() : output_folder;
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

namespace {

struct Job {
  QString source;
  QString output;
};

class Progress {
 public:
  Progress(std::FILE* err, bool enabled, size_t total)
      : err_(err), enabled_(enabled), total_(total), start_(Clock::now()) {}

  // Called under the run's lock.
  void Update(size_t done, bool force = false) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    const double rate = secs > 0 ? done / secs : 0;
    const int width = 30;
    const int filled = total_ ? static_cast<int>(width * done / total_) : width;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '.');
    char eta[32] = "--:--";
    if (rate > 0 && done < total_) {
      const long left = std::lround((total_ - done) / rate);
      std::snprintf(eta, sizeof eta, "%ld:%02ld", left / 60, left % 60);
    } else if (done == total_) {
      std::snprintf(eta, sizeof eta, "0:00");
    }
    std::fprintf(err_, "\r[%s] %zu/%zu  %.1f files/s  %s left\033[K",
                 bar.c_str(), done, total_, rate, eta);
    std::fflush(err_);
    shown_ = true;
  }

  // Clears the bar so that a message can take the line.
  void Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", err_);
    shown_ = false;
    last_ = {};
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* err_;
  bool enabled_;
  size_t total_;
  Clock::time_point start_, last_{};
  bool shown_ = false;
};

}  // namespace

int RunConvert(const QStringList& args, std::FILE* out, std::FILE* err,
               const std::atomic<bool>* interrupt) {
  QString usage_error;
  const std::optional<CliOptions> parsed = ParseArguments(args, &usage_error);
  if (!parsed) {
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n",
                 kProgram, Local(usage_error).c_str(), kProgram);
    return 2;
  }
  const CliOptions& o = *parsed;
  if (o.help) {
    std::fputs(kHelp, out);
    return 0;
  }
  if (o.version) {
    std::fprintf(out, "%s (Tessaline) %s\n", kProgram, TESSALINE_VERSION);
    return 0;
  }
  if (!o.output_folder.isEmpty() && !QFileInfo(o.output_folder).isDir()) {
    std::fprintf(err, "%s: output folder '%s' does not exist\n", kProgram,
                 Local(o.output_folder).c_str());
    return 2;
  }

  std::mutex mu;
  Progress progress(err, !o.quiet && isatty(fileno(err)), 0);
  size_t failed = 0;
  auto report =
      [&](const QString& message) {  // caller holds `mu` or runs alone
        progress.Clear();
        std::fprintf(err, "%s: %s\n", kProgram, Local(message).c_str());
        std::fflush(err);
        ++failed;
      };

  // Gather the sources: files as given, folders searched for bitmaps.
  std::vector<Job> jobs;
  for (const QString& path : o.paths) {
    const QFileInfo info(path);
    if (info.isDir()) {
      // The same scan as the window's folder button: breadth-first, every
      // sub-folder once, "~" files and files that do not open left out.
      QString folder = path;
      while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
      for (const QString& f : ScanFolderForFiles(folder, QStringLiteral("*.bmp")))
        jobs.push_back({f, OutputPathFor(f, o.output_folder)});
    } else if (info.exists()) {
      jobs.push_back({path, OutputPathFor(path, o.output_folder)});
    } else {
      report(QStringLiteral("%1: No such file or directory").arg(path));
    }
  }

  // Two sources writing the same output would silently overwrite each other.
  std::map<QString, QString> first_source;
  std::vector<Job> unique_jobs;
  for (Job& job : jobs) {
    const QString key = QFileInfo(job.output).absoluteFilePath();
    auto [it, inserted] = first_source.emplace(key, job.source);
    if (!inserted) {
      report(QStringLiteral("%1: not converted: '%2' already writes '%3'")
                 .arg(job.source, it->second, job.output));
      continue;
    }
    unique_jobs.push_back(std::move(job));
  }

  size_t skipped = 0;
  std::vector<Job> todo;
  for (Job& job : unique_jobs) {
    if (o.skip_existing && QFileInfo::exists(job.output)) {
      ++skipped;
      continue;
    }
    todo.push_back(std::move(job));
  }

  const auto start = std::chrono::steady_clock::now();
  const int cores =
      static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int budget = o.jobs > 0 ? o.jobs : cores;
  const int workers = static_cast<int>(
      std::min<size_t>(budget, std::max<size_t>(todo.size(), 1)));
  SaveOptions save;
  save.effort = o.effort;
  save.threads = std::max(
      1, budget / workers);  // spare threads go to stripes of big files
  save.cancel = interrupt;

  progress = Progress(err, !o.quiet && isatty(fileno(err)), todo.size());
  size_t next = 0, done = 0, converted = 0;
  auto work = [&] {
    for (;;) {
      size_t index;
      {
        std::lock_guard lock(mu);
        if (next >= todo.size() || (interrupt && interrupt->load())) return;
        index = next++;
      }
      const Job& job = todo[index];
      QString reason;
      bool ok = false;
      try {
        const auto picture = LoadPicture(job.source);
        ok = SaveBitmapAs(picture.get(), job.output,
                          QStringLiteral("image/png"), save, &reason);
        if (ok && o.keep_time) {
          struct stat st;
          const QByteArray src = QFile::encodeName(job.source);
          const QByteArray dst = QFile::encodeName(job.output);
          if (::stat(src.constData(), &st) == 0) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (::utimensat(AT_FDCWD, dst.constData(), times, 0) != 0) {
              ok = false;
              reason = QStringLiteral("could not set the modification time: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
            }
          }
        }
      } catch (const Error& e) {
        reason = QString::fromUtf8(e.description());
      } catch (const std::bad_alloc&) {
        reason = QStringLiteral("not enough memory");
      }
      std::lock_guard lock(mu);
      ++done;
      if (ok) {
        ++converted;
      } else if (!(interrupt && interrupt->load() && reason == "cancelled")) {
        report(QStringLiteral("%1: %2").arg(job.source, reason));
      }
      progress.Update(done);
    }
  };
  {
    std::vector<std::thread> pool;
    for (int i = 1; i < workers; ++i) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
  }
  progress.Update(done, true);
  progress.Clear();
  if (interrupt && interrupt->load()) {
    std::fprintf(err, "%s: interrupted; %zu of %zu files converted\n", kProgram,
                 converted, todo.size());
    return 1;
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (!o.quiet) {
    std::fprintf(err, "%s: %zu converted, %zu failed, %zu skipped in %.2f s\n",
                 kProgram, converted, failed, skipped, secs);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace tessaline::cli
