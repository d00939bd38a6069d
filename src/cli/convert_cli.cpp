#include "cli/convert_cli.h"

#include <unistd.h>  // isatty; mingw has it too

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "convert/conversion_outcome.h"
#include "convert/source_head.h"
#include "filelist/scan_core.h"
#include "imaging/bmp/bmp_decoder.h"
#include "imaging/work_pool.h"
#include "platform/error.h"
#include "platform/native_files.h"

namespace tessaline::cli {
namespace {

constexpr char kProgram[] = "tessaline-convert";

using native::kDriveLetters;
using native::kSeparators;
constexpr char kSep = native::kSeparator;

const char kHelp[] =
    "Usage: tessaline-convert [OPTION]... PATH...\n"
    "Convert bitmaps (BMP) to PNG, exactly and quickly.\n"
    "\n"
    "Each PATH that is a file is converted; each folder is searched, with its\n"
    "sub-folders, for *.bmp files (names starting with \"~\" left out). Only\n"
    "bitmaps are converted: a file in any other format is reported as not a\n"
    "bitmap. The output is named after the source without its last "
    "extension,\n"
    "plus \".png\", and goes beside the source unless -o is given. An "
    "existing\n"
    "output is left as it is and reported, unless --force or --skip-existing\n"
    "is given.\n"
    "\n"
    "  -o, --output=DIR      write every PNG into DIR\n"
    "  -f, --force           replace outputs that already exist\n"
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
    "Exit status: 0 if every file was converted (or skipped), 1 if some were\n"
    "not, 2 for a usage error, 128+N when ended by signal N (SIGINT, "
    "SIGTERM);\n"
    "an interrupted run leaves no partial or temporary files.\n";

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool TakeValue(const std::vector<std::string>& args, size_t& i,
               const std::string& arg, const std::string& short_name,
               const std::string& long_name, std::string* value,
               std::string* error) {
  if (arg == short_name || arg == long_name) {
    if (i + 1 >= args.size()) {
      *error = "option '" + arg + "' requires an argument";
      return true;
    }
    *value = args[++i];
    return true;
  }
  if (StartsWith(arg, long_name + "=")) {
    *value = arg.substr(long_name.size() + 1);
    return true;
  }
  if (StartsWith(arg, short_name) && !StartsWith(short_name, "--") &&
      arg.size() > 2) {
    *value = arg.substr(2);
    return true;
  }
  return false;
}

// A whole number with optional ASCII blanks around it and an optional sign,
// as the option always took it.
std::optional<int> ParseInt(std::string text) {
  const char* blanks = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (*begin == '+') ++begin;
  int n = 0;
  const auto [stop, ec] = std::from_chars(begin, end, n);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return n;
}

// The first character of `text`, whole even when it takes several bytes.
std::string FirstCharacter(const std::string& text) {
  if (text.empty()) return text;
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead >= 0xF0   ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
  return text.substr(0, length);
}

// The options that take a value; each returns an error text, empty when the
// value is good.
std::string SetOutputFolder(const std::string& value, CliOptions& o) {
  if (value.empty()) return "the output folder must not be empty";
  o.output_folder = value;
  return {};
}

std::string SetJobs(const std::string& value, CliOptions& o) {
  const std::optional<int> n = ParseInt(value);
  if (!n || *n < 1 || *n > 1024)
    return "invalid number of jobs: '" + value + "'";
  o.jobs = *n;
  return {};
}

std::string SetEffort(const std::string& value, CliOptions& o) {
  if (value == "fast") {
    o.effort = imaging::PngEffort::kFast;
  } else if (value == "default") {
    o.effort = imaging::PngEffort::kDefault;
  } else if (value == "smallest") {
    o.effort = imaging::PngEffort::kSmallest;
  } else {
    return "invalid effort '" + value + "' (use fast, default or smallest)";
  }
  return {};
}

struct ValueOption {
  const char* short_name;
  const char* long_name;
  std::string (*set)(const std::string& value, CliOptions& o);
};
constexpr ValueOption kValueOptions[] = {
    {"-o", "--output", SetOutputFolder},
    {"-j", "--jobs", SetJobs},
    {"-e", "--effort", SetEffort},
};

struct FlagOption {
  const char* short_name;  // "" when there is none
  const char* long_name;
  bool CliOptions::*flag;
};
constexpr FlagOption kFlagOptions[] = {
    {"-q", "--quiet", &CliOptions::quiet},
    {"", "--keep-time", &CliOptions::keep_time},
    {"-f", "--force", &CliOptions::force},
    {"", "--skip-existing", &CliOptions::skip_existing},
    {"", "--help", &CliOptions::help},
    {"", "--version", &CliOptions::version},
};

// Takes the option at args[i] (and its value, which may follow); false with
// `error` set when it is unknown or its value is bad.
bool TakeOption(const std::vector<std::string>& args, size_t& i, CliOptions& o,
                std::string* error) {
  const std::string& arg = args[i];
  for (const ValueOption& option : kValueOptions) {
    std::string value;
    if (!TakeValue(args, i, arg, option.short_name, option.long_name, &value,
                   error))
      continue;
    if (error->empty()) *error = option.set(value, o);
    return error->empty();
  }
  for (const FlagOption& option : kFlagOptions) {
    if (arg == option.short_name || arg == option.long_name) {
      o.*option.flag = true;
      return true;
    }
  }
  *error = StartsWith(arg, "--")
               ? "unrecognized option '" + arg + "'"
               : "invalid option -- '" + FirstCharacter(arg.substr(1)) + "'";
  return false;
}

}  // namespace

std::optional<CliOptions> ParseArguments(const std::vector<std::string>& args,
                                         std::string* error) {
  CliOptions o;
  bool options_done = false;
  error->clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg == "-" || !StartsWith(arg, "-")) {
      o.paths.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (!TakeOption(args, i, o, error)) {
      return std::nullopt;
    }
  }
  if (!o.help && !o.version && o.paths.empty()) {
    *error = "missing file operand";
    return std::nullopt;
  }
  return o;
}

