/*
 * Loads the Qt module from the program's own folder on first need and turns its plain C calls back
 * into C++ calls that throw. QtModule::Get runs LoadModule once and keeps either a QtModule
 * holding the two function pointers or the reason loading failed; every later call returns that
 * same result. LoadModule takes the executable's path, replaces its file name with
 * TESSALINE_QT_MODULE, opens the library and checks its interface number before looking up the
 * calls. ScanFolder and LoadPicture pass each outcome through Rethrow, which frees the module's
 * message and throws an Error or std::bad_alloc.
 */
#include "cli/qt_module_client.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace tessaline::cli {
namespace {

// The module's functions, or why they are missing.
struct Loaded {
  void* scan_folder = nullptr;
  void* load_picture = nullptr;
  std::string failure;
};

#ifdef _WIN32

Loaded LoadModule() {
  Loaded loaded;
  std::wstring path(MAX_PATH, L'\0');
  // A result that fills the whole buffer may be cut short, so the buffer doubles (MAX_PATH, then
  // twice that) until the length returned is smaller than the buffer.
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(),
                                       static_cast<DWORD>(path.size()));
    if (n == 0) {
      loaded.failure = "the program's own folder is unknown";
      return loaded;
    }
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Keeps everything up to and including the last separator, which is the program's folder.
  path.resize(path.find_last_of(L"\\/") + 1);
  for (const char* c = TESSALINE_QT_MODULE; *c != '\0'; ++c)
    path.push_back(static_cast<wchar_t>(*c));  // the name is plain ASCII
  const HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    loaded.failure = std::string(TESSALINE_QT_MODULE) +
                     " could not be loaded (error " +
                     std::to_string(GetLastError()) + ")";
    return loaded;
  }
  auto symbol = [&](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
  };
  auto interface = reinterpret_cast<TessalineQtInterfaceFn>(
      symbol("tessaline_qt_interface"));
  // The number is checked before any other call is looked up, so a module from another build is
  // never called further.
  if (interface == nullptr || interface() != TESSALINE_QT_INTERFACE) {
    loaded.failure =
        std::string(TESSALINE_QT_MODULE) + " belongs to another build";
    return loaded;
  }
  loaded.scan_folder = symbol("tessaline_qt_scan_folder");
  loaded.load_picture = symbol("tessaline_qt_load_picture");
  return loaded;
}

#else

Loaded LoadModule() {
  Loaded loaded;
  std::string path(256, '\0');
  // readlink neither adds a NUL nor reports being cut short; a result as long as the buffer is
  // taken as possibly cut, and the buffer grows from 256 to 512 and beyond.
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) {
      loaded.failure = "the program's own folder is unknown";
      return loaded;
    }
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.rfind('/') + 1);
  path += TESSALINE_QT_MODULE;
  // Local: the module's copies of the engine must not stand in for ours.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = ::dlerror();
    loaded.failure = error != nullptr ? error : path + " could not be loaded";
    return loaded;
  }
  auto interface = reinterpret_cast<TessalineQtInterfaceFn>(
      ::dlsym(module, "tessaline_qt_interface"));
  if (interface == nullptr || interface() != TESSALINE_QT_INTERFACE) {
    loaded.failure = path + " belongs to another build";
    return loaded;
  }
  loaded.scan_folder = ::dlsym(module, "tessaline_qt_scan_folder");
  loaded.load_picture = ::dlsym(module, "tessaline_qt_load_picture");
  return loaded;
}

#endif

// Turns the module's outcome back into what the call threw there.
void Rethrow(const TessalineQtOutcome& outcome) {
  // The text is copied before the free, so the block is released on every path, including the
  // throwing ones.
  const std::string message =
      outcome.message != nullptr ? outcome.message : std::string();
  std::free(outcome.message);
  switch (outcome.status) {
    case kTessalineQtOk:
      return;
    case kTessalineQtError:
      throw Error(outcome.error_number, message);
    case kTessalineQtNoMemory:
      throw std::bad_alloc();
    default:
      // kTessalineQtFailed, and any status not listed, becomes an Error with kInvalidArgument that
      // carries the module's message.
      throw Error(errnum::kInvalidArgument, message);
  }
}

}  // namespace

const QtModule* QtModule::Get(std::string* why) {
  struct State {
    std::optional<QtModule> module;
    std::string failure;
  };
  // A function-local static is initialized once, even with several threads. A failure is kept as
  // well, so a missing module is not tried again.
  static const State state = [] {
    State s;
    Loaded loaded = LoadModule();
    // Both calls are needed. When one is missing without any loader message, the failure reads
    // "<module> is incomplete".
    if (loaded.scan_folder == nullptr || loaded.load_picture == nullptr) {
      s.failure = loaded.failure.empty()
                      ? std::string(TESSALINE_QT_MODULE) + " is incomplete"
                      : std::move(loaded.failure);
      return s;
    }
    s.module.emplace();
    s.module->scan_folder_ =
        reinterpret_cast<TessalineQtScanFolderFn>(loaded.scan_folder);
    s.module->load_picture_ =
        reinterpret_cast<TessalineQtLoadPictureFn>(loaded.load_picture);
    return s;
  }();
  // `why` is written only when there is no module.
  if (!state.module && why != nullptr) *why = state.failure;
  return state.module ? &*state.module : nullptr;
}

std::vector<std::string> QtModule::ScanFolder(
    const std::string& folder, const std::string& pattern) const {
  char* block = nullptr;
  size_t size = 0;
  Rethrow(scan_folder_(folder.c_str(), pattern.c_str(), &block, &size));
  std::vector<std::string> paths;
  try {
    // Each NUL ends one path. Example: the block "a\0bc\0" of size 5 gives "a" and "bc".
    for (size_t start = 0; start < size;) {
      const size_t end = std::string_view(block, size).find('\0', start);
      paths.emplace_back(block + start, end - start);
      start = end + 1;
    }
  } catch (...) {
    // Frees the module's block if building the list throws.
    std::free(block);
    throw;
  }
  std::free(block);
  return paths;
}

std::unique_ptr<imaging::Picture> QtModule::LoadPicture(
    const std::string& path) const {
  imaging::Picture* picture = nullptr;
  Rethrow(load_picture_(path.c_str(), &picture));
  // The caller now owns the picture, as the interface promises.
  return std::unique_ptr<imaging::Picture>(picture);
}

}  // namespace tessaline::cli
