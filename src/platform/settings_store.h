// Per-user text settings. No cache: every read looks at the store, every
// write goes to it at once, so two running copies share the values (last
// write wins). Every value is text; an absent key and an empty text differ.
//
// On Windows the store is the registry, the key
// HKEY_CURRENT_USER\Software\<application> with one key per section and one
// string value (REG_SZ) per key; a DWORD value reads as its decimal text,
// any other kind as absent (settings_store_win.cpp).
//
// Elsewhere it is an INI file `<config dir>/<application>.conf`, one group
// per section (settings_store_posix.cpp), read line by line:
//  - "[name]" starts a section, "key=value" sets a key (the last one wins),
//    and a line whose first character is ";" or "#" is a comment. Names and
//    values are UTF-8; a byte-order mark and CRLF line ends are fine.
//  - The value is everything after the first "=", less the blanks (spaces,
//    tabs) at either end, as INI readers do. A value enclosed in double quotes
//    as a whole keeps its blanks. Quotes elsewhere, ",", ";" and "#" are text:
//    there are no lists and no comments after a value.
//  - The backslash escapes QSettings writes are read: \\ \" \a \b \f \n \r
//    \t \v, octal \0 to \777 and \x followed by hex digits. A backslash before
//    anything else is text, so a typed C:\Pics\ stays as it is.
//  - A leading "@@" stands for "@", and "@String(...)" around a text holding
//    a null is how QSettings writes such text. Any other "@Variant(...)" or
//    "@ByteArray(...)" is text.
// Values are written the way QSettings writes text, so files of earlier
// versions read the same and earlier versions read ours the same. A write
// changes only its key's line; other keys and sections, comments, unknown
// lines, the byte-order mark and the line ends stay byte for byte.
#ifndef TESSALINE_PLATFORM_SETTINGS_STORE_H_
#define TESSALINE_PLATFORM_SETTINGS_STORE_H_

#include <QString>
#include <optional>

namespace tessaline {

class SettingsStore {
 public:
  // The store of `application` in the user's configuration folder
  // ($XDG_CONFIG_HOME, default ~/.config), or under HKEY_CURRENT_USER\Software.
  explicit SettingsStore(const QString& application);
  // A store in an explicit file; on Windows, under the key
  // HKEY_CURRENT_USER\Software\<location> (tests).
  static SettingsStore AtPath(const QString& location);

  // The file, or on Windows the full registry key ("HKEY_CURRENT_USER\...").
  const QString& file_path() const { return file_path_; }

  // Sections and keys are plain names, matched exactly (letter case too).

  // The stored text, or nothing when the key is absent. An empty text is a
  // value like any other. A file that cannot be read reads as absent keys.
  std::optional<QString> Read(const QString& section, const QString& key) const;
  // Creates or replaces the key; other keys, also those another copy of the
  // program wrote meanwhile, are kept. A reader never sees half a write (the
  // file is replaced as a whole: a new file renamed over it). Throws Error 70
  // when the store cannot be read or written.
  void Write(const QString& section, const QString& key,
             const QString& value) const;

 private:
  SettingsStore() = default;
  QString file_path_;
};

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_SETTINGS_STORE_H_
