// The sample record, its scrambling, and loading the samples into a list.
#include "samples/samples.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "platform/error.h"
#include "platform/yield.h"
#include "samples/scramble.h"
#include "support/own_process.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "util/settings.h"

namespace tessaline {
namespace {

using testing::DialogCall;
using ::testing::ElementsAre;
using testing::ScriptedDialogs;
using testing::TempHome;
using testing::WriteFile;

// The key the tests scramble with. The recording test below checks that the stored record uses
// this same key.
const QString kKey = QStringLiteral("mistlake");

// Each code becomes one QChar. This builds scrambled texts, whose characters each carry one byte
// value.
QString Latin1(std::initializer_list<int> codes) {
  QString s;
  for (int c : codes) s += QChar(c);
  return s;
}

// --- Scrambling ---------------------------------------------------------

TEST(ScrambleTest, KnownValuesFollowTheArithmetic) {
  struct Case {
    const char* what;
    QByteArray plain;
    QByteArray scrambled;
  };
  // The nine-byte case adds the key letters' codes to 1: 109+1 is 0x6E, 105+1 is 0x6A, and so on.
  // The ninth byte uses 'm' again.
  const Case cases[] = {
      {"abc", "abc", QByteArray("\xCE\xCB\xD6")},  // 97+109, 98+105, 99+115
      {"wraps above 255 by subtracting 255", QByteArray("\xC8"),
       QByteArray("\x36")},  // 200+109-255
      {"255 plus the key", QByteArray("\xFF"),
       QByteArray("\x6D")},  // 255+109-255
      {"the key repeats after eight characters", QByteArray(9, '\x01'),
       QByteArray("\x6E\x6A\x74\x75\x6D\x62\x6C\x66\x6E")},
      {"empty", QByteArray(), QByteArray()},
  };
  // Each case is checked both ways, so Unscramble must undo the subtraction of 255 exactly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScrambleBytes(c.plain, kKey.toUtf8()), c.scrambled);
    EXPECT_EQ(UnscrambleBytes(c.scrambled, kKey.toUtf8()), c.plain);
  }
  // The text form maps each scrambled byte to one character of the same code.
  EXPECT_EQ(ScrambleText(QStringLiteral("abc"), kKey),
            Latin1({0xCE, 0xCB, 0xD6}));
  EXPECT_EQ(UnscrambleText(Latin1({0xCE, 0xCB, 0xD6}), kKey),
            QStringLiteral("abc"));
}

TEST(ScrambleTest, EveryByteValueRoundTripsAndStaysInRange) {
  QByteArray all;
  // Values 1 to 255 only; zero is not part of the input.
  for (int b = 1; b <= 255; ++b) all.append(static_cast<char>(b));
  // Start at every key position, so each byte meets each key letter.
  for (int shift = 0; shift < 8; ++shift) {
    const QByteArray plain = all.mid(shift) + all.left(shift);
    const QByteArray scrambled = ScrambleBytes(plain, kKey.toUtf8());
    ASSERT_EQ(scrambled.size(), plain.size());
    // No scrambled byte may come out zero.
    for (char ch : scrambled) ASSERT_NE(ch, '\0');
    EXPECT_EQ(UnscrambleBytes(scrambled, kKey.toUtf8()), plain);
  }
}

TEST(ScrambleTest, TextsInAnyScriptRoundTripAsTheirUtf8Bytes) {
  QString latin1;
  for (int c = 1; c <= 255; ++c) latin1 += QChar(c);
  const QString texts[] = {
      QStringLiteral("abc"),
      latin1,
      QStringLiteral("/home/юлия/Рисунки/образцы/закат.bmp"),
      QStringLiteral("/srv/写真/サンプル/夕焼け.bmp|/tmp/🌅 sunrise.bmp"),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const QString scrambled = ScrambleText(text, kKey);
    // The length is the UTF-8 byte count: "abc" gives 3, while each Cyrillic letter counts 2.
    EXPECT_EQ(scrambled.size(), text.toUtf8().size());
    for (QChar ch : scrambled) {
      // Every character of the scrambled text carries one byte value, 1 to 255.
      ASSERT_GE(ch.unicode(), 1);
      ASSERT_LE(ch.unicode(), 255);
    }
    EXPECT_EQ(UnscrambleText(scrambled, kKey), text);
  }
}

TEST(ScrambleTest, EmptyKeyFailsAsAnInvalidArgument) {
  // An empty text with an empty key returns empty without failing; only a non-empty text reaches
  // the key check.
  EXPECT_EQ(ScrambleText(QString(), QString()), QString());
  try {
    ScrambleText(QStringLiteral("a"), QString());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errnum::kInvalidArgument);
  }
}

// The program's end is for good: this runs in a process of its own.
TEST(ScrambleTest, StopsWhenTheProgramEnds) {
  // RequestAbandon cannot be undone, so it runs in a separate process to leave the other tests
  // unaffected.
  testing::InOwnProcess([] {
    RequestAbandon();
    EXPECT_THROW(ScrambleText(QStringLiteral("abc"), kKey), Abandoned);
    EXPECT_THROW(UnscrambleText(QStringLiteral("abc"), kKey), Abandoned);
  });
}

