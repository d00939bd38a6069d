// Where each source's PNG goes and when two paths are one file: the naming
// and placing rules of the window and of tessaline-convert, in one place.
// Qt-free; paths are native (UTF-8 on Windows, bytes as given on POSIX).
#ifndef TESSALINE_CONVERT_OUTPUT_PATHS_H_
#define TESSALINE_CONVERT_OUTPUT_PATHS_H_

#include <string>
#include <string_view>

namespace tessaline {

// The output file name for a source file name: the name without its last
// extension (a leading dot starts no extension), plus ".png".
// "a.b.bmp" -> "a.b.png", "a" -> "a.png", ".bmp" -> ".bmp.png".
std::string PngFileNameFor(std::string_view file_name);

// The window's "Save results to this folder:": the folder box's text, a
// separator, the source's PNG name, doubled separators collapsed (so a
// folder with or without its trailing separator, or a root, gives one
// separator). Only the platform's own separator splits the source.
std::string OutputPathInFolder(const std::string& folder,
                               const std::string& source);
// The window's "Save results in folder of original file": the same name
// beside the source.
std::string OutputPathBesideSource(const std::string& source);

// tessaline-convert's output for `source`: in `output_folder`, or beside the
// source when that is empty ("." for a bare name, the drive's working
// folder for "C:a.bmp"), a root keeping its one separator. Any separator the
// platform takes splits the source, and an output beside it is joined with
// the separator the source was given with.
std::string OutputPathFor(const std::string& source,
                          const std::string& output_folder);

// True for a path that can be kept below an output folder: relative, and
// never climbing out with "..".
bool StaysInsideTree(const std::string& relative);

// tessaline-convert's output with --keep-tree: `relative` (the source's path
// below the folder given, or as given; StaysInsideTree) kept below
// `output_folder`, its file name made a PNG name.
std::string OutputPathInTree(const std::string& relative,
                             const std::string& output_folder);

// A key that is equal for two spellings of one output path ("." and "..",
// doubled separators, relative or absolute; letter case on Windows), so that
// two sources writing one file are seen before either is written.
std::string OutputKey(const std::string& native_path);

// True when both paths name the same file: equal keys, or both existing and
// one file (links, hard links).
bool SameFile(const std::string& native_a, const std::string& native_b);

}  // namespace tessaline

#endif  // TESSALINE_CONVERT_OUTPUT_PATHS_H_
