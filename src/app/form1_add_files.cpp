// Adding files: the "Add BMP File(s)" button and files dropped on the list.
#include "app/form1.h"

namespace tessaline {

void Form1::PushButton1_Click() {}

void Form1::ListView1_OLEDragDrop(const QStringList& paths) { (void)paths; }

}  // namespace tessaline
