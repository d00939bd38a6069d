// The conversion run: the "Start Converting" button.
#include "app/form1.h"

namespace tessaline {

void Form1::PushButton2_Click() {}

}  // namespace tessaline
