#include "platform/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "platform/error.h"

namespace tessaline {

namespace {

QString ConfigFolder() {
  // GenericConfigLocation honours $XDG_CONFIG_HOME and defaults to ~/.config.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString GroupKey(const QString& section, const QString& key) {
  return section + QLatin1Char('/') + key;
}

}  // namespace

SettingsStore::SettingsStore(const QString& application)
    : file_path_(ConfigFolder() + QLatin1Char('/') + application + QStringLiteral(".conf")) {}

SettingsStore SettingsStore::AtPath(const QString& file_path) {
  SettingsStore store;
  store.file_path_ = file_path;
  return store;
}

std::optional<QString> SettingsStore::Read(const QString& section, const QString& key) const {
  // A fresh QSettings per call is the "no cache" rule: it reads the file now.
  QSettings settings(file_path_, QSettings::IniFormat);
  const QString full_key = GroupKey(section, key);
  if (!settings.contains(full_key)) return std::nullopt;
  const QVariant value = settings.value(full_key);
  if (value.canConvert<QString>()) return value.toString();
  return QString();
}

void SettingsStore::Write(const QString& section, const QString& key, const QString& value) const {
  QDir().mkpath(QFileInfo(file_path_).absolutePath());
  QSettings settings(file_path_, QSettings::IniFormat);
  if (settings.status() == QSettings::FormatError) {
    // QSettings refuses to write over a file it could not parse. Keep what
    // could be read and replace the damaged file with it.
    const QStringList keys = settings.allKeys();
    QList<QVariant> values;
    for (const QString& k : keys) values.push_back(settings.value(k));
    QFile::remove(file_path_);
    QSettings fresh(file_path_, QSettings::IniFormat);
    for (qsizetype i = 0; i < keys.size(); ++i) fresh.setValue(keys[i], values[i]);
    fresh.setValue(GroupKey(section, key), value);
    fresh.sync();
    if (fresh.status() != QSettings::NoError)
      throw Error(errnum::kPermissionDenied,
                  "Permission denied: cannot write settings file " + file_path_.toStdString());
    return;
  }
  settings.setValue(GroupKey(section, key), value);
  settings.sync();
  if (settings.status() != QSettings::NoError)
    throw Error(errnum::kPermissionDenied,
                "Permission denied: cannot write settings file " + file_path_.toStdString());
}

}  // namespace tessaline
