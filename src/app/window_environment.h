// What the window takes from the machine it runs on: where the program's
// shipped files are, how the bytes of each PNG reach its file, and the
// encoder's start and stop. main()
// gives the installed program's; tests give folders of their own and a file
// system that fills up or stops answering when they say so.
#ifndef TESSALINE_APP_WINDOW_ENVIRONMENT_H_
#define TESSALINE_APP_WINDOW_ENVIRONMENT_H_

#include <QString>
#include <functional>

#include "imaging/png/png_encoder.h"
#include "platform/folders.h"

namespace tessaline {

struct WindowEnvironment {
  // The folder of the pointers, skin, icons and Samples, spelt with the
  // platform's separator and without a trailing one.
  QString program_folder = ProgramFolder();
  // How the PNG writer's bytes reach each file; empty means the system's own.
  imaging::FileWrite write;
  // Starts the PNG encoder when the window loads; false or an Error makes
  // the window say the engine failed and convert nothing. Stops it at close.
  // The encoder is built in, so the program's own always starts; tests make
  // the start or the stop fail.
  std::function<bool()> start_encoder = [] { return true; };
  std::function<void()> stop_encoder = [] {};
};

}  // namespace tessaline

#endif  // TESSALINE_APP_WINDOW_ENVIRONMENT_H_
