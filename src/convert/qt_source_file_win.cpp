#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "convert/qt_source_file.h"

namespace tessaline {

bool OpenAsQFile(imaging::SourceFile& source, QFile& file) {
  // Qt takes a C runtime descriptor; closing that closes the handle too.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(source.Release()),
                                 _O_RDONLY | _O_BINARY);
  return file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

}  // namespace tessaline
