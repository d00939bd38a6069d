// A fresh folder under the system's temporary folder for each Windows test,
// removed afterwards, and files made, read and listed there with the
// system's own wide-character calls.
#ifndef TESSALINE_TESTS_WINDOWS_WINDOWS_TEST_FOLDER_H_
#define TESSALINE_TESTS_WINDOWS_WINDOWS_TEST_FOLDER_H_

// No min and max macros from windows.h (the C++ library may have said so
// already).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/source_file.h"
#include "platform/error.h"
#include "platform/wide_text.h"

namespace tessaline::testing {

class WindowsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, base), 0u);
    std::mt19937_64 random{std::random_device{}()};
    dir_ = win::Utf8(base) + "tessaline-win-" + std::to_string(random());
    ASSERT_TRUE(CreateDirectoryW(win::Wide(dir_).c_str(), nullptr));
  }
  void TearDown() override { RemoveTree(dir_); }

  static void RemoveTree(const std::string& path) {
    const std::wstring wide = win::Wide(path);
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::string child = path + "\\" + win::Utf8(name);
        SetFileAttributesW(win::Wide(child).c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveTree(child);
        else
          DeleteFileW(win::Wide(child).c_str());
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(wide.c_str());
  }

  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  static void MakeFolder(const std::string& path) {
    ASSERT_TRUE(CreateDirectoryW(win::Wide(path).c_str(), nullptr)) << path;
  }

  static void WriteBytes(const std::string& path,
                         const std::vector<uint8_t>& bytes) {
    const HANDLE h =
        CreateFileW(win::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
    CloseHandle(h);
    ASSERT_EQ(written, bytes.size());
  }

  static std::vector<uint8_t> ReadBytes(const std::string& path) {
    const imaging::SourceFile file =
        imaging::OpenSourceFile(path, Error(errnum::kFileNotFound));
    std::vector<uint8_t> bytes(file.size());
    EXPECT_EQ(file.ReadAt(0, bytes.data(), bytes.size()), bytes.size());
    return bytes;
  }

  // The names in `folder`, as the system lists them, in UTF-8.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE find =
        FindFirstFileW((win::Wide(folder) + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(win::Utf8(name));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }

  // A symbolic link at `link` to the file `target`; false where the system
  // makes none (no privilege, or Wine, which answers that it made one).
  static bool MakeFileLink(const std::string& link, const std::string& target) {
    if (!CreateSymbolicLinkW(win::Wide(link).c_str(), win::Wide(target).c_str(),
                             0) &&
        !CreateSymbolicLinkW(win::Wide(link).c_str(), win::Wide(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
      return false;
    return GetFileAttributesW(win::Wide(link).c_str()) !=
           INVALID_FILE_ATTRIBUTES;
  }

  std::string dir_;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_WINDOWS_WINDOWS_TEST_FOLDER_H_
