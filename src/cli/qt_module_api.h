// The plain C calls between tessaline-convert and its Qt module
// (tessaline-convert-qt), which holds everything that needs Qt: the folder
// scan of the window and the readers of formats other than BMP. The command
// loads the module only when a source needs it, so converting bitmaps never
// pays for starting Qt.
//
// No C++ exception crosses these calls: each returns a TessalineQtOutcome.
// Texts and path lists come back in blocks from malloc() that the caller
// releases with free().
#ifndef TESSALINE_CLI_QT_MODULE_API_H_
#define TESSALINE_CLI_QT_MODULE_API_H_

#include <cstddef>

// Windows builds export the module's symbols through CMake instead
// (WINDOWS_EXPORT_ALL_SYMBOLS).
#if defined(_WIN32)
#define TESSALINE_QT_EXPORT
#else
#define TESSALINE_QT_EXPORT __attribute__((visibility("default")))
#endif

namespace tessaline::imaging {
class Picture;
}

extern "C" {

// Raised whenever these calls or the Picture class change, so that a module
// left over from another build is refused instead of misread.
#define TESSALINE_QT_INTERFACE 1

enum TessalineQtStatus {
  kTessalineQtOk = 0,
  kTessalineQtError = 1,     // a tessaline::Error: number and description
  kTessalineQtNoMemory = 2,  // std::bad_alloc
  kTessalineQtFailed = 3,    // any other exception; message says what
};

struct TessalineQtOutcome {
  int status;        // a TessalineQtStatus
  int error_number;  // the Error's number for kTessalineQtError, else 0
  char* message;     // UTF-8 description, or null; the caller frees it
};

// TESSALINE_QT_INTERFACE as the module was built.
typedef int (*TessalineQtInterfaceFn)(void);
TESSALINE_QT_EXPORT int tessaline_qt_interface(void);

// ScanFolderForFiles(folder, pattern): the files in the order the window's
// folder button adds them. On success `*paths` holds `*size` bytes: each path
// as the file system holds it, followed by a NUL.
typedef TessalineQtOutcome (*TessalineQtScanFolderFn)(const char* folder,
                                                      const char* pattern,
                                                      char** paths,
                                                      size_t* size);
TESSALINE_QT_EXPORT TessalineQtOutcome tessaline_qt_scan_folder(
    const char* folder, const char* pattern, char** paths, size_t* size);

// LoadPicture(path). On success `*picture` is a new picture that the caller
// owns and deletes.
typedef TessalineQtOutcome (*TessalineQtLoadPictureFn)(
    const char* path, tessaline::imaging::Picture** picture);
TESSALINE_QT_EXPORT TessalineQtOutcome tessaline_qt_load_picture(
    const char* path, tessaline::imaging::Picture** picture);

}  // extern "C"

#endif  // TESSALINE_CLI_QT_MODULE_API_H_
