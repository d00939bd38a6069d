// tessaline-convert's side of its Qt module: found beside the executable and
// loaded on first use, so that runs over bitmap files never load Qt.
#ifndef TESSALINE_CLI_QT_MODULE_CLIENT_H_
#define TESSALINE_CLI_QT_MODULE_CLIENT_H_

#include <memory>
#include <string>
#include <vector>

#include "cli/qt_module_api.h"
#include "imaging/image.h"

namespace tessaline::cli {

class QtModule {
 public:
  // The module, loaded by the first call (from any thread) and kept until
  // the process ends. Null when it cannot be loaded; `why` (when given) then
  // says why, e.g. the dynamic loader's message naming the missing file.
  static const QtModule* Get(std::string* why = nullptr);

  // The window's folder scan of `folder` for `pattern`. Throws Error and
  // std::bad_alloc as the scan does.
  std::vector<std::string> ScanFolder(const std::string& folder,
                                      const std::string& pattern) const;

  // LoadPicture: any format Qt reads. Throws Error (with the module's number
  // and description) and std::bad_alloc.
  std::unique_ptr<imaging::Picture> LoadPicture(const std::string& path) const;

 private:
  TessalineQtScanFolderFn scan_folder_ = nullptr;
  TessalineQtLoadPictureFn load_picture_ = nullptr;
};

}  // namespace tessaline::cli

#endif  // TESSALINE_CLI_QT_MODULE_CLIENT_H_
