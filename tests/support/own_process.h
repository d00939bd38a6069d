// For tests whose subject ends the program: once a close or an abandon has
// marked the program as ending, every later yield in that process throws
// Abandoned and no handler of the window runs, so such a test must not share
// its process with the tests after it.
#ifndef TESSALINE_TESTS_SUPPORT_OWN_PROCESS_H_
#define TESSALINE_TESTS_SUPPORT_OWN_PROCESS_H_

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tessaline::testing {

// Runs `body` and ends the process, with status 1 when one of its checks
// failed. A death test's process reports nothing itself, so the failures
// are kept and told through the error output, which the test shows.
[[noreturn]] inline void RunBodyAndExit(const std::function<void()>& body) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter keep(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,
        &results);
    body();
  }
  bool failed = false;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    failed = true;
    std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?",
                 r.line_number(), r.message());
  }
  // Without running the destructors of a program in mid-test.
  std::fflush(nullptr);
  std::_Exit(failed ? 1 : 0);
}

// Runs `body` in a process of its own: this test program started again and
// brought through the same test to this point (GoogleTest's "threadsafe"
// death test, which Windows has too), so the fixture there is a fresh one of
// its own. The body's checks are made in that process; the test fails
// unless none failed, and shows those that did.
inline void InOwnProcess(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunBodyAndExit(body), ::testing::ExitedWithCode(0), "");
}

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_OWN_PROCESS_H_