std::string OutputPathFor(const std::string& source,
                          const std::string& output_folder) {
  const size_t slash = source.find_last_of(kSeparators);
  // "C:a.bmp" is in drive C's working folder.
  const bool drive_relative = kDriveLetters && slash == std::string::npos &&
                              source.size() > 1 && source[1] == ':';
  const size_t name_at = slash != std::string::npos ? slash + 1
                         : drive_relative           ? 2
                                                    : 0;
  const std::string name = PngFileNameFor(source.substr(name_at));
  std::string folder = output_folder;
  if (folder.empty()) {
    // A root folder ("/", "\\", "C:\\") keeps its separator.
    const bool root =
        slash == 0 || (kDriveLetters && slash == 2 && source[1] == ':');
    folder = slash == std::string::npos
                 ? (drive_relative ? source.substr(0, 2) : ".")
             : root ? source.substr(0, slash + 1)
                    : source.substr(0, slash);
  }
  const char last = folder.empty() ? kSep : folder.back();
  if (std::string_view(kSeparators).find(last) != std::string::npos ||
      (drive_relative && folder.size() == 2 && last == ':'))
    return folder + name;
  // Beside the source, in the separator the source was given with.
  const char sep = output_folder.empty() && slash != std::string::npos
                       ? source[slash]
                       : kSep;
  return folder + sep + name;
}

namespace {

struct Job {
  std::string source;
  std::string output;
};

using native::EntryExists;
using native::Exists;
using native::IsFolder;

// Only bitmaps are converted; their first bytes tell them, whatever the
// name, as in the window.
std::unique_ptr<imaging::Picture> LoadSource(const std::string& path) {
  if (!HeadLooksLikeBmp(ReadSourceHead(path)))
    throw Error(errnum::kInvalidPicture,
                "not a bitmap (only BMP files are converted)");
  return imaging::LoadBmpFile(path);
}

// Ends a folder search at its next step once the run is interrupted.
class StopWhenInterrupted : public scan::ScanHooks {
 public:
  struct Stopped {};
  explicit StopWhenInterrupted(const std::atomic<bool>* interrupt)
      : interrupt_(interrupt) {}
  bool Step(scan::ScanStep step, const std::string& folder,
            scan::StepBody body) override {
    if (interrupt_ && interrupt_->load()) throw Stopped{};
    return ScanHooks::Step(step, folder, body);
  }

