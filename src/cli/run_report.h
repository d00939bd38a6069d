// The per-file report of tessaline-convert (--report): one JSON object a
// line, written whole and flushed as each file ends, so that another
// program can follow it and a run stopped by a signal leaves only whole
// lines.
#ifndef TESSALINE_CLI_RUN_REPORT_H_
#define TESSALINE_CLI_RUN_REPORT_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "convert/conversion_outcome.h"

namespace tessaline::cli {

struct ReportLine {
  std::string source;
  std::string output;
  Outcome outcome = Outcome::kConverted;
  std::string detail;  // the reason in words, for files not converted
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
  int64_t milliseconds = 0;
};

// The line for `line`, ending in a newline:
// {"source":…,"output":…,"outcome":"converted"|"skipped"|"failed",
//  "reason":…,"detail":…,"bytes_in":N,"bytes_out":N,"ms":N}
// "reason" names the typed outcome ("not_read", "output_exists", …) and is
// absent, like "detail", for converted files. Paths are bytes: bytes that
// are not UTF-8 are written as the escapes U+DC80 to U+DCFF, which
// Python's os.fsencode turns back into those bytes.
std::string ReportText(const ReportLine& line);

// The name a report gives an outcome.
const char* OutcomeName(Outcome outcome);

class RunReport {
 public:
  // No report when `path` is empty; `standard_output` for "-".
  RunReport(const std::string& path, std::FILE* standard_output);
  ~RunReport();
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // False when the file could not be opened (errno set).
  bool ok() const { return !wanted_ || file_ != nullptr; }
  bool wanted() const { return wanted_; }
  // Writes the line in one write and flushes it; false on a write error.
  bool Write(const ReportLine& line);

 private:
  bool wanted_ = false;
  bool owned_ = false;
  std::FILE* file_ = nullptr;
};

}  // namespace tessaline::cli

#endif  // TESSALINE_CLI_RUN_REPORT_H_
