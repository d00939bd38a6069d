// On Windows the settings live in the registry: each test process, and each
// TempHome in it, sees HKEY_CURRENT_USER as a fresh key of its own
// (RegOverridePredefKey), so tests running side by side in one Wine prefix
// never share settings, and the user's own are never touched.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_env.h"

namespace tessaline::testing {

namespace {
constexpr wchar_t kTestKeys[] = L"Software\\Tessaline tests";

// The real HKEY_CURRENT_USER, opened before any override.
HKEY RealUserKey() {
  static const HKEY real = [] {
    HKEY key = nullptr;
    RegOpenCurrentUser(KEY_ALL_ACCESS, &key);
    return key;
  }();
  return real;
}

HKEY current_override = nullptr;
std::wstring private_desktop;  // set up once per process

// The shell names the desktop from the user's registry: the private one.
void NamePrivateDesktop(HKEY user) {
  if (private_desktop.empty()) return;
  RegSetKeyValueW(
      user,
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
      L"User Shell Folders",
      L"Desktop", REG_EXPAND_SZ, private_desktop.c_str(),
      static_cast<DWORD>((private_desktop.size() + 1) * sizeof(wchar_t)));
}

std::wstring FreshKeyName() {
  static std::atomic<int> serial{0};
  return std::wstring(kTestKeys) + L"\\" +
         std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++serial);
}
}  // namespace

void* UseFreshUserRegistry() {
  const std::wstring name = FreshKeyName();
  HKEY fresh = nullptr;
  if (RegCreateKeyExW(RealUserKey(), name.c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &fresh,
                      nullptr) != ERROR_SUCCESS ||
      RegOverridePredefKey(HKEY_CURRENT_USER, fresh) != ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot give the test a registry of its own\n");
    std::abort();
  }
  NamePrivateDesktop(fresh);
  HKEY previous = current_override;
  current_override = fresh;
  return previous;
}

void RestoreUserRegistry(void* previous) {
  HKEY fresh = current_override;
  current_override = static_cast<HKEY>(previous);
  RegOverridePredefKey(HKEY_CURRENT_USER, current_override);
  if (fresh) {
    RegDeleteTreeW(fresh, nullptr);
    RegCloseKey(fresh);
  }
}

void SetUpPrivateTestEnvironment() {
  // A profile folder of the process's own, with the desktop in it: a test
  // that saves to the desktop never reaches the real one.
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring home = std::wstring(temp) + L"tessaline-test-" +
                            std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(home.c_str(), nullptr);
  private_desktop = home + L"\\Desktop";
  CreateDirectoryW(private_desktop.c_str(), nullptr);
  _wputenv_s(L"QT_QPA_PLATFORM", L"offscreen");
  UseFreshUserRegistry();
  // The process's key goes when it ends.
  std::atexit([] { RestoreUserRegistry(nullptr); });
}

}  // namespace tessaline::testing