 private:
  const std::atomic<bool>* interrupt_;
};

// Loads and writes one source; never throws.
std::pair<Outcome, std::string> ConvertOne(const Job& job,
                                           const imaging::PngOptions& save,
                                           bool keep_time) {
  std::unique_ptr<imaging::Picture> picture;
  try {
    picture = LoadSource(job.source);
  } catch (const Error& e) {
    if (e.number() == errnum::kPathFileAccess)
      return {Outcome::kNotRegularFile, e.description()};
    return {Outcome::kNotRead, e.description()};
  } catch (const std::bad_alloc&) {
    return {Outcome::kNotRead, "not enough memory"};
  } catch (const std::exception& e) {
    return {Outcome::kNotRead, e.what()};
  } catch (...) {
    return {Outcome::kNotRead, "unexpected failure"};
  }
  const imaging::WriteResult written =
      imaging::WritePngFile(*picture, job.output, save);
  if (!written.written()) return {OutcomeOf(written), written.description};
  if (keep_time) {
    if (const int err = native::CopyFileTimes(job.source, job.output))
      return {Outcome::kNotWritten,
              std::string("its modification time could not be set: ") +
                  std::strerror(err)};
  }
  return {Outcome::kConverted, {}};
}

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

// One run over the sources, from gathering them to the summary. Failures
// are reported as they happen, one line each; the workers share the lock
// for the tally, the report and the progress bar.
class ConvertRun {
 public:
  ConvertRun(const CliOptions& options, std::FILE* err,
             const std::atomic<bool>* interrupt)
      : options_(options),
        err_(err),
        interrupt_(interrupt),
        show_progress_(!options.quiet && isatty(fileno(err))),
        progress_(err, show_progress_, 0) {}

  // Returns the exit status: 0 when every file was converted or skipped.
  int Run() {
    std::vector<Job> jobs = GatherSources();
    std::vector<std::string> sources;
    sources.reserve(jobs.size());
    for (const Job& job : jobs) sources.push_back(job.source);
    RunTally tally(sources);
    const std::vector<Job> todo = PlanOutputs(std::move(jobs), tally);
    const auto start = std::chrono::steady_clock::now();
    RunJobs(todo, tally);
    return ReportSummary(tally, todo.size(), start);
  }

 private:
  bool Interrupted() const { return interrupt_ && interrupt_->load(); }

  // Callers hold `mu_` or run alone.
  void Report(const std::string& message) {
    progress_.Clear();
    std::fprintf(err_, "%s: %s\n", kProgram, message.c_str());
    std::fflush(err_);
    ++failed_;
  }

  // Files as given, folders searched for bitmaps, in the order given; a path
  // that does not exist is reported. An interruption ends the gathering.
  std::vector<Job> GatherSources() {
    std::vector<Job> jobs;
    for (const std::string& path : options_.paths) {
      if (IsFolder(path)) {
        if (!AddFolder(path, jobs)) break;
      } else if (Exists(path)) {
        jobs.push_back({path, OutputPathFor(path, options_.output_folder)});
      } else {
        Report(path + ": No such file or directory");
      }
    }
    return jobs;
  }

  // The same scan as the window's folder button: breadth-first, every
  // sub-folder once, "~" files and files that do not open left out. False
  // when the run was interrupted meanwhile.
  bool AddFolder(const std::string& path, std::vector<Job>& jobs) {
    std::string folder = path;
    while (folder.size() > 1 &&
           std::string_view(kSeparators).find(folder.back()) !=
               std::string::npos &&
           !native::IsRootPath(folder))
      folder.pop_back();
    StopWhenInterrupted stop(interrupt_);
    try {
      for (std::string& f : scan::ScanFolderForFiles(folder, "*.bmp", stop))
        jobs.push_back({f, OutputPathFor(f, options_.output_folder)});
    } catch (const StopWhenInterrupted::Stopped&) {
      return false;
    }
    return true;
  }

  // What may not be written is settled before anything is: two sources
  // writing one output, a source that would overwrite itself, and outputs
  // that exist (kept unless replacing was asked for). Returns the jobs left.
  std::vector<Job> PlanOutputs(std::vector<Job> jobs, RunTally& tally) {
    std::map<std::string, std::string> first_source;  // by output key
    std::vector<Job> todo;
    for (Job& job : jobs) {
      const auto [it, inserted] =
          first_source.emplace(OutputKey(job.output), job.source);
      if (!inserted) {
        Refuse(job, Outcome::kOutputTaken, tally, it->second);
      } else if (SameFile(job.output, job.source)) {
        Refuse(job, Outcome::kOutputIsSource, tally);
      } else if (!options_.force && EntryExists(job.output)) {
        KeepExistingOutput(job, tally);
      } else {
        todo.push_back(std::move(job));
      }
    }
    return todo;
  }

