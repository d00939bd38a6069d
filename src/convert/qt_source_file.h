// A source file the converter opened, handed to Qt's readers, each platform
// in its own file (qt_source_file_posix.cpp, qt_source_file_win.cpp).
#ifndef TESSALINE_CONVERT_QT_SOURCE_FILE_H_
#define TESSALINE_CONVERT_QT_SOURCE_FILE_H_

#include <QFile>

#include "imaging/source_file.h"

namespace tessaline {

// Opens `file` for reading on `source`'s open file; false when Qt refuses it.
// `file` must not outlive `source`.
bool OpenAsQFile(imaging::SourceFile& source, QFile& file);

}  // namespace tessaline

#endif  // TESSALINE_CONVERT_QT_SOURCE_FILE_H_
