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

#include <csignal>
#include <string>
#include <vector>

#include "cli/convert_cli.h"
#include "cli/run_interrupt.h"
#include "cli/wildcards.h"
#include "platform/wide_text.h"

namespace {

using tessaline::cli::ProcessInterrupt;

// The system runs this on a thread of its own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      ProcessInterrupt().RequestAndEnforce(SIGINT);
      return TRUE;
    case CTRL_BREAK_EVENT:
      ProcessInterrupt().RequestAndEnforce(SIGBREAK);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      ProcessInterrupt().RequestAndEnforce(SIGTERM);
      return TRUE;
    default:
      return FALSE;
  }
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
  // cmd.exe leaves "*.bmp" to the program.
  const std::vector<std::string> args =
      tessaline::cli::ExpandWildcards(Arguments());
  // Made before any handler can run, as a handler must not be the first
  // to make it.
  tessaline::cli::RunInterrupt& interrupt = ProcessInterrupt();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

  const int status =
      tessaline::cli::RunConvert(args, stdout, stderr, interrupt.flag());
  interrupt.Finished();
  return interrupt.ExitStatus(status);
}
