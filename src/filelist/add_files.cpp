#include "filelist/add_files.h"

#include "filelist/folder_scan.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/folder_handles.h"
#include "util/error_report.h"
#include "util/error_trap.h"
#include "util/paths.h"
#include "util/report_steps.h"
#include "util/settings.h"

namespace tessaline {

namespace {

// A dropped path is a folder when it can be found and has the directory
// attribute; a path that vanished or cannot be examined is not one.
bool IsDroppedFolder(const QString& path) {
  try {
    return FileExists(path) && (FileAttributes(path) & attr::kDirectory) != 0;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

void AddFolderByPicker(const AddContext& context) {
  namespace step = steps::add_folder;
  const QChar sep = NativeSeparator();
  ErrorTrap trap(context.dialogs, context.owner, routine::kAddFolder);
  trap.Run([&] {
    const QString extension = QStringLiteral("bmp");
    QString picked;
    trap.Step(step::kPickFolder, [&] {
      const QString initial = ReadSetting(kLastFolderKey, QString());
      picked = context.pick_folder
                   ? context.pick_folder(kPickFolderTitle, initial)
                   : context.dialogs.BrowseForFolder(context.owner,
                                                     kPickFolderTitle, initial);
    });
    if (picked.isEmpty()) return;
    // Remembered before the scan, so a scan that is abandoned still keeps it.
    trap.Step(step::kRememberFolder,
              [&] { WriteSetting(kLastFolderKey, picked); });
    trap.Step(step::kBusyPointer, [&] { context.set_pointer(Pointer::kBusy); });
    // The scan and the file pass reach each folder from its parent's handle.
    const FolderHandleScope handles;
    QStringList folders;
    trap.Step(step::kStartFolderList,
              [&] { folders = QStringList{picked + sep}; });
    trap.Step(step::kCollectSubFolders, [&] {
      CollectSubFolders(context.dialogs, context.owner, folders, true,
                        context.scan_probe);
    });
    const QString pattern = QStringLiteral("*.") + extension;
    for (const QString& entry : folders) {
      QString folder;
      trap.Step(step::kFolderWithoutSeparator,
                [&] { folder = entry.left(entry.size() - 1); });
      QStringList names;
      trap.Step(step::kListFiles,
                [&] { names = ListFolderFiles(folder, pattern); });
      for (const QString& name : names) {
        if (trap.Test(step::kLeftOutName, [&] { return IsLeftOutName(name); }))
          continue;
        QString path;
        trap.Step(step::kJoinPath, [&] { path = folder + sep + name; });
        if (trap.Test(step::kAddableFile,
                      [&] { return HasAddableAttributes(path); }))
          trap.Step(step::kAppendFile,
                    [&] { context.append(CollapseSeparators(path)); });
      }
    }
    trap.Step(step::kDefaultPointer,
              [&] { context.set_pointer(Pointer::kDefault); });
  });
}

void AddFilesByDialog(const AddContext& context) {
  namespace step = steps::add_files;
  ErrorTrap trap(context.dialogs, context.owner, routine::kAddFiles);
  trap.Filter(errnum::kFileNameBufferTooSmall, [&] {
    context.dialogs.ShowPlain(context.owner, kTooManyFilesMessage);
  });
  trap.Run([&] {
    // The dialog always allows several files, explorer style, long names.
    QString file_name;
    trap.Step(step::kPickFiles, [&] {
      file_name = context.dialogs.OpenFileNames(context.owner, kAddFilesTitle,
                                                kBitmapFilter);
    });
    if (file_name.isEmpty()) return;
    // One file: its full path. Several: the folder, then each name, joined
    // by NUL characters; a file from another folder comes as its full path.
    QStringList parts;
    trap.Step(step::kSplitAnswer, [&] { parts = file_name.split(QChar(0)); });
    if (parts.size() == 1) {
      trap.Step(step::kAppendSingleFile, [&] { context.append(parts.at(0)); });
      return;
    }
    for (qsizetype i = 1; i < parts.size(); ++i) {
      QString path;
      // A root folder already ends with the separator: collapsing mends the
      // doubled one.
      trap.Step(step::kJoinPath, [&] {
        path = IsFullPath(parts.at(i))
                   ? parts.at(i)
                   : parts.at(0) + NativeSeparator() + parts.at(i);
      });
      trap.Step(step::kCollapsePath, [&] { path = CollapseSeparators(path); });
      trap.Step(step::kAppendFile, [&] { context.append(path); });
    }
  });
}

void AddDroppedPaths(const AddContext& context, const QStringList& paths) {
  const qsizetype count = paths.size();
  for (qsizetype i = 0; i < count; ++i) {
    const QString& path = paths.at(i);
    // A drop has no error report of its own: a path that fails is passed
    // over, and the rest of the drop goes on.
    try {
      if (IsDroppedFolder(path)) {
        QStringList folders{path + NativeSeparator()};
        CollectSubFolders(context.dialogs, context.owner, folders, true,
                          context.scan_probe);
        AppendFolderFiles(folders, QStringLiteral("*.*"), context.append);
      } else {
        context.append(path);
      }
    } catch (const std::exception&) {
    }
  }
}

}  // namespace tessaline
