// Per-user text settings: an INI file `<config dir>/<application>.conf`, one
// group per section. No cache: every read looks at the file, every write goes
// to it at once, so two running copies share the values (last write wins).
#ifndef TESSALINE_PLATFORM_SETTINGS_STORE_H_
#define TESSALINE_PLATFORM_SETTINGS_STORE_H_

#include <QString>
#include <optional>

namespace tessaline {

class SettingsStore {
 public:
  // The store of `application` in the user's configuration folder
  // ($XDG_CONFIG_HOME, default ~/.config).
  explicit SettingsStore(const QString& application);
  // A store in an explicit file (tests).
  static SettingsStore AtPath(const QString& file_path);

  const QString& file_path() const { return file_path_; }

  // The stored text, or nothing when the key is absent. An empty text is a
  // value like any other. A file that cannot be read or parsed reads as
  // absent keys.
  std::optional<QString> Read(const QString& section, const QString& key) const;
  // Creates or replaces the key; other keys, also those another copy of the
  // program wrote meanwhile, are kept. Throws Error when the file cannot be
  // written.
  void Write(const QString& section, const QString& key, const QString& value) const;

 private:
  SettingsStore() = default;
  QString file_path_;
};

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_SETTINGS_STORE_H_
