// main() for tests without widgets.
#include <gtest/gtest.h>

#include "support/test_env.h"

int main(int argc, char** argv) {
  tessaline::testing::SetUpPrivateTestEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
