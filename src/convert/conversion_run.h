// Where each output of the window's run goes, in the window's path terms.
// What became of each file is kept by RunTally (convert/conversion_outcome.h),
// shared with tessaline-convert.
#ifndef TESSALINE_CONVERT_CONVERSION_RUN_H_
#define TESSALINE_CONVERT_CONVERSION_RUN_H_

#include <QString>
#include <string>

#include "util/paths.h"

namespace tessaline {

// "Save results to this folder:": the folder box's text, a separator, the
// source's file name without its extension, ".png", doubled separators
// collapsed (so a folder with or without its trailing separator, or a root,
// gives one separator).
QString OutputPathInFolder(const QString& folder, const QString& source,
                           PathStyle style = kNativeStyle);
// "Save results in folder of original file": the same name beside the source.
QString OutputPathBesideSource(const QString& source,
                               PathStyle style = kNativeStyle);

// The path as the run's tally names it.
std::string DisplayText(const QString& path);

}  // namespace tessaline

#endif  // TESSALINE_CONVERT_CONVERSION_RUN_H_
