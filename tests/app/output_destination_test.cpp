// The save option, the folder box and its browse button.
#include <QTest>

#include "form_fixture.h"
#include "util/paths.h"

namespace tessaline::testing {
namespace {

using OutputTest = FormTest;

TEST_F(OutputTest, OptionClicksStoreBothAndFrame3Follows) {
  Form1& f = Load();
  QTest::mouseClick(f.Option2, Qt::LeftButton, {},
                    QPoint(6, f.Option2->height() / 2));
  EXPECT_TRUE(f.Option2->isChecked());
  EXPECT_FALSE(f.Option1->isChecked());
  EXPECT_FALSE(f.Frame3->isEnabled());
  EXPECT_FALSE(f.Text1->isEnabled());
  EXPECT_FALSE(f.PushButton9->isEnabled());
  EXPECT_EQ(Stored("Option1"), "False");
  EXPECT_EQ(Stored("Option2"), "True");

  QTest::mouseClick(f.Option1, Qt::LeftButton, {},
                    QPoint(6, f.Option1->height() / 2));
  EXPECT_TRUE(f.Option1->isChecked());
  EXPECT_TRUE(f.Frame3->isEnabled());
  EXPECT_TRUE(f.PushButton9->isEnabled());
  EXPECT_EQ(Stored("Option1"), "True");
  EXPECT_EQ(Stored("Option2"), "False");

  // And the choice survives a restart.
  QTest::mouseClick(f.Option2, Qt::LeftButton, {},
                    QPoint(6, f.Option2->height() / 2));
  Form1& again = Load(false);
  EXPECT_TRUE(again.Option2->isChecked());
  EXPECT_FALSE(again.Frame3->isEnabled());
}

TEST_F(OutputTest, TypingStoresEveryIntermediateText) {
  Form1& f = Load();
  f.Text1->clear();
  EXPECT_EQ(Stored("Text1"), "");
  QStringList seen;
  QObject::connect(f.Text1, &QLineEdit::textChanged,
                   [&] { seen << ReadSetting("Text1", QString("?")); });
  QTest::keyClicks(f.Text1, "/nowhere");
  EXPECT_EQ(seen.size(), 8);
  EXPECT_EQ(seen.first(), "/");
  EXPECT_EQ(Stored("Text1"), "/nowhere");
  Form1& again = Load(false);
  EXPECT_EQ(again.Text1->text(), "/nowhere");  // a folder that does not exist
}

TEST_F(OutputTest, BrowseButtonCases) {
  const QString sep = Separator();
  const struct {
    const char* name;
    QString picked;  // what the picker answers; "" = cancel
    QString box;     // the folder box afterwards
    QString last;    // LastFolderDot afterwards ("-" = absent)
  } cases[] = {
      {"folder", "/data/Out", "/data/Out" + sep, "/data/Out"},
      {"root", "/", "/", "/"},
      {"trailing separator from the picker", "/data/Out/", "/data/Out" + sep,
       "/data/Out"},
      {"cancel", "", "/start/", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome fresh;
    ScriptedDialogs dialogs;
    WriteSetting("Text1", "/start/");
    Form1 f(dialogs, &imaging_);
    f.Form_Load();
    dialogs.ExpectFolder(c.picked);
    f.PushButton9->click();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].kind, DialogCall::kBrowseForFolder);
    EXPECT_EQ(dialogs.calls()[0].title, "Please select folder:");
    EXPECT_EQ(dialogs.calls()[0].initial_folder, "");
    EXPECT_EQ(f.Text1->text(), c.box);
    EXPECT_EQ(Stored("Text1"), c.box);
    EXPECT_EQ(Stored("LastFolderDot").value_or("-"), c.last);
  }
}

TEST_F(OutputTest, NextBrowseOpensAtTheLastChosenFolder) {
  Form1& f = Load();
  dialogs_.ExpectFolder("/data/Out");
  dialogs_.ExpectFolder("");
  f.PushButton9_Click();
  f.PushButton9_Click();
  ASSERT_EQ(dialogs_.calls().size(), 2u);
  EXPECT_EQ(dialogs_.calls()[1].initial_folder, "/data/Out");
  EXPECT_EQ(f.Text1->text(), "/data/Out" + QString(Separator()));
}

TEST_F(OutputTest, StoreThatCannotBeWrittenIsReportedLineByLine) {
  Form1& f = Load();
  // The store's file turns into a folder: every write fails from now on.
  const QString store = SettingsFilePath();
  ASSERT_TRUE(QFile::remove(store));
  ASSERT_TRUE(QDir().mkpath(store));
  dialogs_.ExpectFolder("/data/Out");
  dialogs_.ExpectMessage();
  dialogs_.ExpectMessage();
  f.PushButton9_Click();
  // 104 remembering the folder, then 106 whose box change cannot store it;
  // the box shows the folder all the same.
  ASSERT_EQ(dialogs_.messages().size(), 2);
  EXPECT_TRUE(dialogs_.messages()[0].contains(QString(routine::kBrowseOutput) +
                                              "at line 104"));
  EXPECT_TRUE(dialogs_.messages()[1].contains(QString(routine::kBrowseOutput) +
                                              "at line 106"));
  EXPECT_EQ(f.Text1->text(), "/data/Out" + QString(Separator()));
}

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
