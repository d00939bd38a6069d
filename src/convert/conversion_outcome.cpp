/*
 * Maps load and write failures to Outcome values, puts each outcome into words, and keeps
 * RunTally, the account of a run. RunTally keys each listed file by name in files_, keeps the
 * listed order in order_ and records results through Record as files end; holders_ maps each
 * output's key to the source that last wrote it, so a later source writing the same output marks
 * the earlier one kReplacedLater. Finish settles files never tried, and Message and Details render
 * the failures in listed order.
 */
#include "convert/conversion_outcome.h"

#include <algorithm>

#include "convert/output_paths.h"
#include "platform/error.h"

namespace tessaline {

Outcome OutcomeOfReadFailure(int error_number) {
  return error_number == errnum::kPathFileAccess ? Outcome::kNotRegularFile
                                                 : Outcome::kNotRead;
}

// For kNotRead and kNotWritten, detail is the failure in words; for kOutputTaken, kOutputExists,
// kSkipped and kReplacedLater it is an output path, and other names the competing source.
std::string ReasonText(Outcome outcome, const std::string& detail,
                       const std::string& other) {
  switch (outcome) {
    case Outcome::kConverted:
      return {};
    case Outcome::kNotRead:
      return "could not be read: " + detail;
    case Outcome::kNotRegularFile:
      return "not a regular file";
    case Outcome::kNotWritten:
      return "could not be written: " + detail;
    case Outcome::kCancelled:
      return "cancelled";
    case Outcome::kNoSaveOption:
      return "nothing was written because no save option is chosen (\"Save "
             "results to this folder:\" or \"Save results in folder of "
             "original file\")";
    case Outcome::kOutputIsSource:
      return "not rewritten: its output would be the source file itself";
    case Outcome::kOutputTaken:
      return "not converted: '" + other + "' already writes '" + detail + "'";
    case Outcome::kOutsideTree:
      return "its path is absolute or climbs out with \"..\", so it cannot "
             "be kept below the output folder";
    case Outcome::kOutputExists:
      return detail + " exists";
    case Outcome::kSkipped:
      return "skipped: " + detail + " exists";
    case Outcome::kReplacedLater:
      return "its output " + detail + " was replaced later in this run by " +
             other + ", which has the same name";
    case Outcome::kMovedAfterTurn:
      return "moved in the list after its turn";
    case Outcome::kRemovedBeforeTurn:
      return "removed from the list before its turn";
    case Outcome::kNotReached:
      break;
  }
  // kNotReached, and any value outside the enum, gets the generic sentence.
  return "was not converted";
}

Outcome OutcomeOf(const imaging::WriteResult& result) {
  switch (result.status) {
    case imaging::WriteResult::Status::kWritten:
      return Outcome::kConverted;
    case imaging::WriteResult::Status::kCancelled:
      return Outcome::kCancelled;
    // Every status other than written or cancelled counts as a write failure.
    default:
      return Outcome::kNotWritten;
  }
}

RunTally::RunTally(const std::vector<std::string>& files) {
  // A name listed twice is kept once: emplace fails for the duplicate, so order_ holds no repeats.
  for (const std::string& file : files)
    if (files_.emplace(file, File{}).second) order_.push_back(file);
}

void RunTally::Converted(const std::string& source, const std::string& output) {
  const std::string key = OutputKey(output);
  const auto held = holders_.find(key);
  // Outputs are compared by their OutputKey, not by spelling. E.g. dir1/x.bmp and then dir2/x.bmp
  // both writing out/x.png: the second call marks dir1/x.bmp kReplacedLater, with detail out/x.png
  // and other dir2/x.bmp.
  if (held != holders_.end() && held->second != source) {
    const auto earlier = files_.find(held->second);
    // Only an earlier source still counted as converted is demoted; one already demoted keeps its
    // outcome.
    if (earlier != files_.end() && earlier->second.converted) {
      File& lost = earlier->second;
      lost.converted = false;
      lost.outcome = Outcome::kReplacedLater;
      lost.detail = output;
      lost.other = source;
    }
    // The replaced source no longer counts as an extra conversion when Finish counts added files.
    others_converted_.erase(held->second);
  }
  holders_[key] = source;
  const auto it = files_.find(source);
  // A source outside the first list is remembered only as converted, for Finish's count of added
  // files.
  if (it == files_.end()) {
    others_converted_.insert(source);
    return;
  }
  // A conversion replaces any earlier failure recorded for the same source.
  it->second = File{true, true, Outcome::kConverted, {}, {}};
}

void RunTally::NotConverted(const std::string& source, Outcome why,
                            const std::string& detail,
                            const std::string& other) {
  const auto it = files_.find(source);
  // A file already converted keeps that state, so a later failure reported for it cannot undo it;
  // sources outside the first list are ignored.
  if (it == files_.end() || it->second.converted) return;
  it->second = File{false, true, why, detail, other};
}

void RunTally::Record(const std::string& source, const std::string& output,
                      const JobResult& result) {
  if (result.converted()) {
    Converted(source, output);
  } else {
    NotConverted(source, result.outcome, result.detail);
  }
}

void RunTally::Finish(const std::vector<std::string>& listed_now) {
  const std::set<std::string> listed(listed_now.begin(), listed_now.end());
  for (auto& [name, file] : files_) {
    if (file.tried) continue;
    // Tried files keep their outcome; untried ones still listed get kMovedAfterTurn, the rest
    // kRemovedBeforeTurn.
    file.outcome = listed.count(name) ? Outcome::kMovedAfterTurn
                                      : Outcome::kRemovedBeforeTurn;
  }
  // added_ counts names listed now that were neither in the first list nor converted as extras,
  // and is recomputed from zero on each Finish.
  added_ = 0;
  for (const std::string& name : listed)
    if (!files_.count(name) && !others_converted_.count(name)) ++added_;
}

int RunTally::converted_count() const {
  return static_cast<int>(
      std::count_if(files_.begin(), files_.end(),
                    [](const auto& entry) { return entry.second.converted; }));
}

Outcome RunTally::OutcomeOf(const std::string& source) const {
  const auto it = files_.find(source);
  return it == files_.end() ? Outcome::kNotReached : it->second.outcome;
}

std::string RunTally::ReasonOf(const std::string& source) const {
  const auto it = files_.find(source);
  if (it == files_.end()) return ReasonText(Outcome::kNotReached);
  return ReasonText(it->second.outcome, it->second.detail, it->second.other);
}

std::vector<std::pair<std::string, std::string>> RunTally::Failures() const {
  std::vector<std::pair<std::string, std::string>> failures;
  for (const std::string& name : order_) {
    const File& file = files_.at(name);
    // Skipped files count as neither converted nor failed, so they appear in no list of failures.
    if (file.converted || file.outcome == Outcome::kSkipped) continue;
    failures.emplace_back(name, ReasonOf(name));
  }
  return failures;
}

namespace {

// A failure's line: the file alone when its reason was said once above.
void AppendFailureLine(std::string& text,
                       const std::pair<std::string, std::string>& failure,
                       bool one_reason) {
  text += '\n';
  text += failure.first;
  if (one_reason) return;
  text += " \u2014 ";
  // The reason follows the file after an em dash.
  text += failure.second;
}

}  // namespace

RunTally::Account RunTally::AccountFor(int max_listed) const {
  Account account;
  account.failures = Failures();
  const auto& failures = account.failures;
  // one_reason needs at least two failures whose reason texts are identical.
  account.one_reason =
      failures.size() > 1 &&
      std::all_of(failures.begin(), failures.end(), [&](const auto& f) {
        return f.second == failures.front().second;
      });
  // Nothing converted, all for one reason (no save option, a full disk...):
  // one sentence says it better than a list of the same line.
  account.one_sentence = account.one_reason && converted_count() == 0;
  // listed lies between 0 and failures.size(), and a negative max_listed lists none. E.g. 12
  // failures with max_listed 10 gives 10, and Message then adds "and 2 more".
  account.listed = account.one_sentence
                       ? 0
                       : std::min(failures.size(),
                                  static_cast<size_t>(std::max(max_listed, 0)));
  return account;
}

std::string RunTally::Message(int max_listed) const {
  std::string text = "Done.";
  const int total = file_count();
  const Account account = AccountFor(max_listed);
  const auto& failures = account.failures;
  if (failures.empty()) {
    // Every file converted.
  } else if (account.one_sentence) {
    text += "\n\nNone of the " + std::to_string(total) +
            " files was converted: " + failures.front().second + ".";
  } else {
    text += "\n\n" + std::to_string(converted_count()) + " of " +
            std::to_string(total) + (total == 1 ? " file was" : " files were") +
            " converted. Not converted:\n";
    if (account.one_reason) {
      // With one reason it is said once, and each line below it gives the file alone.
      text += failures.size() == 2 ? std::string("\nBoth")
                                   : "\nAll " + std::to_string(failures.size());
      text += " for one reason: " + failures.front().second + ".\n";
    }
    for (size_t i = 0; i < account.listed; ++i)
      AppendFailureLine(text, failures[i], account.one_reason);
    if (failures.size() > account.listed) {
      text += "\nand " + std::to_string(failures.size() - account.listed) +
              " more (see the details).";
    }
  }
  return text;
}

std::string RunTally::Details(int max_listed) const {
  const Account account = AccountFor(max_listed);
  const auto& failures = account.failures;
  // Details are only needed when Message left something out: failures past the listed count, or
  // the single sentence that names no file.
  if (failures.size() <= account.listed && !account.one_sentence) return {};
  std::string text = "Not converted (" + std::to_string(failures.size()) +
                     (failures.size() == 1 ? " file)" : " files)");
  text += account.one_reason
              ? ", all for one reason: " + failures.front().second + ".\n"
              : ":\n";
  for (const auto& failure : failures)
    AppendFailureLine(text, failure, account.one_reason);
  return text;
}

}  // namespace tessaline
