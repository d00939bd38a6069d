// tessaline-convert: argument parsing, output names, and whole runs of the
// real executable on small trees of bitmaps.
#include "cli/convert_cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace tessaline::cli {
namespace {

TEST(ConvertCliTest, ParsesGnuStyleOptions) {
  struct Case {
    QStringList args;
    bool ok = false;
    QString out = {};
    int jobs = 0;
    imaging::PngEffort effort = imaging::PngEffort::kDefault;
    QStringList paths = {};
  };
  using E = imaging::PngEffort;
  const Case cases[] = {
      {{"a.bmp"}, true, "", 0, E::kDefault, {"a.bmp"}},
      {{"-o", "dir", "a"}, true, "dir", 0, E::kDefault, {"a"}},
      {{"-odir", "a"}, true, "dir", 0, E::kDefault, {"a"}},
      {{"--output=dir", "a"}, true, "dir", 0, E::kDefault, {"a"}},
      {{"--output", "dir", "a"}, true, "dir", 0, E::kDefault, {"a"}},
      {{"-j", "3", "a"}, true, "", 3, E::kDefault, {"a"}},
      {{"-j1", "a"}, true, "", 1, E::kDefault, {"a"}},
      {{"--jobs=2", "--effort=fast", "a"}, true, "", 2, E::kFast, {"a"}},
      {{"--effort", "smallest", "a", "b"},
       true,
       "",
       0,
       E::kSmallest,
       {"a", "b"}},
      {{"--", "-o", "--x"}, true, "", 0, E::kDefault, {"-o", "--x"}},
      {{"-q", "--keep-time", "--skip-existing", "a"},
       true,
       "",
       0,
       E::kDefault,
       {"a"}},
      {{}, false},
      {{"-q"}, false},
      {{"-j", "0", "a"}, false},
      {{"-j", "many", "a"}, false},
      {{"-j"}, false},
      {{"--effort=huge", "a"}, false},
      {{"--frobnicate", "a"}, false},
      {{"-x", "a"}, false},
      {{"--output=", "a"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QString error;
    const auto o = ParseArguments(c.args, &error);
    ASSERT_EQ(o.has_value(), c.ok) << error.toStdString();
    if (!c.ok) {
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    EXPECT_EQ(o->output_folder, c.out);
    EXPECT_EQ(o->jobs, c.jobs);
    EXPECT_EQ(o->effort, c.effort);
    EXPECT_EQ(o->paths, c.paths);
  }
  QString error;
  EXPECT_TRUE(ParseArguments({"--help"}, &error)->help);
  EXPECT_TRUE(ParseArguments({"--version"}, &error)->version);
}

TEST(ConvertCliTest, OutputNameDropsOnlyTheLastExtension) {
  struct Case {
    QString source, folder, output;
  };
  const Case cases[] = {
      {"/p/a.bmp", "", "/p/a.png"},
      {"/p/a.BMP", "", "/p/a.png"},
      {"/p/archive.tar.bmp", "", "/p/archive.tar.png"},
      {"/p/noext", "", "/p/noext.png"},
      {"/p/.hidden", "", "/p/.hidden.png"},
      {"rel/x.bmp", "", "rel/x.png"},
      {"x.bmp", "", "./x.png"},
      {"/p/a.bmp", "/out", "/out/a.png"},
      {"/p/a.bmp", "/out/", "/out/a.png"},
      {"/p/日本.bmp", "/o", "/o/日本.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputPathFor(c.source, c.folder), c.output)
        << c.source.toStdString();
  }
}

struct Result {
  int status;
  QString out, err;
};

Result RunCommand(const QStringList& args) {
  QProcess p;
  p.start(TESSALINE_CONVERT_EXE, args);
  p.waitForFinished(120000);
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

QImage Sample(int seed) {
  QImage image(17, 9, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb(x * 15, y * 28, seed * 40));
  return image;
}

void WriteBmp(const QString& path, int seed) {
  QDir().mkpath(QFileInfo(path).path());
  ASSERT_TRUE(Sample(seed).save(path, "BMP")) << path.toStdString();
}

class ConvertRunTest : public ::testing::Test {
 protected:
  QString Path(const QString& relative) const {
    return dir_.filePath(relative);
  }
  QTemporaryDir dir_;
};

TEST_F(ConvertRunTest, ConvertsFilesAndFoldersRecursively) {
  WriteBmp(Path("src/a.bmp"), 1);
  WriteBmp(Path("src/deep/er/B.BMP"), 2);
  WriteBmp(Path("src/deep/not-a-bitmap-name.png.txt"), 3);
  WriteBmp(Path("src/~a-temporary-copy.bmp"), 5);  // left out like the window does
  WriteBmp(Path("single/c.dib"),
           4);  // files given by name are taken whatever the name
  const Result r = RunCommand({Path("src"), Path("single/c.dib")});
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty());
  EXPECT_TRUE(
      r.err.startsWith("tessaline-convert: 3 converted, 0 failed, 0 skipped"))
      << r.err.toStdString();
  EXPECT_FALSE(
      r.err.contains('\r'));  // no progress bar when stderr is not a terminal
  const struct {
    const char* png;
    int seed;
  } outputs[] = {
      {"src/a.png", 1}, {"src/deep/er/B.png", 2}, {"single/c.png", 4}};
  for (const auto& o : outputs) {
    const QImage png(Path(o.png));
    ASSERT_FALSE(png.isNull()) << o.png;
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), Sample(o.seed))
        << o.png;
  }
  EXPECT_FALSE(QFile::exists(Path("src/deep/not-a-bitmap-name.png.png")));
  EXPECT_FALSE(QFile::exists(Path("src/~a-temporary-copy.png")));
}

TEST_F(ConvertRunTest, ReportsFailuresCollisionsAndMissingPaths) {
  WriteBmp(Path("one/a.bmp"), 1);
  WriteBmp(Path("two/a.bmp"), 2);
  QFile bad(Path("one/bad.bmp"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("BM this is no bitmap");
  bad.close();
  QDir().mkpath(Path("out"));
  const Result r = RunCommand(
      {"-o", Path("out"), Path("one"), Path("two"), Path("nothing-here.bmp")});
  EXPECT_EQ(r.status, 1);
  const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << r.err.toStdString();
  for (const QString& line : lines) {
    EXPECT_TRUE(line.startsWith("tessaline-convert: ")) << line.toStdString();
  }
  EXPECT_TRUE(
      r.err.contains(Path("nothing-here.bmp") + ": No such file or directory"));
  EXPECT_TRUE(r.err.contains(Path("two/a.bmp") + ": not converted: '" +
                             Path("one/a.bmp") + "' already writes"));
  EXPECT_TRUE(r.err.contains(Path("one/bad.bmp") + ": "));
  EXPECT_TRUE(lines.last().contains("1 converted, 3 failed"));
  EXPECT_EQ(QImage(Path("out/a.png")).convertToFormat(QImage::Format_RGB32),
            Sample(1));
  EXPECT_EQ(QDir(Path("out")).entryList(QDir::Files | QDir::Hidden),
            QStringList{"a.png"});
}

TEST_F(ConvertRunTest, SkipsExistingOutputsAndKeepsTimes) {
  WriteBmp(Path("a.bmp"), 1);
  WriteBmp(Path("b.bmp"), 2);
  QFile existing(Path("a.png"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("keep me");
  existing.close();
  const QByteArray source = QFile::encodeName(Path("b.bmp"));
  const struct timespec old_times[2] = {{1000000000, 0},
                                        {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.constData(), old_times, 0), 0);

  const Result r = RunCommand(
      {"--skip-existing", "--keep-time", "-q", Path("a.bmp"), Path("b.bmp")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();  // -q: no summary
  QFile kept(Path("a.png"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "keep me");
  struct stat st;
  ASSERT_EQ(stat(QFile::encodeName(Path("b.png")).constData(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

TEST_F(ConvertRunTest, UsageErrorsHelpAndVersion) {
  struct Case {
    QStringList args;
    int status;
    const char* in_out;
    const char* in_err;
  };
  const Case cases[] = {
      {{},
       2,
       "",
       "tessaline-convert: missing file operand\nTry 'tessaline-convert "
       "--help'"},
      {{"--nope", "x"},
       2,
       "",
       "tessaline-convert: unrecognized option '--nope'"},
      {{"-j", "0", "x"},
       2,
       "",
       "tessaline-convert: invalid number of jobs: '0'"},
      {{"-o", "/no/such/folder", "x.bmp"},
       2,
       "",
       "tessaline-convert: output folder '/no/such/folder' does not exist"},
      {{"--help"}, 0, "Usage: tessaline-convert [OPTION]... PATH...", ""},
      {{"--version"}, 0, "tessaline-convert (Tessaline) ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Result r = RunCommand(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.in_out)))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.in_err)))
        << r.err.toStdString();
    if (c.status == 0) {
      EXPECT_TRUE(r.err.isEmpty());
    }
  }
}

}  // namespace
}  // namespace tessaline::cli
