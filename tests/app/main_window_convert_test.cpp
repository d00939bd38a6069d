// "Start Converting": the run over the list, driven through the handler with
// scripted boxes and real files in temporary folders.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "bmp_writer/bmp_writer.h"
#include "convert/picture_loader.h"
#include "form_fixture.h"
#include "imaging/png/png_encoder.h"
#include "util/paths.h"

namespace tessaline::testing {
namespace {

// A 24-bit bottom-up bitmap filled with one colour; with `noisy`, the rows
// carry pseudo-random bytes instead, which makes encoding slow. The rows are
// streamed after the writer's headers, so a large file never sits in memory.
void WriteBmp(const QString& path, int width, int height, QRgb colour,
              bool noisy = false) {
  const int row = (width * 3 + 3) & ~3;
  bmp_writer::BmpLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bits = 24;
  layout.size_image =
      static_cast<uint32_t>(row) * static_cast<uint32_t>(height);
  const std::vector<uint8_t> head =
      bmp_writer::WriteBmpHead(layout, layout.size_image);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(reinterpret_cast<const char*>(head.data()),
             static_cast<qint64>(head.size()));
  QByteArray line(row, '\0');
  uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (noisy) {
        for (int c = 0; c < 3; ++c) {
          state = state * 1103515245u + 12345u;
          line[x * 3 + c] = static_cast<char>(state >> 24);
        }
      } else {
        line[x * 3] = static_cast<char>(qBlue(colour));
        line[x * 3 + 1] = static_cast<char>(qGreen(colour));
        line[x * 3 + 2] = static_cast<char>(qRed(colour));
      }
    }
    file.write(line);
  }
  ASSERT_TRUE(file.flush());
}

// Every entry of a folder, hidden ones (the writer's temporary files) included.
QStringList Entries(const QString& folder) {
  QStringList names =
      QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden |
                             QDir::System | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

QRgb FirstPixel(const QString& png) {
  const QImage image(png);
  EXPECT_FALSE(image.isNull()) << png.toStdString();
  return image.isNull() ? 0 : image.pixel(0, 0) | 0xff000000u;
}

enum class Save { kToFolder, kBesideSource, kNeither };

class ConvertTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // Closing the window in a test must not end later tests' event handling.
    QApplication::setQuitOnLastWindowClosed(false);
    src_ = home_.file(QStringLiteral("src"));
    out_ = home_.file(QStringLiteral("out"));
    QDir().mkpath(src_);
    QDir().mkpath(out_);
    Load();
  }

  QString Src(const QString& name) const {
    return src_ + QDir::separator() + name;
  }
  QString Out(const QString& name) const {
    return out_ + QDir::separator() + name;
  }

  void Choose(Save save, const QString& folder) {
    form().SetFolderText(folder);
    switch (save) {
      case Save::kToFolder:
        form().save_to_folder_option()->setChecked(true);
        break;
      case Save::kBesideSource:
        form().save_beside_source_option()->setChecked(true);
        break;
      case Save::kNeither:
        for (QRadioButton* option : {form().save_to_folder_option(),
                                     form().save_beside_source_option()}) {
          option->setAutoExclusive(false);
          option->setChecked(false);
          option->setAutoExclusive(true);
        }
        break;
    }
  }

  // Presses the button and answers the run's one closing box.
  QString Run() {
    dialogs_.ExpectMessage();
    const qsizetype before = dialogs_.messages().size();
    form().OnStartConverting();
    EXPECT_FALSE(form().converting());
    const QStringList shown = dialogs_.messages();
    EXPECT_EQ(shown.size(), before + 1) << shown.join(" | ").toStdString();
    return shown.isEmpty() ? QString() : shown.back();
  }

  QStringList ListTexts() {
    QStringList texts;
    for (int i = 1; i <= form().FileCount(); ++i) texts << form().FileText(i);
    return texts;
  }

  QString src_;
  QString out_;
};

// ---------------------------------------------------------------- refusals

TEST_F(ConvertTest, EmptyListIsRefusedAndTheNextPressWorks) {
  Choose(Save::kToFolder, out_);
  EXPECT_EQ(Run(), "No files added.");
  EXPECT_EQ(form().pointer(), Pointer::kDefault);
  EXPECT_TRUE(Entries(out_).isEmpty());

  WriteBmp(Src("a.bmp"), 2, 2, qRgb(1, 2, 3));
  form().AppendFile(Src("a.bmp"));
  EXPECT_EQ(Run(), "Done.");
  EXPECT_EQ(Entries(out_), QStringList{"a.png"});
}

