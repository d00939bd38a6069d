// How an interrupted run of tessaline-convert ends, whatever told it to stop
// (a signal on POSIX, a console event on Windows): the run is asked to stop
// at its next row or file; if it has not finished within the grace period
// (a read or write on a file system that stopped answering never returns),
// the temporary files of the writes in hand are removed and the process
// ends with 128 + the signal's number.
#ifndef TESSALINE_CLI_RUN_INTERRUPT_H_
#define TESSALINE_CLI_RUN_INTERRUPT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessaline::cli {

inline constexpr auto kStopGrace = std::chrono::milliseconds(700);

class RunInterrupt {
 public:
  // The run watches this flag.
  const std::atomic<bool>* flag() const { return &interrupted_; }

  // Asks the run to stop; safe in a signal handler (only atomics).
  void Request(int signal);
  // Request, then waits out the grace period and ends the process if the
  // run has not finished. For a thread of its own, never a signal handler.
  void RequestAndEnforce(int signal);
  // The run has returned: a waiting RequestAndEnforce lets it end normally.
  void Finished();
  // The run's exit status, or 128 + the signal when it was interrupted.
  int ExitStatus(int run_status) const;

 private:
  std::atomic<bool> interrupted_{false};
  std::atomic<int> signal_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
};

// One for the process, never destroyed: a thread may still be waiting in
// RequestAndEnforce while the process ends.
RunInterrupt& ProcessInterrupt();

}  // namespace tessaline::cli

#endif  // TESSALINE_CLI_RUN_INTERRUPT_H_
