// Windows: paths are short (MAX_PATH) and the system has no "at" functions,
// so each query takes the whole path; the scope only marks the scan.
#include "platform/folder_handles.h"

namespace tessaline {

FolderHandleScope::FolderHandleScope() : owns_(false) {}
FolderHandleScope::~FolderHandleScope() = default;

PathAt LocatePath(const char* native_path, size_t) { return {-1, native_path}; }

void KeepFolderHandle(const char*, size_t, int) {}

}  // namespace tessaline
