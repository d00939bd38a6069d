/*
 * Reads and writes text settings in one fixed section, turns typed defaults into text, and
 * converts stored truth values.
 */
#include "util/settings.h"

#include "platform/error.h"
#include "platform/settings_store.h"

namespace tessaline {

namespace {
const QString kSection = QStringLiteral("Tessaline");

// Each call opens a new store, so nothing is kept between one read or write and the next.
SettingsStore Store() { return SettingsStore(QStringLiteral("Quorvane")); }
}  // namespace

QString ReadSetting(const QString& key, const QString& default_value) {
  return Store().Read(kSection, key).value_or(default_value);
}

QString ReadSetting(const QString& key, int default_value) {
  // The default is returned as text too: ReadSetting(k, 1) gives "1" when k is absent.
  return ReadSetting(key, QString::number(default_value));
}

QString ReadSetting(const QString& key, bool default_value) {
  return ReadSetting(key, BooleanText(default_value));
}

void WriteSetting(const QString& key, const QString& value) {
  Store().Write(kSection, key, value);
}

QString BooleanText(bool value) {
  return value ? QStringLiteral("True") : QStringLiteral("False");
}

bool ToBoolean(const QString& text) {
  const QString t = text.trimmed();
  // Trimming first lets " TRUE " read as true; " 2.5 " falls through to the number test and reads
  // as true, while "0" reads as false.
  if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
  if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
  bool ok = false;
  const double number = t.toDouble(&ok);  // C locale: "1", "-1", "0", "2.5"
  if (!ok) throw Error(errnum::kTypeMismatch);
  return number != 0.0;
}

QString SettingsFilePath() { return Store().file_path(); }

}  // namespace tessaline
