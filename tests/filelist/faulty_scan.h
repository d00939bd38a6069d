// A look at the window's sub-folder walk that fails where a test says:
// `fault` is called before each step that examines a folder and may throw
// the Error the file system would give there.
#ifndef TESSALINE_TESTS_FILELIST_FAULTY_SCAN_H_
#define TESSALINE_TESTS_FILELIST_FAULTY_SCAN_H_

#include <QString>
#include <functional>

#include "filelist/folder_scan.h"

namespace tessaline::testing {

class FaultyScan : public ScanProbe {
 public:
  void Examining(int line, const QString& folder) override {
    if (fault) fault(line, folder);
  }
  std::function<void(int line, const QString& folder)> fault;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_FILELIST_FAULTY_SCAN_H_
