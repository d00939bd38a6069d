/*
 * ExpandWildcards walks the arguments once, passing options and the values of those in kTakesValue
 * through untouched, and hands each wildcard argument that names no existing entry to Matches.
 * Matches lists that argument's folder for folders and files matching its last part and prefixes
 * each match with the folder part exactly as written.
 */
#include "cli/wildcards.h"

#include <string_view>

#include "platform/native_files.h"

namespace tessaline::cli {
namespace {

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// The matches of `pattern` as the entries of its folder, or nothing.
std::vector<std::string> Matches(const std::string& pattern) {
  // "C:*.bmp" looks in drive C's working folder.
  const size_t name_at = native::FileNameStart(pattern);
  const std::string folder = pattern.substr(0, name_at);
  const std::string name = pattern.substr(name_at);
  // Only the last part may hold wildcards: a pattern with "*" in its folder part, or one ending in
  // a separator, matches nothing here.
  if (HasWildcard(folder) || name.empty()) return {};
  const std::string look_in = folder.empty() ? "." : folder;
  std::vector<std::string> found;
  try {
    for (const auto kind :
         {native::EntryKind::kFolders, native::EntryKind::kFiles}) {
      for (std::string& entry : native::ListFolder(look_in, name, kind))
        found.push_back(std::move(entry));
    }
  } catch (...) {
    return {};  // an unreadable folder: the pattern is reported as missing
  }
  // Folders and files are gathered in two passes, so this sort merges them back into one name
  // order.
  native::SortByNtfsName(found);
  for (std::string& entry : found) entry = folder + entry;
  return found;
}

}  // namespace

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args) {
  std::vector<std::string> expanded;
  bool options_done = false;
  // The options whose value is the next argument.
  static constexpr std::string_view kTakesValue[] = {
      "-o",       "--output",     "-j",      "--jobs",  "-e",
      "--effort", "--files-from", "--shard", "--report"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      expanded.push_back(arg);
      for (const std::string_view option : kTakesValue) {
        if (arg == option && i + 1 < args.size()) {
          // The value is passed on as written, even when it holds "*" or "?".
          expanded.push_back(args[++i]);
          break;
        }
      }
      continue;
    } else if (HasWildcard(arg) && !native::EntryExists(arg)) {
      std::vector<std::string> found = Matches(arg);
      if (!found.empty()) {
        expanded.insert(expanded.end(), found.begin(), found.end());
        continue;
      }
    }
    expanded.push_back(arg);
  }
  return expanded;
}

}  // namespace tessaline::cli
