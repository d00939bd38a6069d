/*
 * Runs a test body in a forked child, first switching to another user id when needed, and turns
 * how the child ended into a plain number. RunAsUnprivilegedChild only picks the user and hands on
 * to RunAsChild.
 */
#include "support/child_process.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaline::testing {

int RunAsUnprivilegedChild(const std::function<int()>& body) {
  return RunAsChild(::geteuid() == 0 ? kUnprivilegedUser : ::geteuid(), body);
}

int RunAsChild(uid_t user, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Groups, then group id, then user id: once setuid has run, the group set could no longer be
    // dropped.
    if (::geteuid() != user && (::setgroups(0, nullptr) != 0 ||
                                ::setgid(user) != 0 || ::setuid(user) != 0))
      ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tessaline::testing
