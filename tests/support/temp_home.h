// A private settings folder and scratch space for one test.
#ifndef TESSALINE_TESTS_SUPPORT_TEMP_HOME_H_
#define TESSALINE_TESTS_SUPPORT_TEMP_HOME_H_

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tessaline::testing {

// Points $XDG_CONFIG_HOME (on Windows, HKEY_CURRENT_USER) at a fresh folder
// (key) for the object's lifetime, so the settings store starts empty and the
// real user's settings are never seen.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  QString path() const { return dir_.path(); }
  // A path inside the scratch folder.
  QString file(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  QByteArray old_config_;
  bool had_config_ = false;
  void* previous_registry_ = nullptr;
};

// Writes `bytes` to `path`, creating folders; fails the test on error.
void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_TEMP_HOME_H_
