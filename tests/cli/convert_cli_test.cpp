// tessaline-convert: argument parsing, output names, and whole runs of the
// real executable on small trees of pictures, with and without its Qt module.
#include "cli/convert_cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tessaline::cli {
namespace {

std::string Join(const std::vector<std::string>& args) {
  std::string joined;
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
  return joined;
}

bool Contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The lines of `text` that hold something.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(ConvertCliTest, ParsesGnuStyleOptions) {
  struct Case {
    std::vector<std::string> args;
    bool ok = false;
    std::string out_or_error = {};  // the output folder, or the usage error
    int jobs = 0;
    imaging::PngEffort effort = imaging::PngEffort::kDefault;
    std::vector<std::string> paths = {};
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
      {{"-j", " +07\t", "a"}, true, "", 7, E::kDefault, {"a"}},
      {{"--jobs=1024", "a"}, true, "", 1024, E::kDefault, {"a"}},
      {{"--jobs=2", "--effort=fast", "a"}, true, "", 2, E::kFast, {"a"}},
      {{"--effort", "smallest", "a", "b"},
       true,
       "",
       0,
       E::kSmallest,
       {"a", "b"}},
      {{"--", "-o", "--x"}, true, "", 0, E::kDefault, {"-o", "--x"}},
      {{"-", "-o", "-"}, true, "-", 0, E::kDefault, {"-"}},
      {{"-q", "--keep-time", "--skip-existing", "a"},
       true,
       "",
       0,
       E::kDefault,
       {"a"}},
      {{}, false, "missing file operand"},
      {{"-q"}, false, "missing file operand"},
      {{"-j", "0", "a"}, false, "invalid number of jobs: '0'"},
      {{"-j", "1025", "a"}, false, "invalid number of jobs: '1025'"},
      {{"-j", "many", "a"}, false, "invalid number of jobs: 'many'"},
      {{"-j", "2x", "a"}, false, "invalid number of jobs: '2x'"},
      {{"-j", "0x2", "a"}, false, "invalid number of jobs: '0x2'"},
      {{"-j", "", "a"}, false, "invalid number of jobs: ''"},
      {{"-j", "99999999999", "a"},
       false,
       "invalid number of jobs: '99999999999'"},
      {{"-j"}, false, "option '-j' requires an argument"},
      {{"a", "--output"}, false, "option '--output' requires an argument"},
      {{"--effort=huge", "a"},
       false,
       "invalid effort 'huge' (use fast, default or smallest)"},
      {{"--frobnicate", "a"}, false, "unrecognized option '--frobnicate'"},
      {{"-x", "a"}, false, "invalid option -- 'x'"},
      {{"-\xC3\xA9t\xC3\xA9", "a"}, false, "invalid option -- '\xC3\xA9'"},
      {{"--output=", "a"}, false, "the output folder must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    std::string error;
    const auto o = ParseArguments(c.args, &error);
    ASSERT_EQ(o.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_EQ(error, c.out_or_error);
      continue;
    }
    EXPECT_EQ(o->output_folder, c.out_or_error);
    EXPECT_EQ(o->jobs, c.jobs);
    EXPECT_EQ(o->effort, c.effort);
    EXPECT_EQ(o->paths, c.paths);
  }
  std::string error;
  EXPECT_TRUE(ParseArguments({"--help"}, &error)->help);
  EXPECT_TRUE(ParseArguments({"--version"}, &error)->version);
}

TEST(ConvertCliTest, OutputNameDropsOnlyTheLastExtension) {
  struct Case {
    std::string source, folder, output;
  };
  const Case cases[] = {
      {"/p/a.bmp", "", "/p/a.png"},
      {"/p/a.BMP", "", "/p/a.png"},
      {"/p/archive.tar.bmp", "", "/p/archive.tar.png"},
      {"/p/noext", "", "/p/noext.png"},
      {"/p/.hidden", "", "/p/.hidden.png"},
      {"/p.d/noext", "", "/p.d/noext.png"},
      {"rel/x.bmp", "", "rel/x.png"},
      {"x.bmp", "", "./x.png"},
      {"/a.bmp", "", "/a.png"},
      {"//a.bmp", "", "/a.png"},
      {"a//b.bmp", "", "a/b.png"},
      {"/p/a.bmp", "/out", "/out/a.png"},
      {"/p/a.bmp", "/out/", "/out/a.png"},
      {"/p/日本.bmp", "/o", "/o/日本.png"},
      {"/p/caf\xE9.bmp", "", "/p/caf\xE9.png"},  // not UTF-8: bytes kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputPathFor(c.source, c.folder), c.output) << c.source;
  }
}

struct Result {
  int status;
  std::string out, err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `exe` with the arguments as raw bytes (names that are not UTF-8
// included), in `cwd` when given, with `env` added to the environment.
Result RunProgram(const std::string& exe, const std::vector<std::string>& args,
                  const std::string& cwd = {},
                  const std::vector<std::string>& env = {}) {
  const QTemporaryDir io;
  const std::string out = io.filePath("out").toStdString();
  const std::string err = io.filePath("err").toStdString();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp(env.size());
  for (size_t i = 0; i < env.size(); ++i)
    envp[i] = const_cast<char*>(env[i].c_str());
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr,
                                  argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "", "could not start " + exe};
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out),
          ReadAll(err)};
}

Result RunCommand(const std::vector<std::string>& args,
                  const std::string& cwd = {},
                  const std::vector<std::string>& env = {}) {
  return RunProgram(TESSALINE_CONVERT_EXE, args, cwd, env);
}

QImage Sample(int seed) {
  QImage image(17, 9, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb(x * 15, y * 28, seed * 40));
  return image;
}

void WriteImage(const std::string& path, const QImage& image,
                const char* format) {
  const QString name = QFile::decodeName(path.c_str());
  QDir().mkpath(QFileInfo(name).path());
  ASSERT_TRUE(image.save(name, format)) << path;
}

void WriteBmp(const std::string& path, int seed) {
  WriteImage(path, Sample(seed), "BMP");
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

QImage ReadPng(const std::string& path) {
  return QImage::fromData(QByteArray::fromStdString(ReadAll(path)), "PNG");
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Each test in a fresh folder, removed whatever names it holds.
class ConvertRunTest : public ::testing::Test {
 protected:
  ConvertRunTest() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "convert_cli_test-XXXXXX")
            .native();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~ConvertRunTest() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string Path(const std::string& relative) const {
    return dir_ + "/" + relative;
  }
  std::string dir_;
};

TEST_F(ConvertRunTest, ConvertsFilesAndFoldersRecursively) {
  WriteBmp(Path("src/a.bmp"), 1);
  WriteBmp(Path("src/deep/er/B.BMP"), 2);
  WriteBmp(Path("src/deep/not-a-bitmap-name.png.txt"), 3);
  WriteBmp(Path("src/~a-temporary-copy.bmp"),
           5);  // left out like the window does
  WriteBmp(Path("single/c.dib"),
           4);  // files given by name are taken whatever the name
  const Result r = RunCommand({Path("src"), Path("single/c.dib")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(
      r.err.starts_with("tessaline-convert: 3 converted, 0 failed, 0 skipped"))
      << r.err;
  EXPECT_FALSE(
      Contains(r.err, "\r"));  // no progress bar when stderr is not a terminal
  const struct {
    const char* png;
    int seed;
  } outputs[] = {
      {"src/a.png", 1}, {"src/deep/er/B.png", 2}, {"single/c.png", 4}};
  for (const auto& o : outputs) {
    const QImage png = ReadPng(Path(o.png));
    ASSERT_FALSE(png.isNull()) << o.png;
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), Sample(o.seed))
        << o.png;
  }
  EXPECT_FALSE(Exists(Path("src/deep/not-a-bitmap-name.png.png")));
  EXPECT_FALSE(Exists(Path("src/~a-temporary-copy.png")));
}

TEST_F(ConvertRunTest, ConvertsOtherFormatsThroughTheQtModule) {
  QImage translucent(5, 4, QImage::Format_ARGB32);
  for (int y = 0; y < translucent.height(); ++y)
    for (int x = 0; x < translucent.width(); ++x)
      translucent.setPixel(x, y, qRgba(x * 50, y * 60, 90, 40 + x * 40));
  WriteImage(Path("in/translucent.png"), translucent, "PNG");
  WriteImage(Path("in/photo.jpg"), Sample(2), "JPEG");
  WriteText(Path("in/notes.txt"), "no picture here");
  QDir().mkpath(QString::fromStdString(Path("out")));
  const Result r = RunCommand({"-o", Path("out"), Path("in/translucent.png"),
                               Path("in/photo.jpg"), Path("in/notes.txt")});
  EXPECT_EQ(r.status, 1) << r.err;
  // The reader's failure arrives with the loader's own description.
  EXPECT_TRUE(Contains(r.err, "tessaline-convert: " + Path("in/notes.txt") +
                                  ": could not be read: not a readable "
                                  "picture: "))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "2 converted, 1 failed")) << r.err;
  const QImage png = ReadPng(Path("out/translucent.png"));
  ASSERT_FALSE(png.isNull());
  EXPECT_TRUE(png.hasAlphaChannel());
  EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32), translucent);
  const QImage jpeg(QString::fromStdString(Path("in/photo.jpg")));
  EXPECT_EQ(
      ReadPng(Path("out/photo.png")).convertToFormat(QImage::Format_RGB32),
      jpeg.convertToFormat(QImage::Format_RGB32));
  EXPECT_FALSE(Exists(Path("out/notes.png")));
}

