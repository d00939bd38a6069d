// The save option, the folder box and its browse button.
#include <QTest>

#ifdef _WIN32
#include <windows.h>
#endif

#include "form_fixture.h"
#include "util/paths.h"

namespace tessaline::testing {
namespace {

using OutputTest = FormTest;

// Clicking an option checks it, clears the other and enables or disables the folder frame together
// with its box and browse button. Each click stores both keys at once, and a new load reads back
// the last choice.
TEST_F(OutputTest, OptionClicksStoreBothAndFrame3Follows) {
  MainWindow& f = Load();
  QTest::mouseClick(f.save_beside_source_option(), Qt::LeftButton, {},
                    QPoint(6, f.save_beside_source_option()->height() / 2));
  EXPECT_TRUE(f.save_beside_source_option()->isChecked());
  EXPECT_FALSE(f.save_to_folder_option()->isChecked());
  EXPECT_FALSE(f.folder_frame()->isEnabled());
  EXPECT_FALSE(f.folder_box()->isEnabled());
  EXPECT_FALSE(f.browse_button()->isEnabled());
  EXPECT_EQ(Stored("Option1"), "False");
  EXPECT_EQ(Stored("Option2"), "True");

  QTest::mouseClick(f.save_to_folder_option(), Qt::LeftButton, {},
                    QPoint(6, f.save_to_folder_option()->height() / 2));
  EXPECT_TRUE(f.save_to_folder_option()->isChecked());
  EXPECT_TRUE(f.folder_frame()->isEnabled());
  EXPECT_TRUE(f.browse_button()->isEnabled());
  EXPECT_EQ(Stored("Option1"), "True");
  EXPECT_EQ(Stored("Option2"), "False");

  // And the choice survives a restart.
  QTest::mouseClick(f.save_beside_source_option(), Qt::LeftButton, {},
                    QPoint(6, f.save_beside_source_option()->height() / 2));
  MainWindow& again = Load(false);
  EXPECT_TRUE(again.save_beside_source_option()->isChecked());
  EXPECT_FALSE(again.folder_frame()->isEnabled());
}

// Every keystroke stores the whole box text. The observer below is connected after the window's
// own handler, so Qt calls it second and it reads the value already stored for that keystroke:
// eight keys give eight stored texts, the first being "/".
TEST_F(OutputTest, TypingStoresEveryIntermediateText) {
  MainWindow& f = Load();
  // Clearing alone already stores the empty text.
  f.folder_box()->clear();
  EXPECT_EQ(Stored("Text1"), "");
  QStringList seen;
  QObject::connect(f.folder_box(), &QLineEdit::textChanged,
                   [&] { seen << ReadSetting("Text1", QString("?")); });
  QTest::keyClicks(f.folder_box(), "/nowhere");
  EXPECT_EQ(seen.size(), 8);
  EXPECT_EQ(seen.first(), "/");
  EXPECT_EQ(Stored("Text1"), "/nowhere");
  MainWindow& again = Load(false);
  EXPECT_EQ(again.folder_box()->text(),
            "/nowhere");  // a folder that does not exist
}

// The picked folder goes into the box with one separator added and is remembered under
// LastFolderDot without it. A root keeps its single separator in both places. A cancel leaves the
// box as it was and remembers nothing.
TEST_F(OutputTest, BrowseButtonCases) {
  const QString sep = Separator();
  const struct {
    const char* name;
    QString picked;  // what the picker answers; "" = cancel
    QString box;     // the folder box afterwards
    QString last;    // LastFolderDot afterwards ("-" = absent)
  } cases[] = {
      {"folder", "/data/Out", "/data/Out" + sep, "/data/Out"},
#ifdef _WIN32
      {"root", "C:\\", "C:\\", "C:\\"},
#else
      {"root", "/", "/", "/"},
#endif
      {"trailing separator from the picker", "/data/Out/", "/data/Out" + sep,
       "/data/Out"},
      {"cancel", "", "/start/", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome fresh;
    ScriptedDialogs dialogs;
    WriteSetting("Text1", "/start/");
    MainWindow f(dialogs, Environment());
    f.OnLoad();
    dialogs.ExpectFolder(c.picked);
    f.browse_button()->click();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].kind, DialogCall::kBrowseForFolder);
    EXPECT_EQ(dialogs.calls()[0].title, "Please select folder:");
    // The first browse opens with an empty initial folder even though the box holds /start/, so
    // the start folder comes from the remembered folder and not from the box.
    EXPECT_EQ(dialogs.calls()[0].initial_folder, "");
    EXPECT_EQ(f.folder_box()->text(), c.box);
    EXPECT_EQ(Stored("Text1"), c.box);
    EXPECT_EQ(Stored("LastFolderDot").value_or("-"), c.last);
  }
}

// The second browse opens at the folder the first one remembered. Cancelling it leaves the box as
// the first browse set it.
TEST_F(OutputTest, NextBrowseOpensAtTheLastChosenFolder) {
  MainWindow& f = Load();
  dialogs_.ExpectFolder("/data/Out");
  dialogs_.ExpectFolder("");
  f.OnBrowseOutputFolder();
  f.OnBrowseOutputFolder();
  ASSERT_EQ(dialogs_.calls().size(), 2u);
  EXPECT_EQ(dialogs_.calls()[1].initial_folder, "/data/Out");
  EXPECT_EQ(f.folder_box()->text(), "/data/Out" + QString(Separator()));
}

// Once the store refuses writes, a single browse yields two reports, one for remembering the
// folder and one for storing the changed box text. The box still shows the new folder.
TEST_F(OutputTest, StoreThatCannotBeWrittenIsReportedLineByLine) {
  MainWindow& f = Load();
#ifdef _WIN32
  // The application's key becomes one that lives only until the next
  // start: the registry refuses lasting keys under it, so every write of a
  // setting fails from now on.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorvane"),
            ERROR_SUCCESS);
  HKEY volatile_key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvane", 0,
                            nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &volatile_key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(volatile_key);
#else
  // The store's file turns into a folder: every write fails from now on.
  const QString store = SettingsFilePath();
  ASSERT_TRUE(QFile::remove(store));
  ASSERT_TRUE(QDir().mkpath(store));
#endif
  dialogs_.ExpectFolder("/data/Out");
  dialogs_.ExpectMessage();
  dialogs_.ExpectMessage();
  f.OnBrowseOutputFolder();
  // 104 remembering the folder, then 106 whose box change cannot store it;
  // the box shows the folder all the same.
  ASSERT_EQ(dialogs_.messages().size(), 2);
  // Each message is matched only by the browse routine's name and its position marker, in the
  // order the failures happen.
  EXPECT_TRUE(dialogs_.messages()[0].contains(QString(routine::kBrowseOutput) +
                                              "at line 104"));
  EXPECT_TRUE(dialogs_.messages()[1].contains(QString(routine::kBrowseOutput) +
                                              "at line 106"));
  EXPECT_EQ(f.folder_box()->text(), "/data/Out" + QString(Separator()));
}

// BrowseForFolder strips any number of trailing separators from the answer, except where only a
// root would remain. An empty answer stays empty, and the initial folder is passed to the picker
// unchanged.
TEST(BrowseForFolderTest, TrailingSeparatorsGoExceptAtTheRoot) {
  const struct {
    const char* answer;
    const char* result;
  } cases[] = {{"", ""},          {"/", "/"},         {"/a/b", "/a/b"},
               {"/a/b/", "/a/b"}, {"/a/b//", "/a/b"}, {"C:\\", "C:\\"}};
  for (const auto& c : cases) {
    ScriptedDialogs dialogs;
    dialogs.ExpectFolder(c.answer);
    EXPECT_EQ(
        BrowseForFolder(dialogs, nullptr, "Please select folder:", "/init"),
        c.result)
        << c.answer;
    EXPECT_EQ(dialogs.calls()[0].initial_folder, "/init");
  }
}

}  // namespace
}  // namespace tessaline::testing
