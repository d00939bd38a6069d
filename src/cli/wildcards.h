// Wildcards in the arguments, for Windows, where no shell expands them:
// `tessaline-convert *.bmp` in cmd.exe gets the pattern itself.
#ifndef TESSALINE_CLI_WILDCARDS_H_
#define TESSALINE_CLI_WILDCARDS_H_

#include <string>
#include <vector>

namespace tessaline::cli {

// Each argument that holds "*" or "?" in its last part and names no existing
// entry is replaced by the files and folders its folder holds that match it
// (native::WildcardMatch: letters in either case), in the folder's name
// order, spelt with the folder part as given; one that matches nothing stays
// as it is, to be reported as missing. Options (before "--") and their
// values are left alone.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args);

}  // namespace tessaline::cli

#endif  // TESSALINE_CLI_WILDCARDS_H_
