// The program's settings: application "Quorvane", section "Tessaline".
#ifndef TESSALINE_UTIL_SETTINGS_H_
#define TESSALINE_UTIL_SETTINGS_H_

#include <QString>

namespace tessaline {

// The stored text of `key`, or `default_value` when the key is absent.
QString ReadSetting(const QString& key, const QString& default_value);
// The default as text: 1 -> "1".
QString ReadSetting(const QString& key, int default_value);
// The default as "True" or "False".
QString ReadSetting(const QString& key, bool default_value);
void WriteSetting(const QString& key, const QString& value);

// Stored truth values: "True" or "False".
QString BooleanText(bool value);
// "True"/"False" in any letter case, or a number (0 false, anything else
// true). Anything else throws Error 13 "Type mismatch".
bool ToBoolean(const QString& text);

// The store's file; tests use it to look at or damage the file.
QString SettingsFilePath();

}  // namespace tessaline

#endif  // TESSALINE_UTIL_SETTINGS_H_
