// Adding files: the "Add BMP File(s)" button and files dropped on the list.
#include "app/main_window.h"
#include "filelist/add_files.h"

namespace tessaline {

namespace {

// Neither way of adding shows the busy pointer or picks a folder.
AddContext AddingTo(MainWindow& form) {
  return AddContext{form.dialogs(),
                    &form,
                    [&form](const QString& path) { form.AppendFile(path); },
                    {},
                    {}};
}

}  // namespace

void MainWindow::OnAddFiles() { AddFilesByDialog(AddingTo(*this)); }

void MainWindow::OnFilesDropped(const QStringList& paths) {
  AddDroppedPaths(AddingTo(*this), paths);
}

}  // namespace tessaline
