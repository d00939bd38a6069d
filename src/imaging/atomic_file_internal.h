// What the platforms' AtomicFile code (atomic_file_posix.cpp,
// atomic_file_win.cpp) shares with the registry of writes under way.
#ifndef TESSALINE_IMAGING_ATOMIC_FILE_INTERNAL_H_
#define TESSALINE_IMAGING_ATOMIC_FILE_INTERNAL_H_

#include <atomic>
#include <compare>
#include <mutex>
#include <set>
#include <string>

namespace tessaline::imaging::atomic_internal {

// A temporary file being written: on POSIX its name in an open folder, on
// Windows (folder -1) its full path.
struct TempFile {
  int folder;
  std::string name;
  auto operator<=>(const TempFile&) const = default;
};

// The temporary files being written, so that a process ending in a hurry can
// remove them. Never destroyed: writers may still run while the process
// ends.
struct PendingWrites {
  std::timed_mutex mu;
  std::set<TempFile> temps;
  std::atomic<bool> abandoned{false};
};

PendingWrites& Pending();

// Removes a temporary file, even while a writer still has it open; each
// platform's own.
void RemoveTemporary(const TempFile& temp);

}  // namespace tessaline::imaging::atomic_internal

#endif  // TESSALINE_IMAGING_ATOMIC_FILE_INTERNAL_H_
