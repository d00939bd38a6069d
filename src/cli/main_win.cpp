// Entry point of tessaline-convert on Windows. Arguments are taken as UTF-16
// from the system and passed on as UTF-8, never through the ANSI code page;
// Ctrl+C, Ctrl+Break and closing the console window stop the run as the
// POSIX signals do.
// windows.h comes before the other system headers.
// clang-format off
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "cli/convert_cli.h"
#include "imaging/atomic_file.h"
#include "platform/wide_text.h"

namespace {

// How long an interrupted run may take to stop by itself: it stops at the
// next row or file, but a read or write on a share that stopped answering
// never returns.
constexpr auto kStopGrace = std::chrono::milliseconds(700);

std::atomic<bool> g_interrupt{false};
std::atomic<int> g_signal{0};

// Shared with the handler's thread. Never destroyed: that thread may still
// be waiting while the process ends.
struct Ending {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
};
Ending& g_ending = *new Ending;

// The system runs this on a thread of its own. It asks the run to stop and
// ends the process if it has not stopped in time, removing the temporary
// files of the writes in hand.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
      signal = SIGTERM;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  g_interrupt.store(true);
  std::unique_lock lock(g_ending.mu);
  if (g_ending.cv.wait_for(lock, kStopGrace, [] { return g_ending.finished; }))
    return TRUE;
  tessaline::imaging::AbandonPendingWrites();
  std::fputs("tessaline-convert: interrupted\n", stderr);
  std::fflush(stderr);
  std::_Exit(128 + g_signal.load());
}

std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide != nullptr && i < count; ++i)
    args.push_back(tessaline::win::Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace

int main() {
  // Names in messages are UTF-8; the console shows them as such, and the
  // progress bar's escapes move the cursor instead of printing.
  SetConsoleOutputCP(CP_UTF8);
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode))
    SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  const std::vector<std::string> args = Arguments();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

  const int status =
      tessaline::cli::RunConvert(args, stdout, stderr, &g_interrupt);
  {
    std::lock_guard lock(g_ending.mu);
    g_ending.finished = true;
  }
  g_ending.cv.notify_all();
  return g_interrupt.load() ? 128 + g_signal.load() : status;
}
