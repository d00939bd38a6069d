// Real permission and limit faults for tests on POSIX: the administrator is
// stopped by neither file modes nor process limits, so a test that needs them
// runs its body in a child process as an ordinary user.
#ifndef TESSALINE_TESTS_SUPPORT_CHILD_PROCESS_H_
#define TESSALINE_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <functional>

namespace tessaline::testing {

// The user the child becomes ("nobody").
inline constexpr uid_t kUnprivilegedUser = 65534;

// Runs `body` in a child process, as kUnprivilegedUser when this process is
// root, and returns the child's exit status: what `body` returned, 125 when
// the child could not give up its rights, -1 when it did not exit normally.
int RunAsUnprivilegedChild(const std::function<int()>& body);

// The same as `user` (and the group of that number), for tests that need
// several users: 125 when this process could not become that user.
int RunAsChild(uid_t user, const std::function<int()>& body);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_CHILD_PROCESS_H_
