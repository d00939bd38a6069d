// Small string operations on paths. The separator depends on the style:
// `\` in Windows style, `/` in POSIX style; the program uses the native one.
#ifndef TESSALINE_UTIL_PATHS_H_
#define TESSALINE_UTIL_PATHS_H_

#include <QString>

namespace tessaline {

enum class PathStyle { kWindows, kPosix };

#ifdef _WIN32
inline constexpr PathStyle kNativeStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kNativeStyle = PathStyle::kPosix;
#endif

QChar Separator(PathStyle style = kNativeStyle);

// Text after the last separator; the whole path when there is none.
QString FileNamePart(const QString& path, PathStyle style = kNativeStyle);
// Path up to and including its last separator; "" when there is none.
QString FolderPart(const QString& path, PathStyle style = kNativeStyle);
// The name without the text from its last "." on, when that dot is not the
// first character. For bare file names, not whole paths.
QString StripExtension(const QString& name);
// True for a whole path rather than a bare name: one starting with a
// separator, or in Windows style with a drive ("C:\"). Names starting with
// ":" are names (Qt's own test takes them for resource paths).
bool IsFullPath(const QString& path, PathStyle style = kNativeStyle);
// True only for an existing folder; false on any failure.
bool IsFolder(const QString& path);
// Reduces doubled separators in one left-to-right pass (a run of k becomes
// ceil(k/2)). Windows style: a leading run of exactly one stays one, a
// leading run of two or more becomes the network prefix of exactly two.
// POSIX style: a leading run becomes one.
QString CollapseSeparators(const QString& path, PathStyle style = kNativeStyle);
// The desktop folder followed by one separator. Throws Error 5 when the
// platform knows no desktop folder.
QString DesktopFolder();

}  // namespace tessaline

#endif  // TESSALINE_UTIL_PATHS_H_
