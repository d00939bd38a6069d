// The progress bar tessaline-convert draws on its terminal.
#ifndef TESSALINE_CLI_TERMINAL_PROGRESS_H_
#define TESSALINE_CLI_TERMINAL_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace tessaline::cli {

// One line, redrawn in place at most every 100 ms: the files done of the
// total, the rate and the time left. Draws nothing when not enabled.
class TerminalProgress {
 public:
  TerminalProgress(std::FILE* err, bool enabled, size_t total)
      : err_(err), enabled_(enabled), total_(total), start_(Clock::now()) {}

  // Called under the run's lock.
  void Update(size_t done, bool force = false);

  // Clears the bar so that a message can take the line.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* err_;
  bool enabled_;
  size_t total_;
  Clock::time_point start_, last_{};
  bool shown_ = false;
};

}  // namespace tessaline::cli

#endif  // TESSALINE_CLI_TERMINAL_PROGRESS_H_
