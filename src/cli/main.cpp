// Entry point of tessaline-convert.
#include <signal.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/convert_cli.h"

namespace {
std::atomic<bool> g_interrupt{false};
void OnSignal(int) { g_interrupt.store(true); }
}  // namespace

int main(int argc, char** argv) {
  // System error texts and the summary's numbers follow the user's locale.
  std::setlocale(LC_ALL, "");
  // Names are taken as the file system holds them, not through a locale.
  const std::vector<std::string> args(argv + 1, argv + argc);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const int status =
      tessaline::cli::RunConvert(args, stdout, stderr, &g_interrupt);
  return g_interrupt.load() ? 130 : status;
}