TEST(ScrambleTest, ScrambledTextSurvivesTheSettingsStore) {
  TempHome home;
  QString every;
  for (int c = 1; c <= 255; ++c) every += QChar(c);
  // Every code as plain text and as scrambled text, whatever the store must
  // escape (line ends, "=", ";", quotes, commas, "@" at the start).
  for (const QString& value :
       {every, ScrambleText(every, kKey), QStringLiteral("@x,y")}) {
    // Each value goes through WriteSetting and ReadSetting, which must return it unchanged.
    WriteSetting(kSnapshotKey, value);
    EXPECT_EQ(ReadSetting(kSnapshotKey, false), value);
  }
}

// --- Recording and loading ----------------------------------------------

// A file list in memory that counts how it is read.
struct FakeList {
  QStringList items;
  int text_reads = 0;
  // Three callbacks: the count, the text at a 1-based position (hence position - 1), and append.
  // Only text lookups are counted.
  FileListAccess Access() {
    return FileListAccess{[this] { return static_cast<int>(items.size()); },
                          [this](int position) {
                            ++text_reads;
                            return items.at(position - 1);
                          },
                          [this](const QString& path) { items.append(path); }};
  }
};

class SamplesTest : public ::testing::Test {
 protected:
  void SetUp() override { program_ = home_.file(QStringLiteral("program")); }

  // Puts files into the samples folder and returns their full paths.
  QStringList AddSamples(const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) {
      // Each full path is the program folder, "/Samples/", then the name, in the order given.
      paths << program_ + QStringLiteral("/Samples/") + name;
      // Two bytes are enough: the content is never checked, as the .txt sample below shows.
      WriteFile(paths.back(), "BM");
    }
    return paths;
  }

  // Presses the button once, answering the question with `answer`.
  void Load(FakeList& list, MessageAnswer answer) {
    dialogs_.ExpectMessage(answer);
    LoadSamples(program_, dialogs_, nullptr, list.Access());
  }

  int FoldersOpened() const {
    int n = 0;
    for (const DialogCall& call : dialogs_.calls())
      n += call.kind == DialogCall::kOpenFolder;
    return n;
  }

  TempHome home_;
  QString program_;
  ScriptedDialogs dialogs_;
};

TEST_F(SamplesTest, ThreeSamplesAreRecordedScrambledWithTheirFullLength) {
  // The listing order is the folder scan's: letter case ignored.
  const QStringList paths =
      AddSamples({QStringLiteral("b.bmp"), QStringLiteral("Ärger.bmp"),
                  QStringLiteral("A.bmp")});
  // A subfolder inside Samples must not be recorded.
  QDir(program_).mkpath(QStringLiteral("Samples/not-a-sample"));
  RecordSamples(program_);

  // paths[2], [0], [1] are A.bmp, b.bmp, Ärger.bmp: case is ignored, and Ä sorts after b.
  const QString joined = paths[2] + '|' + paths[0] + '|' + paths[1];
  const QString stored = ReadSetting(kSnapshotKey, QString());
  // Ä takes two UTF-8 bytes, so the stored length is longer than joined.size().
  EXPECT_EQ(stored.size(), joined.toUtf8().size());
  EXPECT_EQ(stored, ScrambleText(joined, kKey));
  EXPECT_EQ(UnscrambleText(stored, kKey), joined);
  EXPECT_THAT(RecordedSamples(), ElementsAre(paths[2], paths[0], paths[1]));
}

TEST_F(SamplesTest, AMissingOrEmptySamplesFolderRecordsTheEmptyText) {
  RecordSamples(program_);
  // A missing folder stores the empty text; the "absent" default is not returned.
  EXPECT_EQ(ReadSetting(kSnapshotKey, QStringLiteral("absent")), QString());
  QDir(program_).mkpath(QStringLiteral("Samples"));
  RecordSamples(program_);
  EXPECT_EQ(ReadSetting(kSnapshotKey, QStringLiteral("absent")), QString());

  FakeList list;
  // Even with nothing to add, the question is still asked.
  Load(list, MessageAnswer::kNo);
  EXPECT_TRUE(list.items.isEmpty());
}

TEST_F(SamplesTest, PressingTwiceAppendsOnceAndAsksTwice) {
  const QStringList paths = AddSamples({"one.bmp", "two.bmp", "three.bmp"});
  RecordSamples(program_);
  FakeList list;
  list.items << QStringLiteral("/elsewhere/x.bmp");
  Load(list, MessageAnswer::kNo);
  Load(list, MessageAnswer::kNo);
  // One, three, two is name order. The second press adds nothing because every path is already
  // listed.
  EXPECT_THAT(list.items,
              ElementsAre("/elsewhere/x.bmp", paths[0], paths[2], paths[1]));

  const QStringList asked = dialogs_.messages();
  ASSERT_EQ(asked.size(), 2);
  for (const DialogCall& call : dialogs_.calls()) {
    EXPECT_EQ(call.kind, DialogCall::kMessage);
    EXPECT_EQ(
        call.text,
        QStringLiteral("Would you like this software to open the folder where "
                       "these sample files are stored (so that you can view "
                       "them before working with them)?"));
    // An empty title stands for the application title.
    EXPECT_EQ(call.title, QString());  // the application title
    EXPECT_EQ(call.buttons, MessageButtons::kYesNo);
    EXPECT_EQ(call.icon, MessageIcon::kNone);
  }
}

