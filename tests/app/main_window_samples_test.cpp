// "Load Sample/Example Files" and the sample record made at start-up, with
// the samples the build put beside the program.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "form_fixture.h"
#include "platform/dialogs.h"
#include "samples/samples.h"
#include "samples/scramble.h"

namespace tessaline::testing {
namespace {

class SamplesButtonTest : public FormTest {
 protected:
  // Copies the built samples into the test's program folder; returns their
  // full paths there, in the order the folder scan lists them.
  QStringList ShipSamples() {
    const QDir built(BuiltDataFolder() + QStringLiteral("/Samples"));
    QStringList paths;
    const QStringList names =
        built.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
      Ship(QStringLiteral("Samples/") + name);
      // As the program names them: with the platform's separator.
      paths << QDir::toNativeSeparators(program_ + QStringLiteral("/Samples/") +
                                        name);
    }
    return paths;
  }

  QStringList ListItems() {
    QStringList items;
    for (int i = 1; i <= form().FileCount(); ++i) items << form().FileText(i);
    return items;
  }

  QStringList FoldersOpened() const {
    QStringList folders;
    for (const DialogCall& call : dialogs_.calls())
      if (call.kind == DialogCall::kOpenFolder) folders << call.text;
    return folders;
  }
};

TEST_F(SamplesButtonTest, TheBuildShipsTheSamplesBesideTheProgram) {
  const QStringList paths = ShipSamples();
  EXPECT_GE(paths.size(), 9);
  for (const QString& path : paths)
    EXPECT_TRUE(path.endsWith(QStringLiteral(".bmp"))) << path.toStdString();
}

TEST_F(SamplesButtonTest, TheFirstStartRecordsAndTheButtonLoadsThemOnce) {
  const QStringList paths = ShipSamples();
  Load();
  const QString stored = ReadSetting(kSnapshotKey, QString());
  EXPECT_EQ(stored.size(), paths.join('|').toUtf8().size());
  EXPECT_EQ(RecordedSamples(), paths);

  dialogs_.ExpectMessage(MessageAnswer::kNo);
  form().load_samples_button()->click();
  EXPECT_EQ(ListItems(), paths);
  EXPECT_TRUE(FoldersOpened().isEmpty());

  dialogs_.ExpectMessage(MessageAnswer::kYes);
  form().OnLoadSamples();
  EXPECT_EQ(ListItems(), paths);
  EXPECT_EQ(FoldersOpened(), QStringList{QDir::toNativeSeparators(
                                 program_ + QStringLiteral("/Samples/"))});

  ASSERT_EQ(dialogs_.messages().size(), 2);
  for (const DialogCall& call : dialogs_.calls()) {
    if (call.kind != DialogCall::kMessage) continue;
    EXPECT_EQ(call.text, kSamplesQuestion);
    EXPECT_EQ(call.title, QString());
    EXPECT_EQ(call.buttons, MessageButtons::kYesNo);
    EXPECT_EQ(call.icon, MessageIcon::kNone);
  }
}

TEST_F(SamplesButtonTest, TheRecordIsMadeOnceButAnEmptyRecordIsMadeAgain) {
  // No samples at the first start: the empty record.
  Load(false);
  EXPECT_EQ(Stored(kSnapshotKey), QString());

  // Samples by the second start: recorded then.
  const QStringList paths = ShipSamples();
  Load(false);
  EXPECT_EQ(RecordedSamples(), paths);

  // A file added later is not recorded: the record stays as made.
  WriteFile(program_ + QStringLiteral("/Samples/added later.bmp"), "BM");
  Load(false);
  EXPECT_EQ(RecordedSamples(), paths);
}

TEST_F(SamplesButtonTest, ListedPathsAndDeletedSamplesAreLeftOut) {
  const QStringList paths = ShipSamples();
  Load();
  ASSERT_GE(paths.size(), 3);
  ASSERT_TRUE(QFile::remove(paths[0]));
  form().AppendFile(paths[1]);
  form().AppendFile(paths[2].toUpper());

  dialogs_.ExpectMessage(MessageAnswer::kNo);
  form().OnLoadSamples();
  QStringList expected{paths[1], paths[2].toUpper()};
  expected += paths.mid(2);
  EXPECT_EQ(ListItems(), expected);
}

TEST_F(SamplesButtonTest, SamplesConvertToPngsAndTheRunSaysDone) {
  const QStringList paths = ShipSamples();
  Load();
  dialogs_.ExpectMessage(MessageAnswer::kNo);
  form().OnLoadSamples();

  const QString out = home_.file(QStringLiteral("out"));
  QDir().mkpath(out);
  form().SetFolderText(out);
  dialogs_.ExpectMessage();
  form().OnStartConverting();
  EXPECT_EQ(dialogs_.messages().last(), QStringLiteral("Done."));
  for (const QString& path : paths) {
    const QString png =
        out + '/' + QFileInfo(path).completeBaseName() + QStringLiteral(".png");
    EXPECT_GT(QFileInfo(png).size(), 0) << png.toStdString();
  }
}

}  // namespace
}  // namespace tessaline::testing
