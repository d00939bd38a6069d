// A few helper threads that run queued tasks, for work cut into pieces: the
// stripes of one picture, the files of a batch. Qt-free.
//
// The calling thread works too: while it waits for a task it runs queued
// ones itself. So a pool that got fewer threads than asked for, or none at
// all (a process limit, a system out of threads), still does all the work,
// only on fewer threads, and the results are the same.
#ifndef TESSALINE_IMAGING_WORK_POOL_H_
#define TESSALINE_IMAGING_WORK_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaline::imaging {

// The threads this machine runs at once, at least 1: the budget of a run
// when the user sets none.
int HardwareThreads();

class WorkPool {
 private:
  struct Task;

 public:
  // One submitted task, to wait for.
  class Ticket {
   public:
    Ticket() = default;

   private:
    friend class WorkPool;
    explicit Ticket(std::shared_ptr<Task> task) : task_(std::move(task)) {}
    std::shared_ptr<Task> task_;
  };

  // Starts up to `helpers` threads besides the caller's; fewer, down to
  // none, when the system gives no more.
  explicit WorkPool(int helpers);
  // Drops the tasks not started, waits for the running ones and joins every
  // helper: on every way out, exceptions included, nothing is left running.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // The helper threads that were started.
  int helpers() const { return static_cast<int>(threads_.size()); }

  // Queues `task` for a helper. Without helpers it runs at once, here, while
  // whatever it works on is still in the cache.
  Ticket Submit(std::function<void()> task);

  // Returns once the ticket's task has run, running queued tasks on this
  // thread meanwhile, and rethrows what the task threw.
  void Wait(const Ticket& ticket);

  // Calls fn(0) ... fn(count - 1), each once, on the helpers and the calling
  // thread, and returns when all calls have ended. Once a call throws, the
  // indices not yet started are skipped, and the first exception is rethrown
  // here after the calls still running have ended.
  void ForEach(size_t count, const std::function<void(size_t)>& fn);

 private:
  struct Task {
    std::function<void()> run;
    bool done = false;
    std::exception_ptr error;
  };

  void HelperLoop();
  // Runs the next queued task; `lock` is held on entry and on return.
  void RunQueued(std::unique_lock<std::mutex>& lock);
  static void Run(Task& task);

  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<std::shared_ptr<Task>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tessaline::imaging

#endif  // TESSALINE_IMAGING_WORK_POOL_H_
