// What tests of the writers look at: a file's bytes read or written whole
// (std::runtime_error when it cannot be), temporary files left behind, and
// the process's open descriptors. Qt-free; POSIX.
#ifndef TESSALINE_TESTS_SUPPORT_WRITTEN_FILES_H_
#define TESSALINE_TESTS_SUPPORT_WRITTEN_FILES_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaline::testing {

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path,
                      const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// True when `folder` or a folder below it holds a writer's temporary file.
inline bool HasTemporaryFile(const std::string& folder) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.path().filename().string().rfind(".tessaline-", 0) == 0) return true;
  return false;
}

inline int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_WRITTEN_FILES_H_
