// Entry point of tessaline-convert.
#include <pthread.h>
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/convert_cli.h"
#include "cli/run_interrupt.h"

namespace {

using tessaline::cli::ProcessInterrupt;

void OnSignal(int signal) { ProcessInterrupt().Request(signal); }

// Takes SIGINT and SIGTERM as ordinary events on a thread of its own.
void WatchSignals(sigset_t signals) {
  int signal = 0;
  if (sigwait(&signals, &signal) != 0) return;
  ProcessInterrupt().RequestAndEnforce(signal);
}

}  // namespace

int main(int argc, char** argv) {
  // System error texts and the summary's numbers follow the user's locale.
  std::setlocale(LC_ALL, "");
  // Names are taken as the file system holds them, not through a locale.
  const std::vector<std::string> args(argv + 1, argv + argc);

  // Made before any handler can run, as a handler must not be the first
  // to make it.
  tessaline::cli::RunInterrupt& interrupt = ProcessInterrupt();
  // Blocked here, before any thread starts, so that every thread inherits
  // the mask and only the watcher receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    std::thread(WatchSignals, signals).detach();
  } catch (const std::system_error&) {
    // No thread to be had: a handler still stops the run at its next row.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }

  const int status =
      tessaline::cli::RunConvert(args, stdout, stderr, interrupt.flag());
  interrupt.Finished();
  return interrupt.ExitStatus(status);
}
