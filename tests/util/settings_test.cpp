#include "util/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "platform/error.h"
#include "support/temp_home.h"

namespace tessaline {
namespace {

using testing::TempHome;

TEST(Settings, FileIsQuorvaneConfInConfigHome) {
  TempHome home;
  WriteSetting("Text1", "x");
  EXPECT_EQ(SettingsFilePath(), home.path() + "/config/Quorvane.conf");
  const QByteArray text = testing::ReadFile(SettingsFilePath());
  EXPECT_TRUE(text.contains("[Tessaline]")) << text.toStdString();
}

TEST(Settings, AbsentKeyGivesDefaultAsText) {
  TempHome home;
  EXPECT_EQ(ReadSetting("Option1", 1), "1");
  EXPECT_EQ(ReadSetting("Option2", 0), "0");
  EXPECT_EQ(ReadSetting("Snapshot", false), "False");
  EXPECT_EQ(ReadSetting("LastFolder", QString()), "");
}

TEST(Settings, EmptyValueIsNotAbsent) {
  TempHome home;
  WriteSetting("Text1", "");
  EXPECT_EQ(ReadSetting("Text1", QStringLiteral("default")), "");
}

TEST(Settings, ValuesSurviveExactly) {
  TempHome home;
  const QString values[] = {R"(C:\Pics\)", "/home/ü/Bilder/", "a=b;c,d \"q\"", "  spaced  ",
                            QString::fromUtf8("\xe5\x86\x99\xe7\x9c\x9f")};
  for (const QString& v : values) {
    WriteSetting("Text1", v);
    EXPECT_EQ(ReadSetting("Text1", QString()), v);
  }
}

TEST(Settings, NoCacheSeesWritesFromAnotherCopy) {
  TempHome home;
  WriteSetting("Option1", "True");
  // Another running copy rewrites the file behind our back.
  testing::WriteFile(SettingsFilePath(), "[Tessaline]\nOption1=False\nLastFolder=/x\n");
  EXPECT_EQ(ReadSetting("Option1", 1), "False");
  WriteSetting("Text1", "/out/");
  // Our write kept the other copy's keys.
  EXPECT_EQ(ReadSetting("LastFolder", QString()), "/x");
  EXPECT_EQ(ReadSetting("Option1", 1), "False");
}

TEST(Settings, CorruptFileReadsAsAbsentAndIsReplacedOnWrite) {
  TempHome home;
  testing::WriteFile(SettingsFilePath(), QByteArray("[Tessaline]\nLastFolder=/kept\n") +
                                             QByteArray("\x00\xff\xfe[[[=\n", 8) +
                                             QByteArray(5000, '\x01'));
  EXPECT_NO_THROW(ReadSetting("Option1", 1));
  EXPECT_NO_THROW(WriteSetting("Option1", "False"));
  EXPECT_EQ(ReadSetting("Option1", 1), "False");
}

TEST(Settings, UnreadableFileReadsAsAbsent) {
  TempHome home;
  testing::WriteFile(SettingsFilePath() + "/not-a-file/x", "");  // the path is a folder
  EXPECT_EQ(ReadSetting("Option1", 1), "1");
  EXPECT_THROW(WriteSetting("Option1", "True"), Error);
}

TEST(Settings, TruthValues) {
  const struct {
    const char* text;
    bool value;
  } ok[] = {{"True", true}, {"TRUE", true},  {"true", true},  {"1", true},   {"-1", true},
            {"2.5", true},  {"False", false}, {"fAlSe", false}, {"0", false}};
  for (const auto& c : ok) EXPECT_EQ(ToBoolean(c.text), c.value) << c.text;
  for (const char* bad : {"", "yes", "Tru", "1x", "on"}) {
    try {
      ToBoolean(bad);
      ADD_FAILURE() << "no failure for '" << bad << "'";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errnum::kTypeMismatch);
      EXPECT_STREQ(e.description(), "Type mismatch");
    }
  }
}

}  // namespace
}  // namespace tessaline
