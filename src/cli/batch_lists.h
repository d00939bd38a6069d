// What tessaline-convert needs to take a share of a batch: the names of a
// list file, and which share a file belongs to.
#ifndef TESSALINE_CLI_BATCH_LISTS_H_
#define TESSALINE_CLI_BATCH_LISTS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::cli {

// The names in `in`, as bytes whatever their encoding: one a line (a CR
// before the newline is dropped, as lists written on Windows have it), or
// each ended by NUL when `null_separated`. Empty names are skipped; the last
// name needs no terminator.
std::vector<std::string> ReadNames(std::FILE* in, bool null_separated);

// The share (1 to `shares`) of a file whose path, relative to the folder it
// was found in or as it was given, is `key`. It depends on the key's bytes
// alone, so that every worker agrees without talking to the others, a rerun
// puts each file in the same share, and new files move no other file.
int ShareOf(std::string_view key, int shares);

// The order in which several workers start a batch whose files have these
// sizes: the largest first, so that a long file does not start last while
// the other workers run out of files; equal sizes keep the list's order.
std::vector<size_t> StartOrder(const std::vector<uint64_t>& sizes);

}  // namespace tessaline::cli

#endif  // TESSALINE_CLI_BATCH_LISTS_H_
