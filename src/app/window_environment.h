// What the window takes from the machine it runs on: where the program's
// shipped files are, and how the bytes of each PNG reach its file. main()
// gives the installed program's; tests give folders of their own and a file
// system that fills up or stops answering when they say so.
#ifndef TESSALINE_APP_WINDOW_ENVIRONMENT_H_
#define TESSALINE_APP_WINDOW_ENVIRONMENT_H_

#include <QString>

#include "imaging/png/png_encoder.h"
#include "platform/folders.h"

namespace tessaline {

struct WindowEnvironment {
  // The folder of the pointers, skin, icons and Samples, spelt with the
  // platform's separator and without a trailing one.
  QString program_folder = ProgramFolder();
  // How the PNG writer's bytes reach each file; empty means the system's own.
  imaging::FileWrite write;
};

}  // namespace tessaline

#endif  // TESSALINE_APP_WINDOW_ENVIRONMENT_H_