TEST_F(ConvertRunTest, ReportsFailuresCollisionsAndMissingPaths) {
  WriteBmp(Path("one/a.bmp"), 1);
  WriteBmp(Path("two/a.bmp"), 2);
  WriteText(Path("one/bad.bmp"), "BM this is no bitmap");
  QDir().mkpath(QString::fromStdString(Path("out")));
  const Result r = RunCommand(
      {"-o", Path("out"), Path("one"), Path("two"), Path("nothing-here.bmp")});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 4u) << r.err;
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("tessaline-convert: ")) << line;
  }
  EXPECT_TRUE(Contains(
      r.err, Path("nothing-here.bmp") + ": No such file or directory"));
  EXPECT_TRUE(Contains(r.err, Path("two/a.bmp") + ": not converted: '" +
                                  Path("one/a.bmp") + "' already writes"));
  EXPECT_TRUE(Contains(r.err, Path("one/bad.bmp") + ": "));
  EXPECT_TRUE(Contains(lines.back(), "1 converted, 3 failed"));
  EXPECT_EQ(ReadPng(Path("out/a.png")).convertToFormat(QImage::Format_RGB32),
            Sample(1));
  EXPECT_EQ(QDir(QString::fromStdString(Path("out")))
                .entryList(QDir::Files | QDir::Hidden),
            QStringList{"a.png"});
}

