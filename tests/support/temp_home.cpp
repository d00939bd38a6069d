/*
 * On Windows the user registry override is swapped in and restored; elsewhere XDG_CONFIG_HOME is
 * pointed at a config folder inside the scratch folder and later set back or unset.
 */
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

#include "support/test_env.h"

namespace tessaline::testing {

#ifdef _WIN32
TempHome::TempHome() : previous_registry_(UseFreshUserRegistry()) {}

TempHome::~TempHome() { RestoreUserRegistry(previous_registry_); }
#else
TempHome::TempHome() {
  // Set-but-empty and unset are told apart so the destructor restores exactly.
  had_config_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  old_config_ = qgetenv("XDG_CONFIG_HOME");
  QDir(dir_.path()).mkpath(QStringLiteral("config"));
  qputenv("XDG_CONFIG_HOME",
          QFile::encodeName(dir_.filePath(QStringLiteral("config"))));
}

TempHome::~TempHome() {
  if (had_config_)
    qputenv("XDG_CONFIG_HOME", old_config_);
  else
    qunsetenv("XDG_CONFIG_HOME");
}
#endif

void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  // An ASSERT in a void helper returns only from this helper; the calling test goes on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // A missing or unreadable file gives empty bytes, the same as an empty file.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace tessaline::testing
