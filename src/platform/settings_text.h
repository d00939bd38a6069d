// How QSettings marks a string value it stores: a text holding a null as
// "@String(...)", a text starting with "@" with one more "@". Both stores
// keep the marks, so that earlier versions of the program, which stored
// through QSettings, read what this one writes and the other way round.
#ifndef TESSALINE_PLATFORM_SETTINGS_TEXT_H_
#define TESSALINE_PLATFORM_SETTINGS_TEXT_H_

#include <QString>

namespace tessaline {

// The stored form of `value`.
QString MarkedText(const QString& value);
// The value of a stored text: "@@x" is "@x", "@String(...)" around a text
// holding a null is that text; anything else (also "@Variant(...)") is itself.
QString UnmarkedText(const QString& stored);

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_SETTINGS_TEXT_H_
