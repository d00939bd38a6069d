// Adding a folder's bitmaps: the "Add All BMP File(s) In Folder" button.
#include "app/form1.h"

namespace tessaline {

void Form1::PushButton4_Click() {}

}  // namespace tessaline
