// The folder scan as the window runs it: the add-folder button, the drop on
// the list and the sample loader. The walk and its rules are the Qt-free
// scan's (scan_core.h); this part adds the window's error trap and yields,
// and passes by names the window cannot hold as text (not UTF-8).
//
// A folder list holds folder paths that each end with the native separator;
// its order is the order in which files are later appended.
#ifndef TESSALINE_FILELIST_FOLDER_SCAN_H_
#define TESSALINE_FILELIST_FOLDER_SCAN_H_

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace tessaline {

class Dialogs;

// The file pass's two tests (scan_core.h) for paths as the window holds
// them; the add-folder handler runs them inside its own error trap.
bool IsLeftOutName(const QString& name);
bool HasAddableAttributes(const QString& path);

// Where the window's walk examines a folder, told the step's number
// (steps::get_sub_directories in util/report_steps.h): kExamineEntry,
// kEnterEntry and kListSubFolders for an entry, kKeepSubFolder for a kept
// sub-folder. What the probe throws there stands for the file system's
// failure at that step; the window's walk looks without a probe, tests give
// one that fails.
class ScanProbe {
 public:
  virtual ~ScanProbe() = default;
  virtual void Examining(int line, const QString& folder) = 0;
};

// Appends to `folders` the acceptable sub-folders of its entries: with
// `include_deeper` every level, one whole level after the other; otherwise
// only the immediate sub-folders. An entry whose sub-folders cannot be listed
// for lack of permission or a bad path is removed. Never throws an Error:
// unexpected failures are shown as the error report through `dialogs`.
// Yields to the event loop while it walks (Abandoned passes through).
// Within one call each folder (device and inode) is taken at most once, so
// link cycles end at once and a link to a folder elsewhere is followed once.
void CollectSubFolders(Dialogs& dialogs, QWidget* owner, QStringList& folders,
                       bool include_deeper, ScanProbe* probe = nullptr);

// Names (without folder) of the files of `folder` that match `pattern`
// ("*.bmp", "*.*"; case-insensitive) and can be opened, in NTFS-like order.
// `folder` may end with the separator or not. A folder that cannot be read
// gives no names, as a directory search there would find none.
QStringList ListFolderFiles(const QString& folder, const QString& pattern);

// The scan of the add-folder button without a window: `folder` and all its
// sub-folders, then their files matching `pattern`, with the button's rules
// (names starting with "~" skipped, only files that open; paths collapsed).
// Returns the full paths in the order the button appends them. Usable
// without a running event loop or QApplication. Unexpected failures of the
// sub-folder walk go to `reports` when given, else to standard error; a file
// that cannot be examined is skipped.
QStringList ScanFolderForFiles(const QString& folder, const QString& pattern,
                               Dialogs* reports = nullptr);

// Calls `append` with every file of the folders in `folders` that matches
// `pattern`, with the rules above; files that fail to be examined are
// skipped. Shared by the drop and ScanFolderForFiles.
void AppendFolderFiles(const QStringList& folders, const QString& pattern,
                       const std::function<void(const QString&)>& append);

}  // namespace tessaline

#endif  // TESSALINE_FILELIST_FOLDER_SCAN_H_
