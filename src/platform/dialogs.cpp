/*
 * Keeps the message-box title in one function-local static, written by SetApplicationTitle and
 * read back by ApplicationTitle.
 */
#include "platform/dialogs.h"

namespace tessaline {

namespace {
QString& TitleStorage() {
  static QString title;
  return title;
}
}  // namespace

void SetApplicationTitle(const QString& title) { TitleStorage() = title; }
QString ApplicationTitle() { return TitleStorage(); }

}  // namespace tessaline
