// tessaline-convert: converts bitmaps to PNG from the command line.
#ifndef TESSALINE_CLI_CONVERT_CLI_H_
#define TESSALINE_CLI_CONVERT_CLI_H_

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <optional>

#include "imaging/png/png_encoder.h"

namespace tessaline::cli {

struct CliOptions {
  QStringList paths;
  QString output_folder;  // empty: next to each source
  int jobs = 0;           // 0: all cores
  imaging::PngEffort effort = imaging::PngEffort::kDefault;
  bool quiet = false;
  bool keep_time = false;
  bool skip_existing = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. On a usage error returns
// nothing and sets `error` to the message (without the program name).
std::optional<CliOptions> ParseArguments(const QStringList& args,
                                         QString* error);

// The output file for a source: its file name without the last extension
// plus ".png", in `output_folder` or else beside the source.
QString OutputPathFor(const QString& source, const QString& output_folder);

// Runs the whole command; returns the exit status (0 all converted, 1 some
// failed, 2 usage error). `interrupt`, when raised, stops the run early.
int RunConvert(const QStringList& args, std::FILE* out, std::FILE* err,
               const std::atomic<bool>* interrupt = nullptr);

}  // namespace tessaline::cli

#endif  // TESSALINE_CLI_CONVERT_CLI_H_
