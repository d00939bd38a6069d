// Entry point of tessaline-convert.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/convert_cli.h"
#include "imaging/atomic_file.h"

namespace {

// How long a signalled run may take to stop by itself: it stops at the next
// row or file, but a read or write on a file system that stopped answering
// never returns.
constexpr auto kStopGrace = std::chrono::milliseconds(700);

std::atomic<bool> g_interrupt{false};
std::atomic<int> g_signal{0};

// Shared with the signal thread. Never destroyed: that thread may still be
// waiting while the process ends.
struct Ending {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
};

void OnSignal(int signal) {
  g_signal.store(signal);
  g_interrupt.store(true);
}

// Takes SIGINT and SIGTERM as ordinary events on a thread of its own, asks
// the run to stop, and ends the process if it has not stopped in time,
// removing the temporary files of the writes in hand.
void WatchSignals(sigset_t signals, Ending* ending) {
  int signal = 0;
  if (sigwait(&signals, &signal) != 0) return;
  OnSignal(signal);
  std::unique_lock lock(ending->mu);
  if (ending->cv.wait_for(lock, kStopGrace, [&] { return ending->finished; }))
    return;
  tessaline::imaging::AbandonPendingWrites();
  std::fputs("tessaline-convert: interrupted\n", stderr);
  std::_Exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
  // System error texts and the summary's numbers follow the user's locale.
  std::setlocale(LC_ALL, "");
  // Names are taken as the file system holds them, not through a locale.
  const std::vector<std::string> args(argv + 1, argv + argc);

  // Blocked here, before any thread starts, so that every thread inherits
  // the mask and only the watcher receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Reachable for the life of the process, never destroyed.
  static Ending& ending_state = *new Ending;
  Ending* ending = &ending_state;
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    std::thread(WatchSignals, signals, ending).detach();
  } catch (const std::system_error&) {
    // No thread to be had: a handler still stops the run at its next row.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }

  const int status =
      tessaline::cli::RunConvert(args, stdout, stderr, &g_interrupt);
  {
    std::lock_guard lock(ending->mu);
    ending->finished = true;
  }
  ending->cv.notify_all();
  return g_interrupt.load() ? 128 + g_signal.load() : status;
}
