// The sample files: their record at the first start and the
// "Load Sample/Example Files" button.
#include "app/form1.h"

namespace tessaline {

void Form1::RecordSamplesStep() {}

void Form1::PushButton7_Click() {}

}  // namespace tessaline
