// Every test process runs with a private home, settings folder and runtime
// folder, and no real display, so a test can never touch the user's settings
// or desktop, however it is started (ctest, by hand, from a debugger).
#ifndef TESSALINE_TESTS_SUPPORT_TEST_ENV_H_
#define TESSALINE_TESTS_SUPPORT_TEST_ENV_H_

namespace tessaline::testing {

// Sets HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR (under the build tree's
// test-home folder) and QT_QPA_PLATFORM=offscreen, creating the folders. On
// Windows: a private profile folder (USERPROFILE) and registry instead.
void SetUpPrivateTestEnvironment();

#ifdef _WIN32
// Makes this process's HKEY_CURRENT_USER a fresh, empty key; answers the
// override it replaced, for RestoreUserRegistry, which deletes the fresh key.
void* UseFreshUserRegistry();
void RestoreUserRegistry(void* previous);
#endif

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_TEST_ENV_H_
