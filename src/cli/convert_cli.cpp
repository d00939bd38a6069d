// The run of tessaline-convert: the sources gathered, their outputs
// planned, the files converted and the summary. The options are parsed in
// convert_cli_options.cpp; the progress bar is terminal_progress.cpp.
#include "cli/convert_cli.h"

#include <unistd.h>  // isatty; mingw has it too

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

#include "cli/batch_lists.h"
#include "cli/run_report.h"
#include "cli/terminal_progress.h"
#include "convert/conversion_job.h"
#include "convert/conversion_outcome.h"
#include "convert/output_paths.h"
#include "convert/source_head.h"
#include "filelist/scan_core.h"
#include "imaging/bmp/bmp_decoder.h"
#include "imaging/work_pool.h"
#include "platform/error.h"
#include "platform/native_files.h"

namespace tessaline::cli {
namespace {

constexpr char kProgram[] = "tessaline-convert";

struct Job {
  std::string source;
  std::string output;
  // The path that decides the file's share: relative to the folder it was
  // found in, or as given.
  std::string key;
  // The source listed earlier that writes the same output, if any.
  std::string output_taken_by;
};

// `file`'s path below `folder`, which the folder search found it in.
std::string KeyWithin(std::string folder, const std::string& file) {
  // The search spells what it finds with doubled separators collapsed.
  folder = native::CollapseSeparators(folder);
  if (file.compare(0, folder.size(), folder) != 0) return file;
  const size_t start =
      file.find_first_not_of(native::kSeparators, folder.size());
  return start == std::string::npos ? file : file.substr(start);
}

uint64_t SizeOf(const std::string& native_path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(
      std::u8string(native_path.begin(), native_path.end()), ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

using native::EntryExists;
using native::Exists;
using native::IsFolder;

// Only bitmaps are converted; their first bytes tell them, whatever the
// name, as in the window.
std::shared_ptr<const imaging::Picture> LoadBitmap(const std::string& path) {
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

// One run over the sources, from gathering them to the summary. Failures
// are reported as they happen, one line each; the workers share the lock
// for the tally, the report and the progress bar.
class ConvertRun {
 public:
  ConvertRun(const CliOptions& options, std::vector<std::string> listed,
             RunReport& report, std::FILE* err,
             const std::atomic<bool>* interrupt)
      : options_(options),
        listed_(std::move(listed)),
        report_(report),
        err_(err),
        interrupt_(interrupt),
        show_progress_(!options.quiet && isatty(fileno(err))),
        progress_(err, show_progress_, 0) {}

  // Returns the exit status: 0 when every file was converted or skipped.
  int Run() {
    std::vector<Job> jobs = GatherSources();
    MarkTakenOutputs(jobs);
    jobs = OwnShare(std::move(jobs));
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

  // Where `source` goes; empty when --keep-tree cannot keep its path.
  std::string OutputOf(const std::string& source,
                       const std::string& key) const {
    if (!options_.keep_tree)
      return OutputPathFor(source, options_.output_folder);
    if (!StaysInsideTree(key)) return {};
    return OutputPathInTree(key, options_.output_folder);
  }

  bool Mine(const std::string& key) const {
    return options_.shards == 1 ||
           ShareOf(key, options_.shards) == options_.shard;
  }

  // Files as given, folders searched for bitmaps, in the order given, then
  // the files of the list; a path that does not exist is reported by the
  // share it falls in. An interruption ends the gathering.
  std::vector<Job> GatherSources() {
    std::vector<Job> jobs;
    auto add = [&](const std::string& path) {
      if (IsFolder(path)) return AddFolder(path, jobs);
      if (Exists(path)) {
        jobs.push_back({path, OutputOf(path, path), path, {}});
      } else if (Mine(path)) {
        Report(path + ": No such file or directory");
        WriteReportLine(
            {path, {}, Outcome::kNotRead, "No such file or directory"});
      }
      return true;
    };
    for (const std::string& path : options_.paths)
      if (!add(path)) return jobs;
    for (const std::string& path : listed_)
      if (!add(path)) return jobs;
    return jobs;
  }

  // Every worker sees every source, so that all agree on which of two
  // sources writing one output is refused: the later one.
  static void MarkTakenOutputs(std::vector<Job>& jobs) {
    std::map<std::string, const std::string*> first_source;  // by output key
    for (Job& job : jobs) {
      if (job.output.empty()) continue;
      const auto [it, inserted] =
          first_source.emplace(OutputKey(job.output), &job.source);
      if (!inserted) job.output_taken_by = *it->second;
    }
  }

  std::vector<Job> OwnShare(std::vector<Job> jobs) const {
    if (options_.shards == 1) return jobs;
    std::vector<Job> mine;
    for (Job& job : jobs)
      if (Mine(job.key)) mine.push_back(std::move(job));
    return mine;
  }

  // Called under `mu_` or alone.
  void WriteReportLine(const ReportLine& line) {
    if (!report_.Write(line) && !report_failed_) {
      report_failed_ = true;
      Report(std::string("the report could not be written: ") +
             std::strerror(errno));
    }
  }

  // The same scan as the window's folder button: breadth-first, every
  // sub-folder once, "~" files and files that do not open left out. False
  // when the run was interrupted meanwhile.
  bool AddFolder(const std::string& path, std::vector<Job>& jobs) {
    const std::string folder = native::WithoutTrailingSeparators(path);
    StopWhenInterrupted stop(interrupt_);
    try {
      for (std::string& f : scan::ScanFolderForFiles(folder, "*.bmp", stop)) {
        std::string key = KeyWithin(folder, f);
        std::string output = OutputOf(f, key);
        jobs.push_back({std::move(f), std::move(output), std::move(key), {}});
      }
    } catch (const StopWhenInterrupted::Stopped&) {
      return false;
    }
    return true;
  }

  // What may not be written is settled before anything is: two sources
  // writing one output, a source that would overwrite itself, and outputs
  // that exist (kept unless replacing was asked for). Returns the jobs left.
  std::vector<Job> PlanOutputs(std::vector<Job> jobs, RunTally& tally) {
    std::vector<Job> todo;
    for (Job& job : jobs) {
      if (job.output.empty()) {
        Refuse(job, Outcome::kOutsideTree, tally);
      } else if (!job.output_taken_by.empty()) {
        Refuse(job, Outcome::kOutputTaken, tally, job.output_taken_by);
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
    std::string reason = ReasonText(why, job.output, other);
    if (why == Outcome::kOutputExists) reason += "; use --force to replace it";
    Report(job.source + ": " + reason);
    WriteReportLine({job.source, job.output, why, reason, SizeOf(job.source)});
  }

  // Skipped quietly when asked to, else reported as a failure.
  void KeepExistingOutput(const Job& job, RunTally& tally) {
    if (!options_.skip_existing) {
      Refuse(job, Outcome::kOutputExists, tally);
      return;
    }
    tally.NotConverted(job.source, Outcome::kSkipped, job.output);
    ++skipped_;
    WriteReportLine({job.source, job.output, Outcome::kSkipped,
                     ReasonText(Outcome::kSkipped, job.output),
                     SizeOf(job.source), SizeOf(job.output)});
  }

  // Converts `todo` with at most the jobs option's threads in all: one file
  // per worker, and spare threads for stripes of big files.
  void RunJobs(const std::vector<Job>& todo, RunTally& tally) {
    const int budget =
        options_.jobs > 0 ? options_.jobs : imaging::HardwareThreads();
    const int workers = static_cast<int>(
        std::min<size_t>(budget, std::max<size_t>(todo.size(), 1)));
    JobOptions job_options;
    job_options.png.effort = options_.effort;
    job_options.png.threads = std::max(1, budget / workers);
    job_options.png.cancel = interrupt_;
    job_options.keep_source_time = options_.keep_time;
    job_options.make_folders = options_.keep_tree;
    progress_ = TerminalProgress(err_, show_progress_, todo.size());
    // Alone, a worker takes the files in the list's order (and reports
    // them so); several start with the largest.
    std::vector<size_t> order(todo.size());
    if (workers > 1) {
      std::vector<uint64_t> sizes;
      sizes.reserve(todo.size());
      for (const Job& job : todo) sizes.push_back(SizeOf(job.source));
      order = StartOrder(sizes);
    } else {
      std::iota(order.begin(), order.end(), size_t{0});
    }
    // Fewer threads than asked for, when the system gives no more, share the
    // work: the pool's caller works too.
    imaging::WorkPool pool(workers - 1);
    pool.ForEach(todo.size(), [&](size_t k) {
      if (Interrupted()) return;
      const Job& job = todo[order[k]];
      const auto started = std::chrono::steady_clock::now();
      const JobResult result =
          ConvertFile(LoadBitmap, job.source, job.output, job_options);
      ReportLine line;
      line.source = job.source;
      line.output = job.output;
      line.outcome = result.outcome;
      if (report_.wanted()) {
        line.milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started)
                .count();
        line.bytes_in = SizeOf(job.source);
        if (result.converted()) line.bytes_out = SizeOf(job.output);
        line.detail = ReasonText(result.outcome, result.detail);
      }
      std::lock_guard lock(mu_);
      Record(job, result, tally);
      WriteReportLine(line);
    });
  }

  // Called under `mu_`. A file abandoned because the run was interrupted is
  // no failure of its own.
  void Record(const Job& job, const JobResult& result, RunTally& tally) {
    ++done_;
    tally.Record(job.source, job.output, result);
    if (!result.converted() &&
        !(Interrupted() && result.outcome == Outcome::kCancelled))
      Report(job.source + ": " + ReasonText(result.outcome, result.detail));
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
  const std::vector<std::string> listed_;  // the names of --files-from
  RunReport& report_;
  bool report_failed_ = false;
  std::FILE* const err_;
  const std::atomic<bool>* const interrupt_;
  const bool show_progress_;
  std::mutex mu_;
  TerminalProgress progress_;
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
    std::fputs(kHelpText, out);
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
  std::vector<std::string> listed;
  if (!parsed->files_from.empty()) {
    const bool standard_input = parsed->files_from == "-";
    std::FILE* in = standard_input
                        ? stdin
                        : native::OpenStdioFile(parsed->files_from, "rb");
    if (in == nullptr) {
      std::fprintf(err, "%s: cannot read the list '%s': %s\n", kProgram,
                   parsed->files_from.c_str(), std::strerror(errno));
      return 2;
    }
    listed = ReadNames(in, parsed->null_separated);
    if (!standard_input) std::fclose(in);
  }
  RunReport report(parsed->report, out);
  if (!report.ok()) {
    std::fprintf(err, "%s: cannot write the report '%s': %s\n", kProgram,
                 parsed->report.c_str(), std::strerror(errno));
    return 2;
  }
  return ConvertRun(*parsed, std::move(listed), report, err, interrupt).Run();
}

}  // namespace tessaline::cli
