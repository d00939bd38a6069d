/*
 * Request sets the flag and keeps the first signal; RequestAndEnforce also waits on the condition
 * variable until Finished is called or the grace period runs out.
 */
#include "cli/run_interrupt.h"

#include <cstdio>
#include <cstdlib>

#include "imaging/atomic_file.h"

namespace tessaline::cli {

void RunInterrupt::Request(int signal) {
  int none = 0;
  // Only the first signal is kept: a later one finds signal_ nonzero and the exchange fails.
  signal_.compare_exchange_strong(none, signal);
  interrupted_.store(true);
}

void RunInterrupt::RequestAndEnforce(int signal) {
  Request(signal);
  std::unique_lock lock(mu_);
  // The predicate also covers a Finished that came before the wait began.
  if (cv_.wait_for(lock, kStopGrace, [&] { return finished_; })) return;
  imaging::AbandonPendingWrites();
  std::fputs("tessaline-convert: interrupted\n", stderr);
  std::fflush(stderr);
  std::_Exit(128 + signal_.load());
}

void RunInterrupt::Finished() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
}

int RunInterrupt::ExitStatus(int run_status) const {
  return interrupted_.load() ? 128 + signal_.load() : run_status;
}

RunInterrupt& ProcessInterrupt() {
  static RunInterrupt& interrupt = *new RunInterrupt;
  return interrupt;
}

}  // namespace tessaline::cli
