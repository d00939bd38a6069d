#include "util/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <iterator>

#include "platform/error.h"
#include "support/temp_home.h"

namespace tessaline {
namespace {

using testing::ReadFile;
using testing::TempHome;
using testing::WriteFile;

#ifdef _WIN32
// `key` as earlier versions of the program read it on Windows: QSettings in
// the registry, HKEY_CURRENT_USER\Software\Quorvane\Tessaline.
QString ReadAsEarlierVersion(const QString& key) {
  const QVariant value =
      QSettings(QSettings::NativeFormat, QSettings::UserScope,
                QStringLiteral("Quorvane"), QStringLiteral("Tessaline"))
          .value(key);
  EXPECT_EQ(value.typeId(), QMetaType::QString) << key.toStdString();
  return value.toString();
}
#else
// `key` in the store's file as earlier versions of the program read it: plain
// QSettings INI. Read from a copy at a fresh path, since QSettings keeps parsed
// files per path for the process's lifetime.
QString ReadAsEarlierVersion(const QString& key) {
  QTemporaryDir dir;
  const QString copy = dir.filePath(QStringLiteral("copy.conf"));
  EXPECT_TRUE(QFile::copy(SettingsFilePath(), copy));
  const QVariant value =
      QSettings(copy, QSettings::IniFormat).value("Tessaline/" + key);
  EXPECT_EQ(value.typeId(), QMetaType::QString) << key.toStdString();
  return value.toString();
}

TEST(Settings, FileIsQuorvaneConfInConfigHome) {
  TempHome home;
  WriteSetting("Text1", "x");
  EXPECT_EQ(SettingsFilePath(), home.path() + "/config/Quorvane.conf");
  const QByteArray text = testing::ReadFile(SettingsFilePath());
  EXPECT_TRUE(text.contains("[Tessaline]")) << text.toStdString();
}
#endif  // _WIN32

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
  const QChar nul(0);
  const QString values[] = {
      R"(C:\Pics\)",
      "/home/ü/Bilder/",
      "a=b;c,d \"q\"",
      "  spaced  ",
      QString::fromUtf8("\xe5\x86\x99\xe7\x9c\x9f"),
      // Escapes and quoting where they could run into their neighbours.
      QString(QChar(1)) + "9f",
      QString(nul) + "7",
      "a" + QString(nul),
      "\t\r\n",
      "\"",
      "\"\"",
      " ",
      "\\",
      "end\\",
      "\\\"",
      "\"quoted\"",
      "\"a,b\"",
      // Texts that look like the markers of typed values.
      "@",
      "@@",
      "@@@x",
      "@Variant(x)",
      "@String(x)",
      "@String(" + QString(nul) + ")",
      "@Invalid()",
      // Beyond the first plane, and halves of pairs on their own.
      QString::fromUtf8("\xf0\x9f\x98\x80"),
      QString(QChar(0xd800)) + "x",
      "x" + QString(QChar(0xdc00)),
#ifndef _WIN32
      // Wine's registry does not keep a text that starts with U+FFFE.
      QString(QChar(0xfffe)),
#endif
  };
  for (const QString& v : values) {
    SCOPED_TRACE(v.toStdString());
    WriteSetting("Text1", v);
    EXPECT_EQ(ReadSetting("Text1", QString()), v);
    // Earlier versions, which read the file with QSettings, see the same text.
    EXPECT_EQ(ReadAsEarlierVersion("Text1"), v);
  }
}

#ifndef _WIN32
// The file's own rules; the registry's are in settings_store_win_test.cpp.
// Values typed into the file by hand: what the program reads, and the line it
// stores when it writes the same value back.
TEST(Settings, HandWrittenValuesReadAsText) {
  const struct {
    const char* line;    // as typed under [Tessaline]
    const char* value;   // what the program reads
    const char* stored;  // the line after writing the value back
  } cases[] = {
      // QSettings read an unquoted comma as a list separator.
      {"Text1=/data/a,b/", "/data/a,b/", "Text1=\"/data/a,b/\""},
      {"Text1=a, b ,c", "a, b ,c", "Text1=\"a, b ,c\""},
      // Blanks around "=" and the value go, unless the value is quoted.
      {"Text1 = /x/y ", "/x/y", "Text1=/x/y"},
      {"Text1=\t/x/y\t", "/x/y", "Text1=/x/y"},
      {"Text1=\"  padded  \"", "  padded  ", "Text1=\"  padded  \""},
      {"Text1=\"a,b\"", "a,b", "Text1=\"a,b\""},
      // Quotes that do not enclose the whole value are text.
      {"Text1=say \"hi\"", "say \"hi\"", "Text1=say \\\"hi\\\""},
      {"Text1=\"a\" b", "\"a\" b", "Text1=\\\"a\\\" b"},
      {"Text1=\"open", "\"open", "Text1=\\\"open"},
      {"Text1=q\\\"uote", "q\"uote", "Text1=q\\\"uote"},
      // No comments after a value: ";" and "#" are text there.
      {"Text1=a;b", "a;b", "Text1=\"a;b\""},
      {"Text1=x ; not a comment", "x ; not a comment",
       "Text1=\"x ; not a comment\""},
      {"Text1=#1", "#1", "Text1=#1"},
      {"Text1=a=b", "a=b", "Text1=\"a=b\""},
      // Backslashes: escapes are read, any other backslash is text.
      {"Text1=C:\\Pics\\", "C:\\Pics\\", "Text1=C:\\\\Pics\\\\"},
      {"Text1=C:\\\\Pics\\\\", "C:\\Pics\\", "Text1=C:\\\\Pics\\\\"},
      {"Text1=end\\", "end\\", "Text1=end\\\\"},
      {"Text1=tab\\there", "tab\there", "Text1=tab\\there"},
      {"Text1=\\x", "\\x", "Text1=\\\\x"},
      {"Text1=\\xfc\\x5199", "\xc3\xbc\xe5\x86\x99",
       "Text1=\xc3\xbc\xe5\x86\x99"},
      {"Text1=\xc3\xbc\xe5\x86\x99\xe7\x9c\x9f",
       "\xc3\xbc\xe5\x86\x99\xe7\x9c\x9f",
       "Text1=\xc3\xbc\xe5\x86\x99\xe7\x9c\x9f"},
      // Empty, which is not absent.
      {"Text1=", "", "Text1="},
      {"Text1=\"\"", "", "Text1="},
      {"Text1=   ", "", "Text1="},
      // Markers of typed values in QSettings are text; "@@" is an escaped "@".
      {"Text1=@Variant(abc)", "@Variant(abc)", "Text1=@@Variant(abc)"},
      {"Text1=@ByteArray(abc)", "@ByteArray(abc)", "Text1=@@ByteArray(abc)"},
      {"Text1=@Invalid()", "@Invalid()", "Text1=@@Invalid()"},
      {"Text1=@String(abc)", "@String(abc)", "Text1=@@String(abc)"},
      {"Text1=@x", "@x", "Text1=@@x"},
      {"Text1=@@x", "@x", "Text1=@@x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempHome home;
    const QByteArray before = "[Tessaline]\n";
    const QByteArray after = "\nOption1=False\n";
    WriteFile(SettingsFilePath(), before + c.line + after);
    const QString value = QString::fromUtf8(c.value);
    EXPECT_EQ(ReadSetting("Text1", QStringLiteral("absent")), value);
    WriteSetting("Text1", value);
    EXPECT_EQ(ReadFile(SettingsFilePath()), before + c.stored + after);
    EXPECT_EQ(ReadSetting("Text1", QStringLiteral("absent")), value);
    EXPECT_EQ(ReadAsEarlierVersion("Text1"), value);
  }
}

TEST(Settings, HandEditedFileWithBomCrlfAndComments) {
  TempHome home;
  const QByteArray file =
      "\xef\xbb\xbf; Quorvane settings\r\n"
      "# edited by hand\r\n"
      "[Tessaline]\r\n"
      "  ; the output folder\r\n"
      "Text1 = /data/a,b/ \r\n"
      "Option1=True\r\n";
  WriteFile(SettingsFilePath(), file);
  EXPECT_EQ(ReadSetting("Text1", QString()), "/data/a,b/");
  EXPECT_EQ(ReadSetting("Option1", 0), "True");
  EXPECT_EQ(ReadSetting("Option2", 0), "0");
  WriteSetting("Option2", "False");
  WriteSetting("Option1", "False");
  // The mark, the comments and the line ends stay as they were.
  EXPECT_EQ(ReadFile(SettingsFilePath()),
            "\xef\xbb\xbf; Quorvane settings\r\n"
            "# edited by hand\r\n"
            "[Tessaline]\r\n"
            "  ; the output folder\r\n"
            "Text1 = /data/a,b/ \r\n"
            "Option1=False\r\n"
            "Option2=False\r\n");
  EXPECT_EQ(ReadSetting("Text1", QString()), "/data/a,b/");
}

TEST(Settings, FilesWrittenByEarlierVersionsReadTheSame) {
  TempHome home;
  QString every;
  for (int c = 1; c <= 255; ++c) every += QChar(c);
  const QString values[] = {
      "/data/a,b/", "a;b", "x=y", "  padded  ", "say \"hi\"", R"(C:\Pics\)",
      "@Variant(abc)", "@x", "@@x", "", "True", "#1", "tab\there\n",
      QString(QChar(1)) + "9", "/home/ü/Bilder/",
      QString::fromUtf8("\xf0\x9f\x98\x80"),
      // QSettings wraps a text holding a null in @String(...).
      QString(QChar(0)) + "1", every};
  {
    // What earlier versions did on each write.
    QSettings earlier(SettingsFilePath(), QSettings::IniFormat);
    for (int i = 0; i < std::ssize(values); ++i)
      earlier.setValue("Tessaline/Key" + QString::number(i), values[i]);
  }
  for (int i = 0; i < std::ssize(values); ++i)
    EXPECT_EQ(ReadSetting("Key" + QString::number(i), QStringLiteral("absent")),
              values[i])
        << i;
  // A write leaves the other keys as both versions read them.
  WriteSetting("Key0", "/new/");
  for (int i = 1; i < std::ssize(values); ++i) {
    EXPECT_EQ(ReadSetting("Key" + QString::number(i), QStringLiteral("absent")),
              values[i])
        << i;
    EXPECT_EQ(ReadAsEarlierVersion("Key" + QString::number(i)), values[i]) << i;
  }
  EXPECT_EQ(ReadSetting("Key0", QString()), "/new/");
}

TEST(Settings, NoCacheSeesWritesFromAnotherCopy) {
  TempHome home;
  WriteSetting("Option1", "True");
  // Another running copy rewrites the file behind our back.
  testing::WriteFile(SettingsFilePath(),
                     "[Tessaline]\nOption1=False\nLastFolder=/x\n");
  EXPECT_EQ(ReadSetting("Option1", 1), "False");
  WriteSetting("Text1", "/out/");
  // Our write kept the other copy's keys.
  EXPECT_EQ(ReadSetting("LastFolder", QString()), "/x");
  EXPECT_EQ(ReadSetting("Option1", 1), "False");
}

TEST(Settings, CorruptFileKeepsWhatCanBeReadAndTakesWrites) {
  TempHome home;
  testing::WriteFile(SettingsFilePath(),
                     QByteArray("[Tessaline]\nLastFolder=/kept\n") +
                         QByteArray("\x00\xff\xfe[[[=\n", 8) +
                         QByteArray(5000, '\x01'));
  EXPECT_NO_THROW(ReadSetting("Option1", 1));
  EXPECT_NO_THROW(WriteSetting("Option1", "False"));
  EXPECT_EQ(ReadSetting("Option1", 1), "False");
  EXPECT_EQ(ReadSetting("LastFolder", QString()), "/kept");
}

TEST(Settings, UnreadableFileReadsAsAbsent) {
  TempHome home;
  // The path is a folder.
  testing::WriteFile(SettingsFilePath() + "/not-a-file/x", "");
  EXPECT_EQ(ReadSetting("Option1", 1), "1");
  EXPECT_THROW(WriteSetting("Option1", "True"), Error);
}

#endif  // _WIN32

TEST(Settings, TruthValues) {
  const struct {
    const char* text;
    bool value;
  } ok[] = {{"True", true},   {"TRUE", true},   {"true", true},
            {"1", true},      {"-1", true},     {"2.5", true},
            {"False", false}, {"fAlSe", false}, {"0", false}};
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
