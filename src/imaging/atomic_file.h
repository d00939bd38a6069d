// Writing a file so that it is either all there or not changed at all: the
// data go to a temporary file in the target's own folder, which is put in the
// target's place only once complete. Qt-free.
//
// What protects the user's files is respected: a target its owner cannot
// write is refused (on Windows, one with the read-only attribute), a
// symbolic link is written through (the file it names is replaced, the link
// stays), and a replaced file keeps its permission bits (and its owner and
// group where the process may set them; on Windows its hidden, system and
// archive attributes). On Windows a name the system forbids (CON, "a?b",
// a trailing dot) is refused with the reason.
//
// Our files must never be a way in for another user: on POSIX a link is
// followed only where the kernel's rule for protected links would follow it,
// whatever the machine's setting (see MayFollowLink), the temporary file is
// made exclusively and readable by others only once complete, and every step
// after the path is resolved works from the one open folder, so nothing can
// redirect the rename.
#ifndef TESSALINE_IMAGING_ATOMIC_FILE_H_
#define TESSALINE_IMAGING_ATOMIC_FILE_H_

#include <string>

namespace tessaline::imaging {

// How writing one file ended.
struct WriteResult {
  enum class Status {
    kWritten,
    kCancelled,   // the caller asked to stop; nothing was changed
    kIoError,     // the file system refused; see the numbers
    kBadPicture,  // the picture cannot be written in this format
  };
  Status status = Status::kWritten;
  // kIoError: the program's error number (70 for "Permission denied", 53,
  // 76, else 5) and the system's errno value behind it.
  int error_number = 0;
  int system_error = 0;
  // Why, for the user, without any "could not be written" in front:
  // "Permission denied", "No space left on device", "the picture has no
  // pixels".
  std::string description;

  bool written() const { return status == Status::kWritten; }
  static WriteResult Written() { return {}; }
  static WriteResult Cancelled();
  static WriteResult IoError(int system_error, std::string description = {});
  static WriteResult BadPicture(std::string description);
};

// Thrown by AtomicFile and by the sinks that write into one.
struct FileFailure {
  int system_error;
  std::string description;  // empty: the system's text for system_error
};

// The new content of one file while it is being written. The destructor
// removes the temporary file unless Commit() put it in place, on every way
// out, exceptions included.
class AtomicFile {
 public:
  // Resolves `path` (a symbolic link leads to the file it names), checks
  // that it may be replaced and creates the temporary file. Throws
  // FileFailure: the target is a folder, not a regular file, a dangling
  // link, a link another user placed in a shared folder, protected against
  // writing, or its folder refuses the new file.
  explicit AtomicFile(const std::string& path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Where the data go until Commit(): a file descriptor (on Windows the C
  // runtime's, over the file's handle).
  int descriptor() const { return fd_; }

  // Gives the new file the old one's permission bits (and owner and group,
  // where allowed), closes it and renames it over the target. Throws
  // FileFailure; the temporary file is then removed by the destructor.
  void Commit();

 private:
  // On POSIX the target's folder, opened once, and the names in it; on
  // Windows no folder (-1) and full paths.
  int folder_ = -1;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool replaces_ = false;  // the target exists
  unsigned mode_ = 0;      // its permission bits, or those of a new file; on
                           // Windows its attributes that the new file keeps
  unsigned owner_ = 0;
  unsigned group_ = 0;
  bool committed_ = false;
};

// For a process that must end now, while writers may be stuck in a system
// call that never returns: removes the temporary files of every write under
// way and lets no write start or complete afterwards. Safe to call from any
// thread; waits at most a moment for a writer that holds the registry.
void AbandonPendingWrites();

// Creates the folders missing on the way to the file `path` names, as the
// writer walks to a file: a link that the kernel's protected-links rule
// would refuse is refused here too, so no folder is made where another user
// pointed. Throws FileFailure when a folder cannot be made or reached.
void MakeFoldersFor(const std::string& path);

// The kernel's rule for protected links: a link in a folder that is both
// sticky and writable by everyone (/tmp, a shared drop folder) is followed
// only when it belongs to the user following it or to the folder's owner,
// so another user cannot point our writes at a file of their choosing.
bool MayFollowLink(unsigned folder_mode, unsigned folder_owner,
                   unsigned link_owner, unsigned follower);

}  // namespace tessaline::imaging

#endif  // TESSALINE_IMAGING_ATOMIC_FILE_H_
