// The folders as Windows names them: the program's from the executable's own
// path, the desktop from the shell, both with backslashes.
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/native_files.h"

namespace tessaline {

QString ProgramFolder() {
  // The data is shipped beside the executable, wherever it was unpacked.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(),
                                       static_cast<DWORD>(path.size()));
    if (n == 0) return QString();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // a long path: truncated, ask again
  }
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return QString();
  return WithoutTrailingSeparators(
      QString::fromStdWString(path.substr(0, slash + 1)));
}

QString DesktopLocation() {
  PWSTR path = nullptr;
  QString desktop;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DEFAULT, nullptr,
                                     &path)))
    desktop = QString::fromWCharArray(path);
  CoTaskMemFree(path);  // also on failure, as the shell asks
  return WithoutTrailingSeparators(desktop);
}

}  // namespace tessaline
