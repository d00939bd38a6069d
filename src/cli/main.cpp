// Entry point of tessaline-convert.
#include <signal.h>

#include <QCoreApplication>
#include <QFile>
#include <atomic>
#include <cstdio>

#include "cli/convert_cli.h"

namespace {
std::atomic<bool> g_interrupt{false};
void OnSignal(int) { g_interrupt.store(true); }
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Names are taken as the file system holds them, not through a locale.
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QFile::decodeName(argv[i]);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const int status =
      tessaline::cli::RunConvert(args, stdout, stderr, &g_interrupt);
  return g_interrupt.load() ? 130 : status;
}
