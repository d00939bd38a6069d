/*
 * A folder set for tests, when not empty, takes the place of the installed program folder.
 */
#include "platform/folders.h"

namespace tessaline {

namespace {
QString& Override() {
  static QString folder;
  return folder;
}
}  // namespace

void SetProgramFolderForTesting(const QString& folder) { Override() = folder; }

QString ProgramFolder() {
  // Setting an empty folder clears the override.
  if (!Override().isEmpty()) return Override();
  return InstalledProgramFolder();
}

}  // namespace tessaline