TEST_F(ConvertTest, MissingFolderMattersOnlyWhenSavingToIt) {
  const QString missing = home_.file(QStringLiteral("nowhere"));
  WriteBmp(Src("a.bmp"), 2, 2, qRgb(1, 2, 3));
  form().AppendFile(Src("a.bmp"));

  Choose(Save::kToFolder, missing);
  EXPECT_EQ(Run(), "Folder does not exist. Please select another folder.");
  EXPECT_EQ(Entries(src_), QStringList{"a.bmp"});
  EXPECT_FALSE(QFileInfo::exists(missing));

  Choose(Save::kBesideSource, missing);
  EXPECT_EQ(Run(), "Done.");
  EXPECT_EQ(Entries(src_), (QStringList{"a.bmp", "a.png"}));
}

TEST_F(ConvertTest, FailedImagingStartIsRefused) {
  WriteBmp(Src("a.bmp"), 2, 2, qRgb(1, 2, 3));
  form().AppendFile(Src("a.bmp"));
  Choose(Save::kToFolder, out_);
  form().set_encoder_unavailable(true);
  EXPECT_EQ(Run(), "GDI+ Initialization Failed.");
  EXPECT_TRUE(Entries(out_).isEmpty());
}

// ---------------------------------------------------------------- output paths

