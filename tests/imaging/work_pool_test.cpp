// The worker pool: every task runs exactly once whatever the threads, what a
// task throws reaches the caller, waiting threads help, and a system that
// gives no threads still gets the work done.
#include "imaging/work_pool.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessaline::imaging {
namespace {

constexpr int kHelperCounts[] = {0, 1, 3};

TEST(WorkPoolTest, SubmittedTasksRunOnceEach) {
  for (const int helpers : kHelperCounts) {
    SCOPED_TRACE(helpers);
    std::vector<std::atomic<int>> runs(300);
    WorkPool pool(helpers);
    std::vector<WorkPool::Ticket> tickets;
    for (size_t i = 0; i < runs.size(); ++i)
      tickets.push_back(pool.Submit([&runs, i] { ++runs[i]; }));
    // Waiting out of order must work as well as in order.
    for (size_t i = tickets.size(); i-- > 0;) {
      pool.Wait(tickets[i]);
      EXPECT_EQ(runs[i].load(), 1) << i;
    }
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

TEST(WorkPoolTest, ForEachCallsEveryIndexOnce) {
  for (const int helpers : kHelperCounts) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{999}}) {
      SCOPED_TRACE(::testing::Message()
                   << helpers << " helpers, " << count << " calls");
      std::vector<std::atomic<int>> calls(count);
      WorkPool pool(helpers);
      pool.ForEach(count, [&](size_t i) { ++calls[i]; });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
    }
  }
}

TEST(WorkPoolTest, ExceptionsReachTheCaller) {
  for (const int helpers : kHelperCounts) {
    SCOPED_TRACE(helpers);
    WorkPool pool(helpers);
    const WorkPool::Ticket bad =
        pool.Submit([] { throw std::runtime_error("stripe 3 failed"); });
    const WorkPool::Ticket good = pool.Submit([] {});
    try {
      pool.Wait(bad);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "stripe 3 failed");
    }
    EXPECT_NO_THROW(pool.Wait(good));

    // ForEach: the failure stops further indices, and no call is still
    // running when it comes back.
    std::atomic<int> running{0}, started{0};
    try {
      pool.ForEach(10000, [&](size_t i) {
        ++running;
        ++started;
        if (i == 40) {
          --running;
          throw std::invalid_argument("file 40");
        }
        --running;
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "file 40");
    }
    EXPECT_EQ(running.load(), 0);
    // Alone, the caller takes no index after the one that failed. With
    // helpers, how many start while the failure is thrown and caught is the
    // scheduler's affair (under Wine, all of them may): no count is fixed.
    if (helpers == 0) EXPECT_EQ(started.load(), 41);
    // The pool stays usable after a failure.
    std::atomic<int> after{0};
    pool.ForEach(5, [&](size_t) { ++after; });
    EXPECT_EQ(after.load(), 5);
  }
}

// A waiting caller runs queued tasks itself instead of waiting for a helper
// that is busy: otherwise a single busy helper would stall everything.
TEST(WorkPoolTest, WaitingCallerRunsQueuedTasks) {
  WorkPool pool(1);
  ASSERT_EQ(pool.helpers(), 1);
  std::atomic<bool> release{false}, blocking{false};
  const WorkPool::Ticket busy = pool.Submit([&] {
    blocking = true;
    while (!release) std::this_thread::yield();
  });
  while (!blocking) std::this_thread::yield();
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  const WorkPool::Ticket queued =
      pool.Submit([&] { ran_on = std::this_thread::get_id(); });
  pool.Wait(queued);
  EXPECT_EQ(ran_on, caller);
  release = true;
  pool.Wait(busy);
}

// Process limits are POSIX's.
#ifndef _WIN32
constexpr uid_t kNobody = 65534;

// Under a process limit no thread or only some can be started: the pool
// makes do with what it got and still runs every task. Checked in a child
// process that gives up the administrator's rights, whom limits don't bind.
TEST(WorkPoolTest, FewerThreadsWhenTheSystemGivesNoMore) {
  for (const rlim_t limit : {1, 2}) {
    SCOPED_TRACE(limit);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::geteuid() == 0 &&
          (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        _exit(99);
      const rlimit nproc{limit, limit};
      if (::setrlimit(RLIMIT_NPROC, &nproc) != 0) _exit(98);
      WorkPool pool(3);
      // One process and no thread; one process and at most one helper.
      if (pool.helpers() > static_cast<int>(limit) - 1) _exit(10);
      std::vector<std::atomic<int>> runs(100);
      std::vector<WorkPool::Ticket> tickets;
      for (size_t i = 0; i < 50; ++i)
        tickets.push_back(pool.Submit([&runs, i] { ++runs[i]; }));
      for (const WorkPool::Ticket& t : tickets) pool.Wait(t);
      pool.ForEach(50, [&](size_t i) { ++runs[50 + i]; });
      for (const std::atomic<int>& r : runs)
        if (r.load() != 1) _exit(11);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot give up rights";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}
#endif

}  // namespace
}  // namespace tessaline::imaging
