// Reading the options of tessaline-convert from its arguments.
#include "cli/convert_cli_options.h"

#include <charconv>
#include <system_error>

namespace tessaline::cli {

// Turns the command's arguments into a CliOptions and holds the text that --help prints.
// ParseArguments walks the arguments once: words that do not start with a dash are paths, and each
// dash word goes to TakeOption. TakeOption first tries the table of options that take a value,
// through TakeValue, and then the table of flags. Each value setter checks its text and either
// writes its fields or returns an error text, and the first error ends the parse. Checks that
// involve more than one option run only after every argument is read, so the order of options on
// the line does not matter to them.
const char kHelpText[] =
    "Usage: tessaline-convert [OPTION]... PATH...\n"
    "Convert bitmaps (BMP) to PNG, exactly and quickly.\n"
    "\n"
    "Each PATH that is a file is converted; each folder is searched, with its\n"
    "sub-folders, for *.bmp files (names starting with \"~\" left out). Only\n"
    "bitmaps are converted: a file in any other format is reported as not a\n"
    "bitmap. The output is named after the source without its last "
    "extension,\n"
    "plus \".png\", and goes beside the source unless -o is given. An "
    "existing\n"
    "output is left as it is and reported, unless --force or --skip-existing\n"
    "is given.\n"
    "\n"
    "  -o, --output=DIR      write every PNG into DIR\n"
    "      --keep-tree       keep the sources' folders below DIR: a file "
    "found\n"
    "                          in folder F as F/a/x.bmp, or named as a/x.bmp,\n"
    "                          goes to DIR/a/x.png\n"
    "  -f, --force           replace outputs that already exist\n"
    "  -j, --jobs=N          use at most N threads, files and stripes "
    "together\n"
    "                          (default: all cores; 1 means strictly one "
    "thread)\n"
    "  -e, --effort=LEVEL    fast, default or smallest\n"
    "      --keep-time       give each PNG its source's modification time\n"
    "      --skip-existing   leave outputs that already exist, to resume a "
    "batch\n"
    "      --files-from=FILE also convert the files named in FILE, one a line\n"
    "                          (\"-\" reads standard input)\n"
    "  -0, --null            names in --files-from end with NUL, not a "
    "newline\n"
    "      --shard=K/N       convert only share K of N of all the files; a\n"
    "                          file's share depends on its path alone\n"
    "      --report=FILE     append one JSON line per file to FILE (\"-\" "
    "for\n"
    "                          standard output): source, output, outcome,\n"
    "                          reason, bytes in and out, milliseconds\n"
    "  -q, --quiet           no progress bar and no summary; failures still "
    "shown\n"
    "      --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Exit status: 0 if every file was converted (or skipped), 1 if some were\n"
    "not, 2 for a usage error, 128+N when ended by signal N (SIGINT, "
    "SIGTERM);\n"
    "an interrupted run leaves no partial or temporary files.\n";

namespace {

// compare clamps the length to the size of s, so a prefix longer than s simply fails to match.
bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Returns true whenever `arg` names this option, even when `error` was set because the value is
// missing. The caller tells the two apart by `error`, which must be empty on entry. It accepts "-o
// DIR", "--output DIR", "--output=DIR" and "-oDIR".
bool TakeValue(const std::vector<std::string>& args, size_t& i,
               const std::string& arg, const std::string& short_name,
               const std::string& long_name, std::string* value,
               std::string* error) {
  // The separate-argument form: `i` is advanced past the value, so the caller's loop does not read
  // the value again as a path or option.
  if ((!short_name.empty() && arg == short_name) || arg == long_name) {
    if (i + 1 >= args.size()) {
      *error = "option '" + arg + "' requires an argument";
      return true;
    }
    *value = args[++i];
    return true;
  }
  // Needs the "=", so "--outputx" is not taken as "--output" with the value "x".
  if (StartsWith(arg, long_name + "=")) {
    *value = arg.substr(long_name.size() + 1);
    return true;
  }
  // The attached short form: for "-j4" the value is "4" (substr(2)). The size check leaves a bare
  // "-j" to the first branch. Options without a short name have "" here and never reach this form.
  if (!short_name.empty() && StartsWith(arg, short_name) &&
      !StartsWith(short_name, "--") && arg.size() > 2) {
    *value = arg.substr(2);
    return true;
  }
  return false;
}

// A whole number with optional ASCII blanks around it and an optional sign,
// as the option always took it.
std::optional<int> ParseInt(std::string text) {
  const char* blanks = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(blanks);
  // An all-blank or empty text stops here, before `*begin` is read from an empty string.
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (*begin == '+') ++begin;
  int n = 0;
  const auto [stop, ec] = std::from_chars(begin, end, n);
  // Trailing characters such as "4x" leave `stop` short of `end` and are refused.
  if (ec != std::errc() || stop != end) return std::nullopt;
  return n;
}

// The first character of `text`, whole even when it takes several bytes.
std::string FirstCharacter(const std::string& text) {
  if (text.empty()) return text;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The UTF-8 lead byte gives the length. Continuation or ASCII bytes count as 1, and substr
  // clamps when the text is shorter.
  const size_t length = lead >= 0xF0   ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
  return text.substr(0, length);
}

// The options that take a value; each returns an error text, empty when the
// value is good.
std::string SetOutputFolder(const std::string& value, CliOptions& o) {
  if (value.empty()) return "the output folder must not be empty";
  o.output_folder = value;
  return {};
}

// Accepts 1 to 1024 only. "0" is refused, so the default of 0 (all cores) is reached only by
// leaving the option out.
std::string SetJobs(const std::string& value, CliOptions& o) {
  const std::optional<int> n = ParseInt(value);
  if (!n || *n < 1 || *n > 1024)
    return "invalid number of jobs: '" + value + "'";
  o.jobs = *n;
  return {};
}

std::string SetEffort(const std::string& value, CliOptions& o) {
  if (value == "fast") {
    o.effort = imaging::PngEffort::kFast;
  } else if (value == "default") {
    o.effort = imaging::PngEffort::kDefault;
  } else if (value == "smallest") {
    o.effort = imaging::PngEffort::kSmallest;
  } else {
    return "invalid effort '" + value + "' (use fast, default or smallest)";
  }
  return {};
}

std::string SetFilesFrom(const std::string& value, CliOptions& o) {
  if (value.empty()) return "the list of files must not be empty";
  o.files_from = value;
  return {};
}

// "K/N" with 1 <= K <= N.
std::string SetShard(const std::string& value, CliOptions& o) {
  const size_t slash = value.find('/');
  const std::optional<int> k = slash == std::string::npos
                                   ? std::nullopt
                                   : ParseInt(value.substr(0, slash));
  const std::optional<int> n = slash == std::string::npos
                                   ? std::nullopt
                                   : ParseInt(value.substr(slash + 1));
  if (!k || !n || *n < 1 || *k < 1 || *k > *n)
    return "invalid share '" + value + "' (use K/N with 1 <= K <= N)";
  o.shard = *k;
  o.shards = *n;
  return {};
}

std::string SetReport(const std::string& value, CliOptions& o) {
  if (value.empty()) return "the report file must not be empty";
  o.report = value;
  return {};
}

struct ValueOption {
  const char* short_name;
  const char* long_name;
  std::string (*set)(const std::string& value, CliOptions& o);
};
// An empty short name means there is only a long form; TakeValue skips the short checks for it.
constexpr ValueOption kValueOptions[] = {
    {"-o", "--output", SetOutputFolder}, {"-j", "--jobs", SetJobs},
    {"-e", "--effort", SetEffort},       {"", "--files-from", SetFilesFrom},
    {"", "--shard", SetShard},           {"", "--report", SetReport},
};

struct FlagOption {
  const char* short_name;  // "" when there is none
  const char* long_name;
  bool CliOptions::*flag;
};
// Flags match only exactly, so combined short flags such as "-qf" are not split. That argument
// falls through to the "invalid option -- 'q'" error.
constexpr FlagOption kFlagOptions[] = {
    {"-q", "--quiet", &CliOptions::quiet},
    {"", "--keep-time", &CliOptions::keep_time},
    {"-f", "--force", &CliOptions::force},
    {"", "--skip-existing", &CliOptions::skip_existing},
    {"", "--keep-tree", &CliOptions::keep_tree},
    {"-0", "--null", &CliOptions::null_separated},
    {"", "--help", &CliOptions::help},
    {"", "--version", &CliOptions::version},
};

// Takes the option at args[i] (and its value, which may follow); false with
// `error` set when it is unknown or its value is bad.
bool TakeOption(const std::vector<std::string>& args, size_t& i, CliOptions& o,
                std::string* error) {
  const std::string& arg = args[i];
  // Value options are tried before flags. The first option whose name matches ends the search,
  // either by setting the option or by failing.
  for (const ValueOption& option : kValueOptions) {
    std::string value;
    if (!TakeValue(args, i, arg, option.short_name, option.long_name, &value,
                   error))
      continue;
    // `error` is non-empty here only if TakeValue found the value missing; otherwise the setter's
    // text decides.
    if (error->empty()) *error = option.set(value, o);
    return error->empty();
  }
  for (const FlagOption& option : kFlagOptions) {
    if ((*option.short_name != '\0' && arg == option.short_name) ||
        arg == option.long_name) {
      o.*option.flag = true;
      return true;
    }
  }
  *error = StartsWith(arg, "--")
               ? "unrecognized option '" + arg + "'"
               : "invalid option -- '" + FirstCharacter(arg.substr(1)) + "'";
  return false;
}

}  // namespace

std::optional<CliOptions> ParseArguments(const std::vector<std::string>& args,
                                         std::string* error) {
  CliOptions o;
  bool options_done = false;
  // Cleared because TakeValue and TakeOption read an empty `error` as meaning no failure so far.
  error->clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is kept as a path, and after "--" every argument is a path, including further
    // dash words.
    if (options_done || arg == "-" || !StartsWith(arg, "-")) {
      o.paths.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (!TakeOption(args, i, o, error)) {
      return std::nullopt;
    }
  }
  // Checked after the loop, so "--keep-tree -o DIR" and "-o DIR --keep-tree" are treated alike.
  if (o.keep_tree && o.output_folder.empty()) {
    *error = "--keep-tree needs an output folder (-o)";
    return std::nullopt;
  }
  // --help and --version need no path or list of files.
  if (!o.help && !o.version && o.paths.empty() && o.files_from.empty()) {
    *error = "missing file operand";
    return std::nullopt;
  }
  return o;
}

}  // namespace tessaline::cli
