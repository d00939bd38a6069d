/*
 * Gives each error number its standard description and maps a failed system call's errno onto
 * those numbers; an Error carries both, with the description as what().
 */
#include "platform/error.h"

#include <cerrno>

namespace tessaline {

const char* StandardDescription(int number) {
  switch (number) {
    case errnum::kInvalidArgument:
      return "Invalid procedure call or argument";
    case errnum::kTypeMismatch:
      return "Type mismatch";
    case errnum::kFileNotFound:
      return "File not found";
    case errnum::kPermissionDenied:
      return "Permission denied";
    case errnum::kPathFileAccess:
      return "Path/File access error";
    case errnum::kPathNotFound:
      return "Path not found";
    case errnum::kInvalidPicture:
      return "Invalid picture";
    // Numbers without a standard text, 20476 among them, get an empty description.
    default:
      return "";
  }
}

Error::Error(int number) : Error(number, StandardDescription(number)) {}

Error::Error(int number, std::string description)
    : std::runtime_error(std::move(description)), number_(number) {}

int ErrnoToErrorNumber(int err) {
  switch (err) {
    case ENOENT:
      return errnum::kFileNotFound;
    case EACCES:
    case EPERM:
      return errnum::kPermissionDenied;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return errnum::kPathNotFound;
    // Any errno not listed, EEXIST or EISDIR for example, falls back to 5.
    default:
      return errnum::kInvalidArgument;
  }
}

}  // namespace tessaline
