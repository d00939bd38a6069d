// The command line of tessaline-convert: its options, as parsed from the
// arguments, and the help that describes them.
#ifndef TESSALINE_CLI_CONVERT_CLI_OPTIONS_H_
#define TESSALINE_CLI_CONVERT_CLI_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "imaging/png/png_encoder.h"

namespace tessaline::cli {

struct CliOptions {
  std::vector<std::string> paths;
  std::string output_folder;  // empty: next to each source
  int jobs = 0;               // 0: all cores
  imaging::PngEffort effort = imaging::PngEffort::kDefault;
  bool quiet = false;
  bool keep_time = false;
  bool skip_existing = false;
  bool force = false;  // replace outputs that exist
  // Outputs keep the sources' folders below the output folder.
  bool keep_tree = false;
  // More sources, one name a line (NUL-separated with `null_separated`);
  // "-" is standard input.
  std::string files_from;
  bool null_separated = false;
  // This process converts only share `shard` of `shards` (1-based).
  int shard = 1;
  int shards = 1;
  // One JSON line a file goes here; "-" is standard output.
  std::string report;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. On a usage error returns
// nothing and sets `error` to the message (without the program name).
std::optional<CliOptions> ParseArguments(const std::vector<std::string>& args,
                                         std::string* error);

// What --help prints.
extern const char kHelpText[];

}  // namespace tessaline::cli

#endif  // TESSALINE_CLI_CONVERT_CLI_OPTIONS_H_