TEST_F(ConvertTest, OutputNamesOnDisk) {
  const QStringList sources = {"a.b.bmp", "noext", ".bmp"};
  const QStringList outputs = {".bmp.png", "a.b.png", "noext.png"};
  for (const QString& name : sources) {
    WriteBmp(Src(name), 3, 2, qRgb(10, 20, 30));
    form().AppendFile(Src(name));
  }
  struct Case {
    Save save;
    QString folder;
    QString where;
  };
  const Case cases[] = {
      {Save::kToFolder, out_, out_},
      {Save::kToFolder, out_ + QDir::separator(), out_},
      {Save::kToFolder, out_ + QDir::separator() + QDir::separator(), out_},
      {Save::kBesideSource, out_, src_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    Choose(c.save, c.folder);
    EXPECT_EQ(Run(), "Done.");
    for (const QString& name : outputs) {
      const QString png = c.where + QDir::separator() + name;
      EXPECT_EQ(FirstPixel(png), qRgb(10, 20, 30)) << png.toStdString();
      QFile::remove(png);
    }
  }
  EXPECT_EQ(ListTexts(),
            (QStringList{Src("a.b.bmp"), Src("noext"), Src(".bmp")}));
}

// ---------------------------------------------------------------- honest
// ending

TEST_F(ConvertTest, OptionsAndFolderAreReadAfreshForEachItem) {
  for (const char* name : {"one.bmp", "two.bmp", "three.bmp"}) {
    WriteBmp(Src(name), 2, 2, qRgb(1, 2, 3));
    form().AppendFile(Src(name));
  }
  Choose(Save::kToFolder, out_);
  const QString missing = home_.file(QStringLiteral("gone"));
  // As each item begins: the second goes beside its source, the third into
  // a folder that does not exist (tested only once, before the first item).
  QObject::connect(form().progress_bar(), &QProgressBar::valueChanged, [&] {
    const double value = form().progress_bar()->Value();
    if (value > 60 && value < 70) Choose(Save::kBesideSource, out_);
    if (value == 100) Choose(Save::kToFolder, missing);
  });
  EXPECT_EQ(Run(),
            QStringLiteral(
                "Done.\n\n2 of 3 files were converted. Not converted:\n\n") +
                Src("three.bmp") +
                QStringLiteral(
                    " \u2014 could not be written: No such file or directory"));
  EXPECT_EQ(Entries(out_), QStringList{"one.png"});
  EXPECT_TRUE(QFileInfo::exists(Src("two.png")));
  EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(ConvertTest, SameBaseNameTwiceKeepsTheLaterAndSaysSo) {
  const QString first = Src(QDir::toNativeSeparators("x/a.bmp"));
  const QString second = Src(QDir::toNativeSeparators("y/a.bmp"));
  WriteBmp(first, 2, 2, qRgb(255, 0, 0));
  WriteBmp(second, 2, 2, qRgb(0, 0, 255));
  form().AppendFile(first);
  form().AppendFile(second);
  Choose(Save::kToFolder, out_);

  const QString message = Run();
  EXPECT_EQ(FirstPixel(Out("a.png")), qRgb(0, 0, 255));
  EXPECT_EQ(message,
            QStringLiteral(
                "Done.\n\n1 of 2 files were converted. Not converted:\n\n") +
                first + QStringLiteral(" \u2014 its output ") + Out("a.png") +
                QStringLiteral(" was replaced later in this run by ") + second +
                QStringLiteral(", which has the same name"));

  // The same file listed twice is no loss.
  form().ClearFiles();
  form().AppendFile(first);
  form().AppendFile(first);
  EXPECT_EQ(Run(), "Done.");
}

TEST_F(ConvertTest, NeitherOptionGoesThroughEveryItemAndWritesNothing) {
  WriteBmp(Src("a.bmp"), 2, 2, qRgb(1, 2, 3));
  WriteBmp(Src("b.bmp"), 2, 2, qRgb(1, 2, 3));
  form().AppendFile(Src("a.bmp"));
  form().AppendFile(Src("b.bmp"));
  Choose(Save::kNeither, out_);
  std::vector<double> values;
  QObject::connect(form().progress_bar(), &QProgressBar::valueChanged,
                   [&] { values.push_back(form().progress_bar()->Value()); });

  const QString message = Run();
  EXPECT_TRUE(message.startsWith("Done.\n\n")) << message.toStdString();
  EXPECT_TRUE(message.contains("no save option is chosen"))
      << message.toStdString();
  EXPECT_EQ(values, (std::vector<double>{50, 100, 0}));
  EXPECT_TRUE(Entries(out_).isEmpty());
  EXPECT_EQ(Entries(src_), (QStringList{"a.bmp", "b.bmp"}));
}

TEST_F(ConvertTest, SummaryNamesEachFailureAndItsReason) {
  // Good, unwritable (disk full), a PNG source that would overwrite itself.
  WriteBmp(Src("good.bmp"), 2, 2, qRgb(1, 2, 3));
  WriteBmp(Src("full.bmp"), 2, 2, qRgb(1, 2, 3));
  QImage(2, 2, QImage::Format_RGB32).save(Src("self.png"));
  const QByteArray self_before = ReadFile(Src("self.png"));
  for (const char* name : {"good.bmp", "full.bmp", "self.png"})
    form().AppendFile(Src(name));
  Choose(Save::kBesideSource, out_);

  // The disk fills up at the second item.
  QObject::connect(form().progress_bar(), &QProgressBar::valueChanged, [&] {
    if (form().progress_bar()->Value() > 60 &&
        form().progress_bar()->Value() < 70)
      writes_.FailAfter(0, ENOSPC);
    else
      writes_.FailAfter(0, 0);
  });
  EXPECT_EQ(Run(),
            QStringLiteral(
                "Done.\n\n1 of 3 files were converted. Not converted:\n\n") +
                Src("full.bmp") +
                QStringLiteral(
                    " \u2014 could not be written: No space left on device\n") +
                Src("self.png") +
                QStringLiteral(
                    " \u2014 not rewritten: its output would be the source "
                    "file itself"));
  EXPECT_EQ(ReadFile(Src("self.png")), self_before);
  EXPECT_EQ(Entries(src_),
            (QStringList{"full.bmp", "good.bmp", "good.png", "self.png"}));
}

// ---------------------------------------------------------------- many
// failures

// Thirty sources the window cannot read, between two bitmaps: the box names
// the first ten, its details name all thirty with their reasons, in the
// list's order.
TEST_F(ConvertTest, ThirtyFailuresAreAllInTheBoxDetails) {
  const auto reason_of = [](const QString& path) {
    try {
      LoadPicture(path);
    } catch (const Error& e) {
      return QStringLiteral("could not be read: ") +
             QString::fromUtf8(e.description());
    }
    ADD_FAILURE() << path.toStdString() << " was read";
    return QString();
  };
  WriteBmp(Src("first.bmp"), 2, 2, qRgb(1, 2, 3));
  form().AppendFile(Src("first.bmp"));
  QStringList lines;
  for (int i = 1; i <= 30; ++i) {
    // Text, and bitmaps cut short after their signature: two reasons.
    const QString bad =
        Src(QStringLiteral("bad%1.bmp").arg(i, 2, 10, QChar('0')));
    WriteFile(bad, i % 2 ? QByteArray("this is no picture at all")
                         : QByteArray("BM") + QByteArray(200, '\0'));
    form().AppendFile(bad);
    lines << bad + QStringLiteral(" \u2014 ") + reason_of(bad);
  }
  WriteBmp(Src("last.bmp"), 2, 2, qRgb(1, 2, 3));
  form().AppendFile(Src("last.bmp"));
  ASSERT_NE(reason_of(Src("bad01.bmp")), reason_of(Src("bad02.bmp")));
  Choose(Save::kToFolder, out_);

  // Each unreadable source is reported as it is met, then the closing box.
  for (int i = 0; i <= 30; ++i) dialogs_.ExpectMessage();
  form().OnStartConverting();
  ASSERT_EQ(dialogs_.calls().size(), 31u);
  const DialogCall& closing = dialogs_.calls().back();
  EXPECT_EQ(closing.text,
            QStringLiteral(
                "Done.\n\n2 of 32 files were converted. Not converted:\n\n") +
                lines.mid(0, 10).join('\n') +
                QStringLiteral("\nand 20 more (see the details)."));
  EXPECT_EQ(closing.details,
            QStringLiteral("Not converted (30 files):\n\n") + lines.join('\n'));
  for (int i = 0; i < 30; ++i)
    EXPECT_TRUE(dialogs_.calls()[i].details.isEmpty());
  EXPECT_EQ(Entries(out_), (QStringList{"first.png", "last.png"}));
}

// A full disk: an output folder on a small file system filled to the brim.
// Every write fails for the one reason, said once; the details name each
// file. Needs the right to mount (root), and is skipped without it.
#ifndef _WIN32
// A small file system is mounted for the full disk: Linux only.
TEST_F(ConvertTest, FullDiskSaysItsReasonOnceAndNamesEveryFile) {
  const QString full = home_.file(QStringLiteral("full"));
  QDir().mkpath(full);
  const QByteArray native = QFile::encodeName(full);
  if (::mount("tmpfs", native.constData(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: "
                 << std::strerror(errno);
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{native};
  {
    QFile filler(full + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
  QStringList names;
  for (int i = 1; i <= 30; ++i) {
    const QString source =
        Src(QStringLiteral("p%1.bmp").arg(i, 2, 10, QChar('0')));
    WriteBmp(source, 8, 8, qRgb(i, 2, 3));
    form().AppendFile(source);
    names << source;
  }
  Choose(Save::kToFolder, full);

  dialogs_.ExpectMessage();
  form().OnStartConverting();
  ASSERT_EQ(dialogs_.calls().size(), 1u);
  const QString reason =
      QStringLiteral("could not be written: No space left on device");
  EXPECT_EQ(dialogs_.calls().back().text,
            QStringLiteral("Done.\n\nNone of the 30 files was converted: ") +
                reason + QStringLiteral("."));
  EXPECT_EQ(dialogs_.calls().back().details,
            QStringLiteral("Not converted (30 files), all for one reason: ") +
                reason + QStringLiteral(".\n\n") + names.join('\n'));
  EXPECT_EQ(Entries(full), QStringList{"filler"});
}

// ---------------------------------------------------------------- failures and
// order

#endif  // _WIN32

TEST_F(ConvertTest, NamesInAnyScriptConvertBothWays) {
  // Latin with accents, CJK, and a character outside the BMP (a surrogate
  // pair in UTF-16).
  const QString name =
      QStringLiteral(u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600");
  WriteBmp(Src(name + ".bmp"), 2, 2, qRgb(0, 0, 255));
  form().AppendFile(Src(name + ".bmp"));
  for (const Save save : {Save::kToFolder, Save::kBesideSource}) {
    SCOPED_TRACE(save == Save::kToFolder ? "to folder" : "beside source");
    Choose(save, out_);
    EXPECT_EQ(Run(), "Done.");
    const QString png =
        save == Save::kToFolder ? Out(name + ".png") : Src(name + ".png");
    EXPECT_EQ(FirstPixel(png), qRgb(0, 0, 255));
  }
}

TEST_F(ConvertTest, UnreadableSourceBetweenTwoGoodOnes) {
  WriteBmp(Src("one.bmp"), 3, 1, qRgb(255, 0, 0));
  WriteFile(Src("bad.bmp"), "this is no picture at all");
  WriteBmp(Src("three.bmp"), 1, 1, qRgb(0, 255, 0));
  for (const char* name : {"one.bmp", "bad.bmp", "three.bmp"})
    form().AppendFile(Src(name));
  const QStringList list_before = ListTexts();
  Choose(Save::kToFolder, out_);

  QString bad_description;
  try {
    LoadPicture(Src("bad.bmp"));
  } catch (const Error& e) {
    bad_description = QString::fromUtf8(e.description());
  }
  ASSERT_FALSE(bad_description.isEmpty());

  // While the report is open, the box still holds the first picture.
  uint32_t width_during_report = 0;
  dialogs_.ExpectMessage();
  dialogs_.ExpectMessage();
  dialogs_.WhileNextBoxOpen([&] {
    width_during_report = form().picture_holder()->picture->info().width;
  });
  form().OnStartConverting();

  ASSERT_EQ(dialogs_.messages().size(), 2);
  const QString message = dialogs_.messages()[1];
  EXPECT_EQ(dialogs_.messages()[0],
            ErrorReportMessage(QString::fromLatin1(routine::kStartConverting),
                               bad_description, 138));
  EXPECT_EQ(dialogs_.calls()[0].title, kErrorReportTitle);
  EXPECT_EQ(width_during_report, 3u);
  EXPECT_EQ(message,
            QStringLiteral(
                "Done.\n\n2 of 3 files were converted. Not converted:\n\n") +
                Src("bad.bmp") + QStringLiteral(" \u2014 could not be read: ") +
                bad_description);
  EXPECT_EQ(Entries(out_), (QStringList{"one.png", "three.png"}));
  EXPECT_EQ(FirstPixel(Out("one.png")), qRgb(255, 0, 0));
  EXPECT_EQ(FirstPixel(Out("three.png")), qRgb(0, 255, 0));
  EXPECT_EQ(ListTexts(), list_before);
}

TEST_F(ConvertTest, ProgressPointerAndCaptionFollowTheItems) {
  for (const char* name : {"one.bmp", "two.bmp", "three.bmp"}) {
    WriteBmp(Src(name), 2, 2, qRgb(1, 2, 3));
    form().AppendFile(Src(name));
  }
  Choose(Save::kToFolder, out_);
  struct Seen {
    double value;
    QString caption;  // the caption when the value changed: the previous item's
    Pointer pointer;
  };
  std::vector<Seen> seen;
  QObject::connect(form().progress_bar(), &QProgressBar::valueChanged, [&] {
    seen.push_back({form().progress_bar()->Value(),
                    form().progress_bar()->Text(), form().pointer()});
  });

  EXPECT_EQ(Run(), "Done.");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].value, 1.0 / 3 * 100);
  EXPECT_EQ(seen[1].value, 2.0 / 3 * 100);
  EXPECT_EQ(seen[2].value, 100.0);
  EXPECT_EQ(seen[3].value, 0.0);
  EXPECT_EQ(seen[0].caption, "Progress Bar");
  EXPECT_EQ(seen[1].caption, "Processing: one.bmp");
  EXPECT_EQ(seen[2].caption, "Processing: two.bmp");
  EXPECT_EQ(seen[3].caption, "Processing: three.bmp");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i].pointer, Pointer::kBusy) << i;
  EXPECT_EQ(seen[3].pointer, Pointer::kDefault);
  EXPECT_EQ(form().pointer(), Pointer::kDefault);
  EXPECT_EQ(form().progress_bar()->Text(), "Progress Bar");
  EXPECT_EQ(form().progress_bar()->Value(), 0.0);
}

// ---------------------------------------------------------------- the list
// changed during a run

// Each change happens while the first item is being read, after its text was
// taken: the run then goes on by position, and its account by file names
// every file of the list it started with that it did not convert.
TEST_F(ConvertTest, ListChangedDuringTheRunIsAccountedForByFile) {
  const QString a = Src("a.bmp"), b = Src("b.bmp"), c = Src("c.bmp");
  const QString x = Src("x.bmp"), y = Src("y.bmp");
  for (const QString& path : {a, b, c, x, y})
    WriteBmp(path, 2, 2, qRgb(1, 2, 3));
  const QString report_124 = Report(routine::kStartConverting, 5, 124);
  const QString division_122 =
      ErrorReportMessage(QString::fromLatin1(routine::kStartConverting),
                         QStringLiteral("Division by zero"), 122);
  struct Case {
    const char* name;
    std::function<void(FileListModel&)> change;
    QStringList reports;  // error reports of the run, in order
    QString summary;
    QStringList written;
  };
  const Case cases[] = {
      {"c dragged to the top",
       [&](FileListModel& list) {
         list.SetText(1, c);
         list.SetText(2, a);
         list.SetText(3, b);
       },
       {},
       QStringLiteral(
           "Done.\n\n2 of 3 files were converted. Not converted:\n\n") +
           c + QStringLiteral(" \u2014 moved in the list after its turn"),
       {"a.png", "b.png"}},
      {"a removed",
       [](FileListModel& list) { list.Remove(1); },
       {report_124},
       QStringLiteral(
           "Done.\n\n2 of 3 files were converted. Not converted:\n\n") +
           b + QStringLiteral(" \u2014 moved in the list after its turn"),
       {"a.png", "c.png"}},
      {"list cleared",
       [](FileListModel& list) { list.Clear(); },
       {division_122, report_124, division_122, report_124},
       QStringLiteral(
           "Done.\n\n1 of 3 files were converted. Not converted:\n\n"
           "Both for one reason: removed from the list before its turn.\n\n") +
           b + QStringLiteral("\n") + c,
       {"a.png"}},
      {"two files added",
       [&](FileListModel& list) {
         list.Append(x);
         list.Append(y);
       },
       {},
       QStringLiteral(
           "Done.\n\n2 files added to the list during the run were not "
           "converted; press \"Start Converting\" again to convert them."),
       {"a.png", "b.png", "c.png"}},
  };
  Choose(Save::kToFolder, out_);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    form().ClearFiles();
    for (const QString& path : {a, b, c}) form().AppendFile(path);
    for (const QString& name : Entries(out_)) QFile::remove(Out(name));
    dialogs_.clear();
    bool changed = false;
    const auto connection = QObject::connect(
        form().progress_bar(), &QProgressBar::valueChanged, [&] {
          if (changed) return;
          changed = true;
          // Runs at the next yield, once the first item's text was taken.
          QTimer::singleShot(0, [&] { k.change(form().FileList()); });
        });
    for (qsizetype i = 0; i < k.reports.size() + 1; ++i)
      dialogs_.ExpectMessage();
    form().OnStartConverting();
    QObject::disconnect(connection);
    QStringList expected = k.reports;
    expected << k.summary;
    EXPECT_EQ(dialogs_.messages(), expected);
    EXPECT_EQ(Entries(out_), k.written);
    EXPECT_FALSE(form().converting());
  }
}

// ---------------------------------------------------------------- special
// and protected files

#ifndef _WIN32
// Pipes, owners' modes and links of other users are POSIX faults.
TEST_F(ConvertTest, PipeInTheListIsRefusedWithoutWaiting) {
  WriteBmp(Src("a.bmp"), 2, 2, qRgb(1, 2, 3));
  const QString pipe = Src("x.bmp");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  form().AppendFile(pipe);
  form().AppendFile(Src("a.bmp"));
  Choose(Save::kToFolder, out_);
  dialogs_.ExpectMessage();
  dialogs_.ExpectMessage();
  // No one ever writes to the pipe: an open that waits would never return.
  form().OnStartConverting();
  ASSERT_EQ(dialogs_.messages().size(), 2);
  EXPECT_EQ(dialogs_.messages()[0],
            ErrorReportMessage(QString::fromLatin1(routine::kStartConverting),
                               QStringLiteral("not a regular file"), 138));
  EXPECT_EQ(dialogs_.messages()[1],
            QStringLiteral(
                "Done.\n\n1 of 2 files were converted. Not converted:\n\n") +
                pipe + QStringLiteral(" \u2014 not a regular file"));
  EXPECT_EQ(Entries(out_), QStringList{"a.png"});
}

// Items are read ahead of their turns; one whose file an earlier item's
// output replaced meanwhile is the file its turn finds. Here the second
// item is a link to the first item's output, which starts out red.
TEST_F(ConvertTest, AnItemIsConvertedAsItsFileIsAtItsTurn) {
  WriteBmp(Src("x.bmp"), 2, 2, qRgb(0, 200, 0));
  QImage red(2, 2, QImage::Format_RGB32);
  red.fill(qRgb(200, 0, 0));
  ASSERT_TRUE(red.save(Out("x.png")));
  const QString elsewhere = home_.file(QStringLiteral("elsewhere"));
  QDir().mkpath(elsewhere);
  ASSERT_TRUE(QFile::link(Out("x.png"), elsewhere + "/y.png"));
  form().AppendFile(Src("x.bmp"));
  form().AppendFile(elsewhere + "/y.png");
  Choose(Save::kToFolder, out_);

  EXPECT_EQ(Run(), QStringLiteral("Done."));
  EXPECT_EQ(FirstPixel(Out("x.png")), qRgb(0, 200, 0));
  EXPECT_EQ(FirstPixel(Out("y.png")), qRgb(0, 200, 0));
}

TEST_F(ConvertTest, ProtectedTargetStaysAndALinkedOneIsWrittenThrough) {
  WriteBmp(Src("locked.bmp"), 2, 2, qRgb(1, 2, 3));
  WriteBmp(Src("linked.bmp"), 2, 2, qRgb(40, 50, 60));
  form().AppendFile(Src("locked.bmp"));
  form().AppendFile(Src("linked.bmp"));
  WriteFile(Out("locked.png"), "keep me");
  ASSERT_TRUE(QFile::setPermissions(Out("locked.png"), QFile::ReadOwner |
                                                           QFile::ReadGroup |
                                                           QFile::ReadOther));
  const QString elsewhere = home_.file(QStringLiteral("elsewhere"));
  QDir().mkpath(elsewhere);
  WriteFile(elsewhere + "/real.png", "old picture");
  ASSERT_TRUE(QFile::link(elsewhere + "/real.png", Out("linked.png")));
  Choose(Save::kToFolder, out_);

  EXPECT_EQ(
      Run(),
      QStringLiteral(
          "Done.\n\n1 of 2 files were converted. Not converted:\n\n") +
          Src("locked.bmp") +
          QStringLiteral(" \u2014 could not be written: Permission denied"));
  EXPECT_EQ(ReadFile(Out("locked.png")), "keep me");
  EXPECT_TRUE(QFileInfo(Out("linked.png")).isSymLink());
  EXPECT_EQ(FirstPixel(elsewhere + "/real.png"), qRgb(40, 50, 60));
  EXPECT_EQ(Entries(out_), (QStringList{"linked.png", "locked.png"}));
}

// Converting beside sources that sit in a shared folder: a link another
// user placed there under an output's name is refused and named in the
// closing box; the administrator's own link beside it is written through.
// (The links are given their owners directly: the test's home is private.)
TEST_F(ConvertTest, LinkPlantedInASharedFolderIsRefusedAndNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr uid_t kOtherUser = 65534;
  ASSERT_EQ(::chmod(QFile::encodeName(src_).constData(), 01777), 0);
  const QString protected_file = home_.file(QStringLiteral("protected"));
  WriteFile(protected_file, "secret");
  const QString own = home_.file(QStringLiteral("own.png"));
  WriteFile(own, "old picture");
  ASSERT_TRUE(QFile::link(protected_file, Src("planted.png")));
  ASSERT_EQ(::lchown(QFile::encodeName(Src("planted.png")).constData(),
                     kOtherUser, kOtherUser),
            0);
  ASSERT_TRUE(QFile::link(own, Src("own.png")));
  WriteBmp(Src("planted.bmp"), 2, 2, qRgb(1, 2, 3));
  WriteBmp(Src("own.bmp"), 2, 2, qRgb(40, 50, 60));
  form().AppendFile(Src("planted.bmp"));
  form().AppendFile(Src("own.bmp"));
  Choose(Save::kBesideSource, out_);

  EXPECT_EQ(Run(),
            QStringLiteral(
                "Done.\n\n1 of 2 files were converted. Not converted:\n\n") +
                Src("planted.bmp") +
                QStringLiteral(" \u2014 could not be written: it is a link "
                               "placed by another user in a shared folder"));
  EXPECT_EQ(ReadFile(protected_file), "secret");
  EXPECT_EQ(QFileInfo(Src("planted.png")).symLinkTarget(), protected_file);
  EXPECT_EQ(FirstPixel(own), qRgb(40, 50, 60));
  EXPECT_TRUE(QFileInfo(Src("own.png")).isSymLink());
}

// A write that never returns (a file system that stopped answering) does
// not keep a closed window's program alive: it ends after a grace period,
// without the write's temporary file.
#endif  // _WIN32

TEST_F(ConvertTest, ClosingDuringAStuckWriteEndsTheProgram) {
  WriteBmp(Src("a.bmp"), 300, 200, 0, /*noisy=*/true);
  WriteFile(Out("a.png"), "the old output");
  // The program ends itself, so it runs as a process of its own: this test
  // program started again, which takes its files from here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qputenv("TESSALINE_TEST_STUCK_SOURCE", Src("a.bmp").toUtf8());
  qputenv("TESSALINE_TEST_STUCK_OUT", out_.toUtf8());
  EXPECT_EXIT(
      {
        form().AppendFile(qEnvironmentVariable("TESSALINE_TEST_STUCK_SOURCE"));
        const QString out = qEnvironmentVariable("TESSALINE_TEST_STUCK_OUT");
        Choose(Save::kToFolder, out);
        writes_.Stall();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
          // Closed once the write is stuck: some bytes are in.
          for (const QString& name : Entries(out))
            if (name.startsWith(".tessaline-") &&
                QFileInfo(out + "/" + name).size() > 0)
              form().close();
        });
        poll.start(5);
        try {
          form().OnStartConverting();
        } catch (const Abandoned&) {
        }
        std::fprintf(stderr, "the stuck write returned: %s\n",
                     dialogs_.messages().join(" | ").toUtf8().constData());
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Entries(out_), QStringList{"a.png"});
  EXPECT_EQ(ReadFile(Out("a.png")), "the old output");
}

// ---------------------------------------------------------------- second
// press, close

TEST_F(ConvertTest, SecondPressDuringARunIsTurnedAway) {
  WriteBmp(Src("a.bmp"), 2, 2, qRgb(1, 2, 3));
  WriteBmp(Src("b.bmp"), 2, 2, qRgb(4, 5, 6));
  form().AppendFile(Src("a.bmp"));
  form().AppendFile(Src("b.bmp"));
  Choose(Save::kToFolder, out_);
  // A click that arrives through the event loop while the first item is
  // under way.
  int presses = 0;
  bool converting_then = false;
  QObject::connect(form().progress_bar(), &QProgressBar::valueChanged, [&] {
    if (presses++ > 0) return;
    QTimer::singleShot(0, form().start_button(), [&] {
      converting_then = form().converting();
      form().start_button()->click();
    });
  });
  EXPECT_EQ(Run(), "Done.");
  EXPECT_TRUE(converting_then);
  // Two items and the reset: a second run would have moved the bar more.
  EXPECT_EQ(presses, 3);
  EXPECT_EQ(Entries(out_), (QStringList{"a.png", "b.png"}));
}

TEST_F(ConvertTest, SecondPressWhileTheClosingBoxIsOpenIsTurnedAway) {
  WriteBmp(Src("a.bmp"), 2, 2, qRgb(1, 2, 3));
  form().AppendFile(Src("a.bmp"));
  Choose(Save::kToFolder, out_);
  dialogs_.WhileNextBoxOpen([&] {
    EXPECT_TRUE(form().converting());
    form().start_button()->click();
    form().OnStartConverting();
  });
  EXPECT_EQ(Run(), "Done.");
  EXPECT_EQ(dialogs_.messages(), QStringList{"Done."});
}

// The close ends the program for good: in a process of its own.
TEST_F(ConvertTest, ClosingWhileALargeItemIsWrittenLeavesNoPartialFile) {
  InOwnProcess([&] {
    // Big and noisy enough that encoding takes a while.
    WriteBmp(Src("small.bmp"), 2, 2, qRgb(9, 9, 9));
    WriteBmp(Src("large.bmp"), 4000, 3000, 0, /*noisy=*/true);
    WriteFile(Out("large.png"), "the old output");
    form().AppendFile(Src("small.bmp"));
    form().AppendFile(Src("large.bmp"));
    Choose(Save::kToFolder, out_);

    // Close as soon as the large item's temporary file shows in the folder.
    bool closed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (form().progress_bar()->Text() != "Processing: large.bmp") return;
      for (const QString& name : Entries(out_)) {
        if (name.startsWith(".tessaline-") && !closed) {
          closed = true;
          form().close();
        }
      }
    });
    poll.start(1);
    EXPECT_THROW(form().OnStartConverting(), Abandoned);
    poll.stop();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(dialogs_.messages().isEmpty());
    EXPECT_EQ(Entries(out_), (QStringList{"large.png", "small.png"}));
    EXPECT_EQ(ReadFile(Out("large.png")), "the old output");
  });
}

}  // namespace
}  // namespace tessaline::testing
