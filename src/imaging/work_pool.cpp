/*
 * Runs tasks on a fixed set of helper threads fed from one queue guarded by mu_. Submit queues a
 * task and returns a Ticket. Wait runs queued tasks itself until its own is done, so waiting
 * threads work rather than idle. A pool with no helpers runs each task inline in Submit.
 * Exceptions are stored in the task and rethrown by Wait. ForEach spreads indices over the caller
 * and at most count-1 helpers.
 */
#include "imaging/work_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace tessaline::imaging {

WorkPool::WorkPool(int helpers) {
  threads_.reserve(static_cast<size_t>(std::max(helpers, 0)));
  for (int i = 0; i < helpers; ++i) {
    try {
      threads_.emplace_back([this] { HelperLoop(); });
    } catch (const std::system_error&) {
      break;  // the waiting threads run what the missing helpers would have
    }
  }
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkPool::Run(Task& task) {
  try {
    task.run();
  } catch (...) {
    task.error = std::current_exception();
  }
}

WorkPool::Ticket WorkPool::Submit(std::function<void()> task) {
  auto t = std::make_shared<Task>();
  t->run = std::move(task);
  if (threads_.empty()) {
    Run(*t);
    t->done = true;
    return Ticket(std::move(t));
  }
  {
    std::lock_guard lock(mu_);
    queue_.push_back(t);
  }
  work_.notify_one();
  return Ticket(std::move(t));
}

void WorkPool::RunQueued(std::unique_lock<std::mutex>& lock) {
  std::shared_ptr<Task> t = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  Run(*t);
  // Relocked before done is set, because Wait reads done under mu_ and must see it together with
  // the notification.
  lock.lock();
  t->done = true;
  done_.notify_all();
}

void WorkPool::HelperLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    RunQueued(lock);
  }
}

void WorkPool::Wait(const Ticket& ticket) {
  Task& t = *ticket.task_;
  {
    std::unique_lock lock(mu_);
    while (!t.done) {
      if (!queue_.empty()) {
        RunQueued(lock);
      } else {
        done_.wait(lock);
      }
    }
  }
  if (t.error) std::rethrow_exception(t.error);
}

void WorkPool::ForEach(size_t count, const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mu;
  std::exception_ptr error;
  auto calls = [&] {
    // After the first failure no further indices are claimed; calls already running finish.
    while (!failed.load(std::memory_order_relaxed)) {
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        fn(i);
      } catch (...) {
        std::lock_guard lock(error_mu);
        if (!error) error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<Ticket> tickets;
  // The caller runs calls as well, so at most count-1 helpers are asked: count 1 submits nothing
  // and runs fn(0) here.
  const size_t extra = std::min(threads_.size(), count > 0 ? count - 1 : 0);
  for (size_t k = 0; k < extra; ++k) tickets.push_back(Submit(calls));
  calls();
  for (const Ticket& t : tickets) Wait(t);
  if (error) std::rethrow_exception(error);
}

int HardwareThreads() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace tessaline::imaging
