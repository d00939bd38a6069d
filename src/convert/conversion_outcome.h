// What became of each file of a run, in the window and in tessaline-convert
// alike, and the closing account made from that. Qt-free.
//
// Paths here are text as the user sees them (UTF-8); the file-system checks
// take native paths.
#ifndef TESSALINE_CONVERT_CONVERSION_OUTCOME_H_
#define TESSALINE_CONVERT_CONVERSION_OUTCOME_H_

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/atomic_file.h"

namespace tessaline {

// What became of one file of a run.
enum class Outcome {
  kConverted,
  kNotRead,            // the source could not be loaded (detail: why)
  kNotRegularFile,     // a pipe, device or socket where a file was expected
  kNotWritten,         // the writer failed (detail: why)
  kCancelled,          // the run was stopped
  kNoSaveOption,       // neither save option is chosen
  kOutputIsSource,     // the output would overwrite the source itself
  kOutputTaken,        // another source of this run writes that output
  kOutsideTree,        // its path cannot be kept below the output folder
  kOutputExists,       // the output exists and replacing was not asked for
  kSkipped,            // the output exists and the user asked to keep it
  kReplacedLater,      // another source of this run overwrote its output
  kMovedAfterTurn,     // moved in the list to a place the run had passed
  kRemovedBeforeTurn,  // removed from the list before the run reached it
  kNotReached,         // the run ended before its turn
};

// How one file ended: kConverted, or why not, with the loader's or writer's
// description.
struct JobResult {
  Outcome outcome = Outcome::kConverted;
  std::string detail;
  bool converted() const { return outcome == Outcome::kConverted; }
};

// The summary's text for a file that was not converted. `detail` is the
// loader's or writer's description, or the output path for the outcomes
// about outputs; `other` the other source of kOutputTaken and
// kReplacedLater.
std::string ReasonText(Outcome outcome, const std::string& detail = {},
                       const std::string& other = {});

// The outcome of a failed write: a cancel, or a file that was not written.
Outcome OutcomeOf(const imaging::WriteResult& result);

// The outcome of a source that failed to load with `error_number` (an errnum
// value): a pipe, device or socket is not a regular file; anything else
// could not be read.
Outcome OutcomeOfReadFailure(int error_number);

// The tally of one run, by file. The run starts with the files it is to
// convert; the same file listed twice is one file, and converting it twice
// counts once. A file counts as converted once one write of it succeeded and
// no later write of another source replaced that output.
class RunTally {
 public:
  explicit RunTally(const std::vector<std::string>& files);

  // `source` was written to `output` (native path, for OutputKey).
  void Converted(const std::string& source, const std::string& output);
  // One attempt at `source` failed. A file converted before stays converted.
  void NotConverted(const std::string& source, Outcome why,
                    const std::string& detail = {},
                    const std::string& other = {});
  // One job's end: Converted or NotConverted.
  void Record(const std::string& source, const std::string& output,
              const JobResult& result);
  // Ends the run: files never reached are explained by where they are now
  // (`listed_now`, the list at the end; moved or removed), and listed files
  // that the run did not start with are counted as added.
  void Finish(const std::vector<std::string>& listed_now);

  int file_count() const { return static_cast<int>(order_.size()); }
  int converted_count() const;
  int added_count() const { return added_; }
  // kConverted, or why the file was not converted; kNotReached for a file
  // not (yet) tried, and for files the run did not start with.
  Outcome OutcomeOf(const std::string& source) const;
  std::string ReasonOf(const std::string& source) const;
  // The files not converted, in the run's order, with their reasons;
  // skipped files are not failures and are left out.
  std::vector<std::pair<std::string, std::string>> Failures() const;

  // The closing box's text. Exactly "Done." when every file was converted.
  // Otherwise "Done.", how many of how many were converted and the first
  // `max_listed` failures ("and N more (see the details)." for the rest).
  // Files added during the run are the front end's to mention. Each failure
  // names its file and reason, except when two or more share one reason: that
  // reason is said once and the files follow by name. When nothing was
  // converted, for one reason, one sentence says so and names no file.
  std::string Message(int max_listed = 10) const;

  // The box's details area: every failure, in the form Message uses, under
  // a heading with their count (and their one reason). Empty when the box
  // text names every failure already, as a list repeated behind a button
  // tells nothing new.
  std::string Details(int max_listed = 10) const;

 private:
  struct File {
    bool converted = false;
    bool tried = false;
    Outcome outcome = Outcome::kNotReached;
    std::string detail;
    std::string other;
  };

  // How the closing box tells the failures.
  struct Account {
    std::vector<std::pair<std::string, std::string>> failures;
    bool one_reason = false;    // two or more, all for one reason
    bool one_sentence = false;  // none converted, all for one reason
    size_t listed = 0;          // failures the box text names
  };
  Account AccountFor(int max_listed) const;

  std::vector<std::string> order_;
  std::map<std::string, File> files_;
  // Output key -> the source whose picture the file now holds.
  std::map<std::string, std::string> holders_;
  // Files the run did not start with but converted all the same (moved
  // into its reach).
  std::set<std::string> others_converted_;
  int added_ = 0;
};

}  // namespace tessaline

#endif  // TESSALINE_CONVERT_CONVERSION_OUTCOME_H_
