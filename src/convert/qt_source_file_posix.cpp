#include "convert/qt_source_file.h"

namespace tessaline {

bool OpenAsQFile(imaging::SourceFile& source, QFile& file) {
  // The descriptor stays the source's, which closes it.
  return file.open(source.handle(), QIODevice::ReadOnly,
                   QFileDevice::DontCloseHandle);
}

}  // namespace tessaline
