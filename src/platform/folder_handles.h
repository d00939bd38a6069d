// Open handles of the folders a scan is working in, so that each query on a
// path inside them starts from its folder instead of walking the whole path
// again: in a deep tree every path is as long as the depth, and walking each
// one from the root made a scan cost the square of the depth.
#ifndef TESSALINE_PLATFORM_FOLDER_HANDLES_H_
#define TESSALINE_PLATFORM_FOLDER_HANDLES_H_

#include <cstddef>

namespace tessaline {

// While one of these lives on a thread, PathAt on that thread reuses folder
// handles; they are closed when the outermost one ends. Folders renamed
// meanwhile are still reached where they were opened, so keep it to the span
// of one scan.
class FolderHandleScope {
 public:
  FolderHandleScope();
  ~FolderHandleScope();
  FolderHandleScope(const FolderHandleScope&) = delete;
  FolderHandleScope& operator=(const FolderHandleScope&) = delete;

 private:
  bool owns_;
};

// Where a native path's last part is reached from: an open handle of its
// folder and the name in it (trailing separators kept, as they ask for a
// folder), or the working folder (AT_FDCWD) and the whole path when no scope
// is active or the folder cannot be opened, so that failures are those of
// the plain path.
// `name` points into `native_path`, which must outlive the answer.
struct PathAt {
  int folder;
  const char* name;
};
PathAt LocatePath(const char* native_path, size_t size);

// A folder that was opened anyway (to list it) is remembered for the
// queries on its contents that follow; `fd` stays the caller's.
void KeepFolderHandle(const char* native_path, size_t size, int fd);

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_FOLDER_HANDLES_H_