TEST_F(ConvertRunTest, FindsCollisionsWhateverTheSpellingOfThePath) {
  WriteBmp(Path("a.bmp"), 1);
  QDir().mkpath(QString::fromStdString(Path("sub")));
  const Result r = RunCommand(
      {"a.bmp", "./a.bmp", "sub/../a.bmp", ".//a.bmp", Path("a.bmp")}, dir_);
  EXPECT_EQ(r.status, 1);
  for (const char* later : {"./a.bmp", "sub/../a.bmp", ".//a.bmp"}) {
    EXPECT_TRUE(Contains(r.err, std::string("tessaline-convert: ") + later +
                                    ": not converted: 'a.bmp' already writes"))
        << later << "\n"
        << r.err;
  }
  EXPECT_TRUE(Contains(r.err, Path("a.bmp") + ": not converted")) << r.err;
  EXPECT_TRUE(Contains(r.err, "1 converted, 4 failed")) << r.err;
}

TEST_F(ConvertRunTest, TakesNamesAsTheFileSystemHoldsThem) {
  WriteBmp(Path("plain.bmp"), 3);
  const std::string latin1 = Path("caf\xE9.bmp");  // not UTF-8
  ASSERT_TRUE(std::filesystem::copy_file(Path("plain.bmp"), latin1));
  const Result r = RunCommand({latin1, Path("gone-\xE9.bmp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadPng(Path("caf\xE9.png")).convertToFormat(QImage::Format_RGB32),
            Sample(3));
  EXPECT_TRUE(
      Contains(r.err, Path("gone-\xE9.bmp") + ": No such file or directory"))
      << r.err;
}

TEST_F(ConvertRunTest, SkipsExistingOutputsAndKeepsTimes) {
  WriteBmp(Path("a.bmp"), 1);
  WriteBmp(Path("b.bmp"), 2);
  WriteText(Path("a.png"), "keep me");
  const struct timespec old_times[2] = {{1000000000, 0},
                                        {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("b.bmp").c_str(), old_times, 0), 0);

  const Result r = RunCommand(
      {"--skip-existing", "--keep-time", "-q", Path("a.bmp"), Path("b.bmp")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.empty()) << r.err;  // -q: no summary
  EXPECT_EQ(ReadAll(Path("a.png")), "keep me");
  struct stat st;
  ASSERT_EQ(stat(Path("b.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

TEST_F(ConvertRunTest, UsageErrorsHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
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
    SCOPED_TRACE(Join(c.args));
    const Result r = RunCommand(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(Contains(r.out, c.in_out)) << r.out;
    EXPECT_TRUE(Contains(r.err, c.in_err)) << r.err;
    if (c.status == 0) {
      EXPECT_TRUE(r.err.empty());
    }
  }
}

// Qt is loaded only for what needs it; the dynamic loader lists every
// library it opens when LD_DEBUG=files is set.
TEST_F(ConvertRunTest, LoadsQtOnlyWhenASourceNeedsIt) {
  WriteBmp(Path("tree/a.bmp"), 1);
  WriteImage(Path("b.png"), Sample(2), "PNG");
  QDir().mkpath(QString::fromStdString(Path("out")));
  struct Case {
    std::vector<std::string> args;
    bool loads_qt;
  };
  const Case cases[] = {
      {{"--version"}, false},
      {{"--help"}, false},
      {{"-j", "1", Path("tree/a.bmp")}, false},
      {{Path("missing.bmp")}, false},
      {{Path("tree")}, true},
      {{"-o", Path("out"), Path("b.png")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    const Result r = RunCommand(c.args, {}, {"LD_DEBUG=files"});
    EXPECT_EQ(Contains(r.err, "tessaline-convert-qt"), c.loads_qt);
    EXPECT_EQ(Contains(r.err, "libQt6Core"), c.loads_qt);
  }
}

TEST_F(ConvertRunTest, WithoutTheQtModuleBitmapsStillConvert) {
  // A copy of the program alone in a folder finds no module beside it.
  const std::string exe = Path("bin/tessaline-convert");
  QDir().mkpath(QString::fromStdString(Path("bin")));
  ASSERT_TRUE(std::filesystem::copy_file(TESSALINE_CONVERT_EXE, exe));
  WriteBmp(Path("a.bmp"), 1);
  WriteBmp(Path("tree/b.bmp"), 2);
  WriteImage(Path("c.png"), Sample(3), "PNG");
  QDir().mkpath(QString::fromStdString(Path("out")));
  const Result r = RunProgram(
      exe, {"-o", Path("out"), Path("a.bmp"), Path("tree"), Path("c.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadPng(Path("out/a.png")).convertToFormat(QImage::Format_RGB32),
            Sample(1));
  EXPECT_FALSE(Exists(Path("out/b.png")));
  EXPECT_FALSE(Exists(Path("out/c.png")));
  const std::string missing = Path("bin/tessaline-convert-qt");
  EXPECT_TRUE(Contains(r.err, "tessaline-convert: " + Path("tree") +
                                  ": folders cannot be searched without the "
                                  "Qt module: " +
                                  missing))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "tessaline-convert: " + Path("c.png") +
                                  ": could not be read: not a bitmap, and "
                                  "other formats need the "
                                  "Qt module: " +
                                  missing))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "1 converted, 2 failed")) << r.err;
}

}  // namespace
}  // namespace tessaline::cli
