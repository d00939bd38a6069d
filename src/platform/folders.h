// Where the program's shipped data and the user's desktop are.
#ifndef TESSALINE_PLATFORM_FOLDERS_H_
#define TESSALINE_PLATFORM_FOLDERS_H_

#include <QString>

namespace tessaline {

// The folder that holds the data shipped with the program, without a
// trailing separator (except the root): <prefix>/share/tessaline when the
// program is installed, otherwise the executable's own folder. On Windows
// the executable's folder (the data is unpacked beside it).
QString ProgramFolder();

// The user's desktop folder as the desktop environment (on Windows, the
// shell) names it, without a trailing separator; on POSIX the home folder
// when that desktop folder does not exist; "" when none is known.
QString DesktopLocation();

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_FOLDERS_H_
