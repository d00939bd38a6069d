/*
 * Computes where each source's PNG is written and tells when two output paths name one file. The
 * window's helpers split a source only on the platform's own separator and collapse the join.
 * OutputPathFor and OutputPathInTree accept any separator the platform takes, and keep
 * drive-relative and root forms intact. OutputKey compares spellings lexically, and SameFile falls
 * back to the file system for links.
 */
#include "convert/output_paths.h"

#include <filesystem>
#include <system_error>

#include "platform/native_files.h"

namespace tessaline {

namespace fs = std::filesystem;

using native::kDriveLetters;
using native::kSeparators;
constexpr char kSep = native::kSeparator;

std::string PngFileNameFor(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos && dot > 0)
    file_name = file_name.substr(0, dot);
  return std::string(file_name) + ".png";
}

namespace {

// The window's list holds whole paths made with the platform's separator.
std::string PngNameOf(const std::string& source) {
  // With no separator rfind gives npos, and npos + 1 wraps to 0, so the whole source is taken as
  // the file name.
  return PngFileNameFor(source.substr(source.rfind(kSep) + 1));
}

}  // namespace

std::string OutputPathInFolder(const std::string& folder,
                               const std::string& source) {
  return native::CollapseSeparators(folder + kSep + PngNameOf(source));
}

std::string OutputPathBesideSource(const std::string& source) {
  // The folder keeps its trailing separator; the doubled one collapses.
  const size_t slash = source.rfind(kSep);
  const std::string folder =
      slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
  return native::CollapseSeparators(folder + kSep + PngNameOf(source));
}

std::string OutputPathFor(const std::string& source,
                          const std::string& output_folder) {
  const size_t slash = source.find_last_of(kSeparators);
  const size_t name_at = native::FileNameStart(source);
  // "C:a.bmp" is in drive C's working folder.
  const bool drive_relative = slash == std::string::npos && name_at == 2;
  // The name starts at FileNameStart rather than after slash, so for "C:a.bmp" it begins after the
  // colon, at index 2.
  const std::string name = PngFileNameFor(source.substr(name_at));
  std::string folder = output_folder;
  if (folder.empty()) {
    // A root folder ("/", "\\", "C:\\") keeps its separator.
    const bool root =
        slash == 0 || (kDriveLetters && slash == 2 && source[1] == ':');
    // Worked cases: "a.bmp" gives ".", "C:a.bmp" gives "C:", "/a.bmp" gives "/", "C:\a.bmp" gives
    // "C:\", and "d/a.bmp" gives "d".
    folder = slash == std::string::npos
                 ? (drive_relative ? source.substr(0, 2) : ".")
             : root ? source.substr(0, slash + 1)
                    : source.substr(0, slash);
  }
  // A folder ending in a separator takes the name directly, as does a bare "C:" for a
  // drive-relative source, so "C:" + "a.png" stays "C:a.png" instead of becoming rooted.
  const char last = folder.empty() ? kSep : folder.back();
  if (native::IsSeparator(last) ||
      (drive_relative && folder.size() == 2 && last == ':'))
    return folder + name;
  // Beside the source, in the separator the source was given with.
  const char sep = output_folder.empty() && slash != std::string::npos
                       ? source[slash]
                       : kSep;
  return folder + sep + name;
}

bool StaysInsideTree(const std::string& relative) {
  // Empty, rooted and drive-prefixed paths are refused, since none of them can be joined below a
  // folder.
  if (relative.empty()) return false;
  if (native::IsSeparator(relative[0])) return false;
  if (kDriveLetters && relative.size() > 1 && relative[1] == ':') return false;
  // The loop runs until start passes the end, so a trailing empty component is checked too. Each
  // component is compared whole: "..a" and "a.." pass, while "x/../y" fails at its second
  // component.
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find_first_of(kSeparators, start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::string OutputPathInTree(const std::string& relative,
                             const std::string& output_folder) {
  // A separator is added only when the path does not already end in one, so "out" and "out/" both
  // give "out/d/a.png" for "d/a.bmp".
  std::string path = native::WithoutTrailingSeparators(output_folder);
  const size_t name_at = relative.find_last_of(kSeparators) + 1;  // none: 0
  // The folders on the way, "." and doubled separators left out.
  for (size_t start = 0; start < name_at;) {
    size_t end = relative.find_first_of(kSeparators, start);
    // Empty components from doubled separators, and ".", are dropped. A ".." is not handled here,
    // so the caller must have passed StaysInsideTree first.
    if (end - start > 0 && relative.compare(start, end - start, ".") != 0) {
      if (!native::IsSeparator(path.back())) path += kSep;
      path.append(relative, start, end - start);
    }
    start = end + 1;
  }
  if (!native::IsSeparator(path.back())) path += kSep;
  return path + PngFileNameFor(relative.substr(name_at));
}

namespace {

// Paths are UTF-8 on Windows, never the ANSI code page; on POSIX the bytes
// pass unchanged.
fs::path PathOf(const std::string& native_path) {
  return fs::path(std::u8string(native_path.begin(), native_path.end()));
}

std::string TextOf(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string OutputKey(const std::string& native_path) {
  std::error_code ec;
  // If the absolute path cannot be formed, the path is keyed as given, so a relative and an
  // absolute spelling may then get different keys.
  fs::path absolute = fs::absolute(PathOf(native_path), ec);
  if (ec) absolute = PathOf(native_path);
  // lexically_normal resolves "." and ".." and doubled separators without touching the disk, so a
  // link and its target keep different keys; SameFile covers that case.
  return native::CaseKey(TextOf(absolute.lexically_normal()));
}

bool SameFile(const std::string& native_a, const std::string& native_b) {
  if (OutputKey(native_a) == OutputKey(native_b)) return true;
  std::error_code ec;
  // equivalent reports an error when either path does not exist; that error makes the result
  // false.
  return fs::equivalent(PathOf(native_a), PathOf(native_b), ec) && !ec;
}

}  // namespace tessaline
