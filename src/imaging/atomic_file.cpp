#include "imaging/atomic_file.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "imaging/atomic_file_internal.h"
#include "platform/error.h"

// The registry of writes under way and the results are shared; making,
// committing and removing the files is each platform's own
// (atomic_file_posix.cpp, atomic_file_win.cpp).
namespace tessaline::imaging {

namespace atomic_internal {

PendingWrites& Pending() {
  static PendingWrites* pending = new PendingWrites;
  return *pending;
}

}  // namespace atomic_internal

using atomic_internal::Pending;
using atomic_internal::PendingWrites;

WriteResult WriteResult::Cancelled() {
  WriteResult r;
  r.status = Status::kCancelled;
  r.description = "cancelled";
  return r;
}

WriteResult WriteResult::IoError(int system_error, std::string description) {
  WriteResult r;
  r.status = Status::kIoError;
  r.system_error = system_error;
  r.error_number = ErrnoToErrorNumber(system_error);
  r.description = description.empty() ? std::strerror(system_error)
                                      : std::move(description);
  return r;
}

WriteResult WriteResult::BadPicture(std::string description) {
  WriteResult r;
  r.status = Status::kBadPicture;
  r.description = std::move(description);
  return r;
}

void AbandonPendingWrites() {
  PendingWrites& pending = Pending();
  pending.abandoned.store(true);
  // A writer stuck while holding the registry (a rename on a dead network
  // mount) must not keep the process alive.
  if (!pending.mu.try_lock_for(std::chrono::milliseconds(300))) return;
  for (const atomic_internal::TempFile& temp : pending.temps)
    atomic_internal::RemoveTemporary(temp);
  pending.temps.clear();
  pending.mu.unlock();
}

bool MayFollowLink(unsigned folder_mode, unsigned folder_owner,
                   unsigned link_owner, unsigned follower) {
  constexpr unsigned kSticky = 01000;
  constexpr unsigned kOthersWrite = 0002;
  if (link_owner == follower) return true;
  if ((folder_mode & (kSticky | kOthersWrite)) != (kSticky | kOthersWrite))
    return true;
  return link_owner == folder_owner;
}

}  // namespace tessaline::imaging
