// tessaline-convert: converts bitmaps to PNG from the command line.
//
// Qt-free: paths are the bytes the file system holds, as given on the command
// line and as folder searches (filelist/scan_core.h) find them. Only bitmaps
// are converted; any other source is reported as not a bitmap. The options
// it takes are in convert_cli_options.h.
#ifndef TESSALINE_CLI_CONVERT_CLI_H_
#define TESSALINE_CLI_CONVERT_CLI_H_

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/convert_cli_options.h"

namespace tessaline::cli {

// Runs the whole command; returns the exit status (0 all converted or
// skipped, 1 some not, 2 usage error). `interrupt`, when raised, stops the
// run at the next file or row; the file in hand is abandoned.
int RunConvert(const std::vector<std::string>& args, std::FILE* out,
               std::FILE* err, const std::atomic<bool>* interrupt = nullptr);

}  // namespace tessaline::cli

#endif  // TESSALINE_CLI_CONVERT_CLI_H_
