/*
 * Keeps one process-wide abandon flag, set once and never cleared here, which each yield checks
 * before and after running pending events.
 */
#include "platform/yield.h"

#include <QCoreApplication>
#include <atomic>

namespace tessaline {

namespace {
std::atomic<bool> g_abandon{false};
}

void YieldToEventLoop() {
  if (g_abandon.load()) throw Abandoned{};
  QCoreApplication::processEvents();
  if (g_abandon.load()) throw Abandoned{};
}

void RequestAbandon() { g_abandon.store(true); }
bool AbandonRequested() { return g_abandon.load(); }

}  // namespace tessaline
