/*
 * Creates private folders under the build-time TESSALINE_TEST_HOME path, ignoring mkdir failures
 * such as an existing folder, and overwrites any inherited HOME, XDG and Qt platform values.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/test_env.h"

namespace tessaline::testing {

void SetUpPrivateTestEnvironment() {
  const std::string home = TESSALINE_TEST_HOME;
  const std::string config = home + "/config";
  const std::string runtime = home + "/runtime";
  ::mkdir(home.c_str(), 0700);
  ::mkdir(config.c_str(), 0700);
  ::mkdir(runtime.c_str(), 0700);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace tessaline::testing
