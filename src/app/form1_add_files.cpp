// Adding files: the "Add BMP File(s)" button and files dropped on the list.
#include "app/form1.h"
#include "filelist/add_files.h"

namespace tessaline {

namespace {

// Neither way of adding shows the busy pointer or picks a folder.
AddContext AddingTo(Form1& form) {
  return AddContext{form.dialogs(),
                    &form,
                    [&form](const QString& path) { form.AppendFile(path); },
                    {},
                    {}};
}

}  // namespace

void Form1::PushButton1_Click() { AddFilesByDialog(AddingTo(*this)); }

void Form1::ListView1_OLEDragDrop(const QStringList& paths) {
  AddDroppedPaths(AddingTo(*this), paths);
}

}  // namespace tessaline
