// The one failure type of the program: a number and a description.
// Qt-free so that the imaging core, the fuzzer and the headless converter can
// raise it too.
#ifndef TESSALINE_PLATFORM_ERROR_H_
#define TESSALINE_PLATFORM_ERROR_H_

#include <stdexcept>
#include <string>

namespace tessaline {

// Numbers as the platform numbers them where the program names a number.
namespace errnum {
inline constexpr int kInvalidArgument =
    5;  // "Invalid procedure call or argument"
inline constexpr int kTypeMismatch = 13;      // "Type mismatch"
inline constexpr int kFileNotFound = 53;      // "File not found"
inline constexpr int kPermissionDenied = 70;  // "Permission denied"
inline constexpr int kPathFileAccess = 75;    // "Path/File access error"
inline constexpr int kPathNotFound = 76;      // "Path not found"
inline constexpr int kInvalidPicture = 481;   // "Invalid picture"
inline constexpr int kFileNameBufferTooSmall = 20476;
}  // namespace errnum

// The platform's standard description for a number, or "" when it has none.
const char* StandardDescription(int number);

class Error : public std::runtime_error {
 public:
  // A failure with the platform's standard description for `number`.
  explicit Error(int number);
  Error(int number, std::string description);

  int number() const { return number_; }
  // UTF-8 text shown to the user.
  const char* description() const { return what(); }

 private:
  int number_;
};

// Maps an errno value from a failed open/stat to the program's numbers:
// ENOENT -> 53, EACCES/EPERM -> 70, ENOTDIR/ENAMETOOLONG/ELOOP -> 76, else 5.
int ErrnoToErrorNumber(int err);

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_ERROR_H_
