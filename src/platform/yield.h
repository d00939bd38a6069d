// The event-loop yield of long operations, the wait for work done beside the
// event loop, and how a close abandons them.
#ifndef TESSALINE_PLATFORM_YIELD_H_
#define TESSALINE_PLATFORM_YIELD_H_

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tessaline {

// Thrown out of a yield once the program is ending: a scan or run waiting in
// a yield is abandoned where it stands, with no further message or handler.
// Deliberately not a std::exception, so no error trap takes it for a failure.
struct Abandoned {};

// Lets pending events run, then returns; throws Abandoned when the program
// began to end meanwhile (or had already).
void YieldToEventLoop();

// Marks the program as ending; every later yield throws Abandoned.
void RequestAbandon();
bool AbandonRequested();

// How long a close waits for work beside the event loop to stop before the
// program ends without it: a read or write on a file system that stopped
// answering never returns.
inline constexpr auto kCloseGrace = std::chrono::milliseconds(1500);

// Runs `work` on a thread of its own while this thread keeps handling events
// (repaints, the pointer, a second press, a close); returns its result, or
// throws its failure here. When the program begins to end meanwhile, raises
// `cancel` and waits for the work to stop, then throws Abandoned; work that
// has not stopped after kCloseGrace calls `end_now`, which must not return.
// Without a thread to be had, the work runs here and the window waits.
template <typename Work>
auto RunBesideEventLoop(Work&& work, std::atomic<bool>& cancel,
                        const std::function<void()>& end_now)
    -> decltype(work()) {
  using Result = decltype(work());
  std::optional<Result> result;
  std::exception_ptr failure;
  std::atomic<bool> done{false};
  // The worker wakes this thread through an event for `waker`; the timer
  // notices a close within a few milliseconds when nothing else arrives.
  QObject waker;
  QTimer watch;
  watch.start(10);
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
      done.store(true);
      QMetaObject::invokeMethod(
          &waker, [] {}, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    return work();
  }
  while (!done.load() && !AbandonRequested())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (!done.load()) {
    cancel.store(true);
    const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
    while (!done.load()) {
      if (std::chrono::steady_clock::now() > deadline) end_now();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  worker.join();
  if (AbandonRequested()) throw Abandoned{};
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_YIELD_H_
