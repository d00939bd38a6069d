// Adding a folder's bitmaps: the "Add All BMP File(s) In Folder" button.
#include "app/main_window.h"
#include "filelist/add_files.h"

namespace tessaline {

void MainWindow::OnAddFolder() {
  AddFolderByPicker(AddContext{
      dialogs(), this, [this](const QString& path) { AppendFile(path); },
      [this](Pointer pointer) { SetPointer(pointer); },
      [this](const QString& title, const QString& initial_folder) {
        return BrowseForFolder(dialogs(), this, title, initial_folder);
      }});
}

}  // namespace tessaline