TEST_F(SamplesTest, SkipsDeletedSamplesAndOnlyExactMatchesCountAsListed) {
  const QStringList paths = AddSamples({"a.bmp", "b.bmp", "c.bmp"});
  RecordSamples(program_);
  // The deleted b.bmp must be skipped, not appended.
  ASSERT_TRUE(QFile::remove(paths[1]));
  FakeList list;
  QString other_case = paths[2];
  other_case.replace(QStringLiteral("c.bmp"), QStringLiteral("C.bmp"));
  // This differs from paths[2] only in letter case, so c.bmp is still appended.
  list.items << other_case;
  Load(list, MessageAnswer::kNo);
  EXPECT_THAT(list.items, ElementsAre(other_case, paths[0], paths[2]));
}

TEST_F(SamplesTest, YesOpensTheSamplesFolderEvenWhenNothingWasAppended) {
  AddSamples({"a.bmp"});
  RecordSamples(program_);
  FakeList list;
  Load(list, MessageAnswer::kNo);
  EXPECT_EQ(FoldersOpened(), 0);

  // Nothing new is appended, yet Yes still opens the folder.
  Load(list, MessageAnswer::kYes);  // the sample is listed already
  EXPECT_EQ(list.items.size(), 1);
  ASSERT_EQ(FoldersOpened(), 1);
  // The folder is given with a trailing slash.
  EXPECT_EQ(dialogs_.calls().back().text,
            program_ + QStringLiteral("/Samples/"));
}

TEST_F(SamplesTest,
       AfterTheProgramMovedNothingIsAppendedAndYesOpensTheNewFolder) {
  AddSamples({"a.bmp"});
  RecordSamples(program_);
  const QString moved = home_.file(QStringLiteral("moved"));
  // The record still holds the old paths, which no longer exist, so nothing is appended.
  ASSERT_TRUE(QDir().rename(program_, moved));
  program_ = moved;
  FakeList list;
  Load(list, MessageAnswer::kYes);
  EXPECT_TRUE(list.items.isEmpty());
  // The folder opened is built from the current program path, not from the record.
  EXPECT_EQ(dialogs_.calls().back().text, moved + QStringLiteral("/Samples/"));
}

TEST_F(SamplesTest, AnAbsentRecordAppendsNothingButStillAsks) {
  AddSamples({"a.bmp"});
  FakeList list;
  Load(list, MessageAnswer::kNo);
  EXPECT_TRUE(list.items.isEmpty());
  EXPECT_EQ(dialogs_.messages().size(), 1);
  EXPECT_EQ(RecordedSamples().size(), 1);  // "False" unscrambles to one piece
}

TEST_F(SamplesTest, NonBitmapFilesAndAnyScriptAreRecordedAndLoaded) {
  const QStringList paths = AddSamples({"read me.txt", "закат.bmp"});
  RecordSamples(program_);
  FakeList list;
  Load(list, MessageAnswer::kNo);
  EXPECT_THAT(list.items, ElementsAre(paths[0], paths[1]));
}

TEST(IsInListTest, ComparesExactlyAndReadsEveryItem) {
  FakeList list;
  // An empty list never matches, not even an empty path.
  EXPECT_FALSE(IsInList(list.Access(), QString()));
  list.items << "/a/x.bmp"
             << "/a/y.bmp"
             << "/a/x.bmp";
  EXPECT_TRUE(IsInList(list.Access(), "/a/x.bmp"));
  // Three reads although the first item matched: every item is read.
  EXPECT_EQ(list.text_reads, 3);
  EXPECT_FALSE(IsInList(list.Access(), "/a/X.bmp"));
  // A trailing space is enough to miss.
  EXPECT_FALSE(IsInList(list.Access(), "/a/x.bmp "));
}

TEST_F(SamplesTest, AListFailureStopsTheLoadBeforeTheQuestion) {
  AddSamples({"a.bmp"});
  RecordSamples(program_);
  // Only append fails. Loading must fail before anything is appended, and before the question is
  // asked.
  FileListAccess failing{
      [] { return 0; }, [](int) { return QString(); },
      [](const QString&) { throw Error(errnum::kInvalidArgument); }};
  EXPECT_THROW(LoadSamples(program_, dialogs_, nullptr, failing), Error);
  EXPECT_TRUE(dialogs_.messages().isEmpty());
}

}  // namespace
}  // namespace tessaline
