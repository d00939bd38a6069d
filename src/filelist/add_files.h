// The ways of filling the file list apart from the samples: the add-folder
// button, the add-files dialog and a drop of files and folders. Plain
// functions over a small context, so the window stays thin and tests can
// drive them with scripted dialogs.
#ifndef TESSALINE_FILELIST_ADD_FILES_H_
#define TESSALINE_FILELIST_ADD_FILES_H_

#include <QString>
#include <QStringList>
#include <functional>

#include "util/pointers.h"

class QWidget;

namespace tessaline {

class Dialogs;
class ScanProbe;

// What the adding procedures need from the window.
struct AddContext {
  Dialogs& dialogs;
  QWidget* owner = nullptr;
  // Appends one item with this text to the file list.
  std::function<void(const QString&)> append;
  // Sets the window's pointer: busy (hourglass) or the default.
  std::function<void(Pointer)> set_pointer;
  // The folder picker (owner is `owner`); when unset, the dialogs' own.
  std::function<QString(const QString& title, const QString& initial_folder)>
      pick_folder;
  // Looks on at the sub-folder walk (folder_scan.h); none in the window.
  ScanProbe* scan_probe = nullptr;
};

inline const QString kPickFolderTitle = QStringLiteral("Please select folder:");
inline const QString kLastFolderKey = QStringLiteral("LastFolder");
inline const QString kAddFilesTitle =
    QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
inline const QString kBitmapFilter = QStringLiteral("BMP (*.bmp)|*.bmp|");
inline const QString kTooManyFilesMessage = QStringLiteral(
    "You've selected too many files to add.\r\rPlease try adding via the \"Add "
    "All\" button.");

// "Add All BMP File(s) In Folder": picks a folder (starting at LastFolder,
// which is then written back), and appends the bitmaps of it and of every
// sub-folder, breadth-first, while the window shows the busy pointer.
// Failures are reported as the add-folder routine's; nothing is shown at
// the end.
void AddFolderByPicker(const AddContext& context);

// "Add BMP File(s)": the multi-select file dialog; one picked file is
// appended as returned, several as folder + separator + name, collapsed,
// except a file the dialog gives with its own full path (one from another
// folder), which keeps that path.
// Too many files (error 20476) gives a plain message and adds nothing.
void AddFilesByDialog(const AddContext& context);

// A drop on the list: each dropped folder contributes all its files and
// those of its sub-folders ("*.*"); anything else is appended unchanged; in
// the order given. No failure of a path ends the drop or the program.
void AddDroppedPaths(const AddContext& context, const QStringList& paths);

}  // namespace tessaline

#endif  // TESSALINE_FILELIST_ADD_FILES_H_