  void Refuse(const Job& job, Outcome why, RunTally& tally,
              const std::string& other = {}) {
    tally.NotConverted(job.source, why, job.output, other);
    Report(job.source + ": " + ReasonText(why, job.output, other));
  }

  // Skipped quietly when asked to, else reported as a failure.
  void KeepExistingOutput(const Job& job, RunTally& tally) {
    if (!options_.skip_existing) {
      Refuse(job, Outcome::kOutputExists, tally);
      return;
    }
    tally.NotConverted(job.source, Outcome::kSkipped, job.output);
    ++skipped_;
  }

  // Converts `todo` with at most the jobs option's threads in all: one file
  // per worker, and spare threads for stripes of big files.
  void RunJobs(const std::vector<Job>& todo, RunTally& tally) {
    const int cores =
        static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int budget = options_.jobs > 0 ? options_.jobs : cores;
    const int workers = static_cast<int>(
        std::min<size_t>(budget, std::max<size_t>(todo.size(), 1)));
    imaging::PngOptions save;
    save.effort = options_.effort;
    save.threads = std::max(1, budget / workers);
    save.cancel = interrupt_;
    progress_ = Progress(err_, show_progress_, todo.size());
    // Fewer threads than asked for, when the system gives no more, share the
    // work: the pool's caller works too.
    imaging::WorkPool pool(workers - 1);
    pool.ForEach(todo.size(), [&](size_t index) {
      if (Interrupted()) return;
      const Job& job = todo[index];
      const auto [outcome, detail] = ConvertOne(job, save, options_.keep_time);
      std::lock_guard lock(mu_);
      Record(job, outcome, detail, tally);
    });
  }

  // Called under `mu_`. A file abandoned because the run was interrupted is
  // no failure of its own.
  void Record(const Job& job, Outcome outcome, const std::string& detail,
              RunTally& tally) {
    ++done_;
    if (outcome == Outcome::kConverted) {
      tally.Converted(job.source, job.output);
    } else {
      tally.NotConverted(job.source, outcome, detail);
      if (!(Interrupted() && outcome == Outcome::kCancelled))
        Report(job.source + ": " + ReasonText(outcome, detail));
    }
    progress_.Update(done_);
  }

  int ReportSummary(const RunTally& tally, size_t planned,
                    std::chrono::steady_clock::time_point start) {
    const auto converted = static_cast<size_t>(tally.converted_count());
    progress_.Update(done_, true);
    progress_.Clear();
    if (Interrupted()) {
      std::fprintf(err_, "%s: interrupted; %zu of %zu files converted\n",
                   kProgram, converted, planned);
      return 1;
    }
    if (!options_.quiet) {
      const double secs = std::chrono::duration<double>(
                              std::chrono::steady_clock::now() - start)
                              .count();
      std::fprintf(err_,
                   "%s: %zu converted, %zu failed, %zu skipped in %.2f s\n",
                   kProgram, converted, failed_, skipped_, secs);
    }
    return failed_ == 0 ? 0 : 1;
  }

  const CliOptions& options_;
  std::FILE* const err_;
  const std::atomic<bool>* const interrupt_;
  const bool show_progress_;
  std::mutex mu_;
  Progress progress_;
  size_t failed_ = 0;   // failures reported
  size_t skipped_ = 0;  // existing outputs left alone on request
  size_t done_ = 0;     // jobs finished
};

}  // namespace

int RunConvert(const std::vector<std::string>& args, std::FILE* out,
               std::FILE* err, const std::atomic<bool>* interrupt) {
  std::string usage_error;
  const std::optional<CliOptions> parsed = ParseArguments(args, &usage_error);
  if (!parsed) {
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n",
                 kProgram, usage_error.c_str(), kProgram);
    return 2;
  }
  if (parsed->help) {
    std::fputs(kHelp, out);
    return 0;
  }
  if (parsed->version) {
    std::fprintf(out, "%s (Tessaline) %s\n", kProgram, TESSALINE_VERSION);
    return 0;
  }
  if (!parsed->output_folder.empty() && !IsFolder(parsed->output_folder)) {
    std::fprintf(err, "%s: output folder '%s' does not exist\n", kProgram,
                 parsed->output_folder.c_str());
    return 2;
  }
  return ConvertRun(*parsed, err, interrupt).Run();
}

}  // namespace tessaline::cli
