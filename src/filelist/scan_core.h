// The folder scan without Qt: the add-folder button's rules and order on
// paths as the file system holds them (bytes), for the headless converter.
// The window's scan (filelist/folder_scan.h) gives the same list; a name
// that is not UTF-8, which the window cannot hold, is found here too.
//
// The rules: the chosen folder and its sub-folders, breadth-first, one whole
// level after the other, each level in NTFS-like name order under its parent;
// each folder (device and inode) entered at most once per scan, so link
// cycles end at once; sub-folders whose names hold control codes are passed
// by, hidden system folders (attributes 22 and 1046, only seen on Windows) are
// neither entered nor kept, and a path of kMaxPath or more is not entered. A
// folder whose sub-folders cannot be listed for lack of permission or a bad
// path is dropped with its files. Then each folder's regular files that
// match the pattern and open, in name order, but for names starting with
// "~" and, on Windows, files whose attributes are exactly hidden + archive.
// On POSIX queries start from open folder handles, as the window's do.
//
// A folder list holds folder paths that each end with the separator ("/",
// on Windows "\\"); its order is the order in which files are later taken.
#ifndef TESSALINE_FILELIST_SCAN_CORE_H_
#define TESSALINE_FILELIST_SCAN_CORE_H_

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaline::scan {

// The steps of a scan, each run through ScanHooks::Step with the folder it
// concerns.
enum class ScanStep {
  kLevel,      // a level of entries is about to be entered (its first one)
  kEnter,      // whether an entry is entered; true when it is
  kList,       // listing an entered folder's sub-folders
  kSubFolder,  // one name of that listing (the sub-folder's path)
  kKeep,       // the keep test of a sub-folder; true when it is kept
  kFiles,      // listing a folder's files
};

// A step's work, passed by reference: it lives only for the Step call.
class StepBody {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, StepBody>) StepBody(
      F&& f)  // NOLINT(google-explicit-constructor): a function argument
      : object_(&f), call_([](void* o) {
          return static_cast<bool>(
              (*static_cast<std::remove_reference_t<F>*>(o))());
        }) {}
  bool operator()() const { return call_(object_); }

 private:
  void* object_;
  bool (*call_)(void*);
};

// What a caller puts around the steps of a scan. Each step runs through
// Step, which calls `body` and returns its answer; it may pause first, run
// the body inside an error trap (answering for a failed test itself), or
// throw to stand for a fault there.
//
// What a step throws: an Error from kEnter, kList or kSubFolder ends the
// work on that entry (lack of permission, 70, or a bad path, 76, drops it;
// anything else passes it over and keeps it); an Error from kKeep leaves
// the sub-folder out; an Error from kFiles leaves that folder's files out.
// Anything that is not an Error (an interruption) ends the whole scan.
class ScanHooks {
 public:
  virtual ~ScanHooks() = default;
  virtual bool Step(ScanStep step, const std::string& folder, StepBody body);
};

// Appends to `folders` the acceptable sub-folders of its entries: with
// `include_deeper` every level, one whole level after the other; otherwise
// only the immediate sub-folders. Entries that cannot be listed are removed
// (see above).
void GetSubFolders(std::vector<std::string>& folders, bool include_deeper,
                   ScanHooks& hooks);

// True when a folder name holds a control code (below 32, or 127 to 159, as
// UTF-16 code units); such folders are passed by.
bool HasUnsafeCharacter(std::string_view name);

// The file pass's two tests, shared by every way of adding a folder: a
// listed name starting with "~" is left out, and so is a file whose
// attributes are exactly hidden + archive (native::HasSkippedFileAttributes;
// only Windows has the archive bit). Neither throws.
bool IsLeftOutName(std::string_view name);
bool HasAddableAttributes(const std::string& path);

// Names (without folder) of the regular files of `folder` that match
// `pattern` (platform/native_files.h WildcardMatch) and open, in name
// order; none when the folder cannot be read. `folder` may end with "/".
std::vector<std::string> ListFolderFiles(const std::string& folder,
                                         std::string_view pattern);

// Calls `append` with the path of every file of the folders in `folders`
// that ListFolderFiles gives and the two tests above let through; paths
// have doubled separators halved.
void AppendFolderFiles(const std::vector<std::string>& folders,
                       std::string_view pattern,
                       const std::function<void(std::string)>& append,
                       ScanHooks& hooks);

// `folder` and all its sub-folders, then their files: the full paths in the
// order the add-folder button appends them.
std::vector<std::string> ScanFolderForFiles(const std::string& folder,
                                            std::string_view pattern,
                                            ScanHooks& hooks);
std::vector<std::string> ScanFolderForFiles(const std::string& folder,
                                            std::string_view pattern);

}  // namespace tessaline::scan

#endif  // TESSALINE_FILELIST_SCAN_CORE_H_
