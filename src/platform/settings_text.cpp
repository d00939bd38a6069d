/*
 * Converts a text to and from the marked form QSettings stores; unmarking a marked text gives the
 * same text back.
 */
#include "platform/settings_text.h"

namespace tessaline {

QString MarkedText(const QString& value) {
  if (value.contains(QChar(0))) return QLatin1String("@String(") + value + u')';
  if (value.startsWith(u'@')) return u'@' + value;
  return value;
}

QString UnmarkedText(const QString& stored) {
  if (stored.startsWith(QLatin1String("@@"))) return stored.sliced(1);
  // 8 skips "@String(" and 9 also drops the closing ")".
  if (stored.startsWith(QLatin1String("@String(")) && stored.endsWith(u')') &&
      stored.contains(QChar(0)))
    return stored.sliced(8, stored.size() - 9);
  return stored;
}

}  // namespace tessaline
