// tessaline-convert: argument parsing, output names, and whole runs of the
// real executable on small trees of pictures.
#include "cli/convert_cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "cli/batch_lists.h"
#include "support/child_process.h"
#include "support/written_files.h"

extern char** environ;

namespace tessaline::cli {
namespace {

using tessaline::testing::HasTemporaryFile;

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

// The report's lines for one outcome ("converted", "skipped", "failed"): the
// sources they name.
std::multiset<std::string> SourcesIn(const std::string& report,
                                     const std::string& outcome) {
  std::multiset<std::string> sources;
  for (const std::string& line : Lines(report)) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    if (!Contains(line, "\"outcome\":\"" + outcome + "\"")) continue;
    const size_t from = line.find("\"source\":\"") + 10;
    sources.insert(line.substr(from, line.find('"', from) - from));
  }
  return sources;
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

// A started program whose output goes to files.
struct Started {
  pid_t pid = -1;
  std::string out, err;  // where its output goes
};

// Starts `exe` with the arguments as raw bytes (names that are not UTF-8
// included), in `cwd` when given, with `env` added to the environment;
// `before_exec` runs in the child first (to give up rights, set limits).
Started StartProgram(const std::string& exe,
                     const std::vector<std::string>& args,
                     const std::string& io_folder, const std::string& cwd = {},
                     const std::vector<std::string>& env = {},
                     const std::function<void()>& before_exec = {},
                     const std::string& stdin_path = {}) {
  Started started{-1, io_folder + "/out", io_folder + "/err"};
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp(env.size());
  for (size_t i = 0; i < env.size(); ++i)
    envp[i] = const_cast<char*>(env[i].c_str());
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return started;
  if (pid == 0) {
    const int out =
        ::open(started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err =
        ::open(started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
      _exit(126);
    if (!stdin_path.empty()) {
      const int in = ::open(stdin_path.c_str(), O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0) _exit(126);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    if (before_exec) before_exec();
    ::execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  started.pid = pid;
  return started;
}

// Waits for the program, at most `limit`; -1 when it did not end by itself
// (it is killed then) or was ended by a signal.
int WaitFor(const Started& started,
            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(started.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(started.pid, SIGKILL);
      ::waitpid(started.pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result RunProgram(const std::string& exe, const std::vector<std::string>& args,
                  const std::string& cwd = {},
                  const std::vector<std::string>& env = {},
                  const std::string& stdin_path = {}) {
  const QTemporaryDir io;
  const Started started = StartProgram(exe, args, io.path().toStdString(), cwd,
                                       env, {}, stdin_path);
  if (started.pid < 0) return {-1, "", "could not start " + exe};
  const int status = WaitFor(started);
  return {status, ReadAll(started.out), ReadAll(started.err)};
}

Result RunCommand(const std::vector<std::string>& args,
                  const std::string& cwd = {},
                  const std::vector<std::string>& env = {},
                  const std::string& stdin_path = {}) {
  return RunProgram(TESSALINE_CONVERT_EXE, args, cwd, env, stdin_path);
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
  // A folder like /tmp: sticky and writable by everyone, in a test folder
  // other users can reach.
  void MakeSharedFolder(const std::string& folder) const {
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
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

// Only bitmaps are converted: every other source, named like a bitmap or
// not, given by name or found in a folder, is refused for the same clear
// reason, and nothing is written for it.
TEST_F(ConvertRunTest, OtherFormatsAreRefusedClearly) {
  WriteImage(Path("in/picture.png"), Sample(1), "PNG");
  WriteImage(Path("in/photo.jpg"), Sample(2), "JPEG");
  WriteText(Path("in/notes.txt"), "no picture here");
  WriteImage(Path("in/folder/png-inside.bmp"), Sample(3), "PNG");
  WriteText(Path("in/folder/empty.bmp"), "");
  WriteBmp(Path("in/folder/real.bmp"), 4);
  QDir().mkpath(QString::fromStdString(Path("out")));
  const Result r = RunCommand({"-o", Path("out"), Path("in/picture.png"),
                               Path("in/photo.jpg"), Path("in/notes.txt"),
                               Path("in/folder")});
  EXPECT_EQ(r.status, 1) << r.err;
  for (const char* refused :
       {"in/picture.png", "in/photo.jpg", "in/notes.txt",
        "in/folder/png-inside.bmp", "in/folder/empty.bmp"}) {
    EXPECT_TRUE(Contains(r.err, "tessaline-convert: " + Path(refused) +
                                    ": could not be read: not a bitmap (only "
                                    "BMP files are converted)\n"))
        << refused << "\n"
        << r.err;
  }
  EXPECT_TRUE(Contains(r.err, "1 converted, 5 failed")) << r.err;
  EXPECT_EQ(QDir(QString::fromStdString(Path("out")))
                .entryList(QDir::Files | QDir::Hidden),
            QStringList{"real.png"});
  EXPECT_EQ(ReadPng(Path("out/real.png")).convertToFormat(QImage::Format_RGB32),
            Sample(4));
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
  // A folder search finds such names too, in such folders.
  const std::string folder = Path("d\xE9j\xE0");
  ASSERT_TRUE(std::filesystem::create_directories(folder + "/sous-\xE9"));
  ASSERT_TRUE(std::filesystem::copy_file(Path("plain.bmp"),
                                         folder + "/sous-\xE9/\xE9t\xE9.bmp"));
  const Result r = RunCommand({latin1, folder, Path("gone-\xE9.bmp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "2 converted, 1 failed")) << r.err;
  EXPECT_EQ(ReadPng(Path("caf\xE9.png")).convertToFormat(QImage::Format_RGB32),
            Sample(3));
  EXPECT_EQ(ReadPng(folder + "/sous-\xE9/\xE9t\xE9.png")
                .convertToFormat(QImage::Format_RGB32),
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

// An output that exists is somebody's file: it is replaced only when asked.
TEST_F(ConvertRunTest, ExistingOutputsAreKeptUnlessForced) {
  struct Case {
    std::vector<std::string> flags;
    int status;
    bool replaced;
    std::string in_err;
  };
  const Case cases[] = {
      {{},
       1,
       false,
       ": " + Path("a.png") + " exists; use --force to replace it\n"},
      {{"--skip-existing"}, 0, false, "0 converted, 0 failed, 1 skipped"},
      {{"-f"}, 0, true, "1 converted, 0 failed, 0 skipped"},
      {{"--force"}, 0, true, "1 converted, 0 failed, 0 skipped"},
  };
  WriteBmp(Path("a.bmp"), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.flags));
    WriteText(Path("a.png"), "somebody's file");
    std::vector<std::string> args = c.flags;
    args.push_back(Path("a.bmp"));
    const Result r = RunCommand(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Contains(r.err, c.in_err)) << r.err;
    if (c.replaced) {
      EXPECT_EQ(ReadPng(Path("a.png")).convertToFormat(QImage::Format_RGB32),
                Sample(1));
    } else {
      EXPECT_EQ(ReadAll(Path("a.png")), "somebody's file");
    }
  }
  const Result help = RunCommand({"--help"});
  EXPECT_TRUE(Contains(help.out, "-f, --force")) << help.out;
}

// An administrator converting into a shared folder: a link that another
// user placed there is refused and both it and the file it names stay; a
// link of the administrator's own in the same folder is written through.
TEST_F(ConvertRunTest, LinksPlantedInSharedFoldersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const std::string shared = Path("shared");
  ASSERT_NO_FATAL_FAILURE(MakeSharedFolder(shared));
  ASSERT_EQ(::mkdir(Path("protected").c_str(), 0755), 0);
  const std::string victim = Path("protected/victim");
  WriteText(victim, "secret");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const std::string planted = shared + "/a.png";
  ASSERT_EQ(testing::RunAsUnprivilegedChild(
                [&] { return ::symlink(victim.c_str(), planted.c_str()); }),
            0);
  const std::string own_target = Path("own.png");
  WriteText(own_target, "old");
  ASSERT_EQ(::symlink(own_target.c_str(), (shared + "/b.png").c_str()), 0);
  WriteBmp(Path("a.bmp"), 1);
  WriteBmp(Path("b.bmp"), 2);

  const Result r =
      RunCommand({"--force", "-o", shared, Path("a.bmp"), Path("b.bmp")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Contains(r.err, Path("a.bmp") +
                                  ": could not be written: it is a link "
                                  "placed by another user in a shared folder"))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "1 converted, 1 failed")) << r.err;
  EXPECT_EQ(ReadAll(victim), "secret");
  EXPECT_EQ(std::filesystem::read_symlink(planted).string(), victim);
  EXPECT_EQ(ReadPng(own_target).convertToFormat(QImage::Format_RGB32),
            Sample(2));
  EXPECT_TRUE(std::filesystem::is_symlink(shared + "/b.png"));
}

// --keep-tree: each source's folders below the output folder, made as
// needed; paths that cannot be kept there are refused with the reason.
TEST_F(ConvertRunTest, KeepsTheTreeBelowTheOutputFolder) {
  WriteBmp(Path("src/a/b/x.bmp"), 1);
  WriteBmp(Path("src/top.bmp"), 2);
  WriteBmp(Path("other/a/b/x.bmp"), 3);  // same place below its folder
  ASSERT_EQ(::mkdir(Path("out").c_str(), 0755), 0);
  const Result r =
      RunCommand({"--keep-tree", "-o", "out", "src", "./src/a/b/x.bmp", "other",
                  Path("src/top.bmp"),
                  "../" + std::filesystem::path(dir_).filename().string() +
                      "/src/top.bmp"},
                 dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      ReadPng(Path("out/a/b/x.png")).convertToFormat(QImage::Format_RGB32),
      Sample(1));
  EXPECT_EQ(ReadPng(Path("out/top.png")).convertToFormat(QImage::Format_RGB32),
            Sample(2));
  EXPECT_EQ(
      ReadPng(Path("out/src/a/b/x.png")).convertToFormat(QImage::Format_RGB32),
      Sample(1));
  EXPECT_TRUE(Contains(r.err,
                       "other/a/b/x.bmp: not converted: 'src/a/b/x.bmp' "
                       "already writes 'out/a/b/x.png'"))
      << r.err;
  EXPECT_TRUE(Contains(r.err, Path("src/top.bmp") +
                                  ": its path is absolute or climbs out with "
                                  "\"..\", so it cannot be kept below the "
                                  "output folder"))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "/src/top.bmp: its path is absolute or climbs"));
  EXPECT_TRUE(Contains(r.err, "3 converted, 3 failed")) << r.err;

  const Result no_folder = RunCommand({"--keep-tree", Path("src")});
  EXPECT_EQ(no_folder.status, 2);
  EXPECT_TRUE(Contains(no_folder.err, "--keep-tree needs an output folder"));
}

// The folders --keep-tree makes are made with the writer's care: never
// through a link another user placed in a shared folder.
TEST_F(ConvertRunTest, KeptTreesAreNeverMadeThroughPlantedLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const std::string shared = Path("shared");
  ASSERT_NO_FATAL_FAILURE(MakeSharedFolder(shared));
  ASSERT_EQ(::mkdir(Path("protected").c_str(), 0700), 0);
  const std::string planted = shared + "/a";
  ASSERT_EQ(testing::RunAsUnprivilegedChild([&] {
              return ::symlink(Path("protected").c_str(), planted.c_str());
            }),
            0);
  WriteBmp(Path("src/a/b/x.bmp"), 1);
  WriteBmp(Path("src/c/y.bmp"), 2);
  const Result r = RunCommand(
      {"--keep-tree", "-o", shared, "a/b/x.bmp", "c/y.bmp"}, Path("src"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "a/b/x.bmp: could not be written: its folder "
                       "could not be made: it is a link placed by "
                       "another user in a shared folder"))
      << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(Path("protected")));
  EXPECT_EQ(ReadPng(shared + "/c/y.png").convertToFormat(QImage::Format_RGB32),
            Sample(2));
}

// Pipes and devices are never opened: one in a searched folder is not
// taken, one named on the command line is refused at once.
TEST_F(ConvertRunTest, SpecialFilesNeverHang) {
  WriteBmp(Path("tree/sub/ok.bmp"), 1);
  ASSERT_EQ(::mkfifo(Path("tree/x.bmp").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(Path("tree/sub/y.bmp").c_str(), 0600), 0);
  const bool device =
      ::mknod(Path("tree/d.bmp").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  Result r = RunCommand({Path("tree")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "1 converted, 0 failed")) << r.err;
  EXPECT_TRUE(Exists(Path("tree/sub/ok.png")));

  std::vector<std::string> named = {Path("tree/x.bmp")};
  if (device) named.push_back(Path("tree/d.bmp"));
  r = RunCommand(named);
  EXPECT_EQ(r.status, 1) << r.err;
  for (const std::string& path : named)
    EXPECT_TRUE(Contains(r.err, path + ": not a regular file\n")) << r.err;
  EXPECT_FALSE(Exists(Path("tree/x.png")));
  EXPECT_FALSE(Exists(Path("tree/d.png")));
}

// A bitmap of noise: big and slow to write, so a signal finds the write in
// hand.
void WriteNoiseBmp(const std::string& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  uint32_t state = 7;
  for (int y = 0; y < height; ++y) {
    uchar* row = image.scanLine(y);
    for (int x = 0; x < width * 3; ++x) {
      state = state * 1103515245u + 12345u;
      row[x] = static_cast<uchar>(state >> 24);
    }
  }
  WriteImage(path, image, "BMP");
}

// SIGTERM and SIGINT end the program within a moment, whatever it is doing,
// with no temporary file left and every existing file as it was.
TEST_F(ConvertRunTest, SignalsEndTheRunPromptlyAndCleanly) {
  WriteNoiseBmp(Path("big/a.bmp"), 3000, 2000);
  WriteText(Path("big/a.png"), "the old output");
  // A wide tree, for a signal during the folder scan: it takes a good part
  // of a second to search.
  for (int i = 0; i < 2000; ++i)
    for (int j = 0; j < 10; ++j)
      QDir().mkpath(QString::fromStdString(
          Path("wide/" + std::to_string(i) + "/" + std::to_string(j))));
  // The scan keeps handles of the folders it works in: once one inside the
  // tree is open, the scan is under way.
  pid_t pid = 0;
  auto scanning = [&] {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code gone;
      const fs::path target = fs::read_symlink(it->path(), gone);
      if (!gone && target.native().starts_with(Path("wide/"))) return true;
    }
    return false;
  };
  struct Case {
    const char* name;
    int signal;
    std::vector<std::string> args;
    std::function<bool()> ready;  // when to send the signal
  };
  const Case cases[] = {
      {"SIGTERM while writing",
       SIGTERM,
       {"--force", "-e", "smallest", Path("big/a.bmp")},
       [&] { return HasTemporaryFile(Path("big")); }},
      {"SIGINT while writing",
       SIGINT,
       {"--force", "-e", "smallest", "-j", "1", Path("big/a.bmp")},
       [&] { return HasTemporaryFile(Path("big")); }},
      {"SIGTERM during the folder scan", SIGTERM, {Path("wide")}, scanning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QTemporaryDir io;
    const Started started =
        StartProgram(TESSALINE_CONVERT_EXE, c.args, io.path().toStdString());
    ASSERT_GT(started.pid, 0);
    pid = started.pid;
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!c.ready() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(c.ready());
    ASSERT_EQ(::kill(started.pid, c.signal), 0);
    // A second at most by design; more here only for a loaded machine.
    EXPECT_EQ(WaitFor(started, std::chrono::seconds(5)), 128 + c.signal)
        << ReadAll(started.err);
    EXPECT_FALSE(HasTemporaryFile(dir_));
    EXPECT_EQ(ReadAll(Path("big/a.png")), "the old output");
  }
}

// A run stopped by a signal leaves a report of whole lines, one for every
// file it finished.
TEST_F(ConvertRunTest, ASignalLeavesTheReportWhole) {
  // One thread takes the files in order: the small ones first, then the big
  // one the signal stops.
  for (int i = 0; i < 4; ++i)
    WriteNoiseBmp(Path("many/a" + std::to_string(i) + ".bmp"), 300, 200);
  WriteNoiseBmp(Path("many/z.bmp"), 3000, 2000);
  const std::string report = Path("report");
  const QTemporaryDir io;
  const Started started = StartProgram(
      TESSALINE_CONVERT_EXE,
      {"-j", "1", "-e", "smallest", "--report=" + report, Path("many")},
      io.path().toStdString());
  ASSERT_GT(started.pid, 0);
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Four lines: the big one is under way, and takes seconds.
  while (Lines(ReadAll(report)).size() < 4 &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(::kill(started.pid, SIGTERM), 0);
  EXPECT_EQ(WaitFor(started, std::chrono::seconds(5)), 128 + SIGTERM);
  const std::string text = ReadAll(report);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto converted = SourcesIn(text, "converted");
  EXPECT_EQ(converted.size(), 4u) << text;
  EXPECT_EQ(converted.size() + SourcesIn(text, "failed").size(),
            Lines(text).size());
  for (const std::string& source : converted)
    EXPECT_TRUE(Exists(source.substr(0, source.size() - 4) + ".png"));
  EXPECT_FALSE(HasTemporaryFile(dir_));
}

// The pid of a running tessaline-convert whose arguments hold `argument`; 0
// while there is none.
pid_t ConverterWith(const std::string& argument) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = ReadAll(it->path().string() + "/cmdline");
    if (Contains(cmdline, "tessaline-convert") &&
        Contains(cmdline, std::string(1, '\0') + argument + '\0'))
      return static_cast<pid_t>(std::stol(pid));
  }
  return 0;
}

// A batch as a cluster runs it, with GNU parallel as the engine: four
// shares side by side keeping the tree, a report each; one worker stopped
// mid-run; the batch run again with --skip-existing. At the end every
// bitmap has exactly one exact PNG, no temporary file is left, and the
// reports account for every file.
TEST_F(ConvertRunTest, GnuParallelRunsABatchInShares) {
  const std::string parallel = "/usr/bin/parallel";
  if (!Exists(parallel)) GTEST_SKIP() << "GNU parallel is not installed";
  std::vector<std::string> keys;
  for (int folder = 0; folder < 50; ++folder)
    for (int file = 0; file < 40; ++file)
      keys.push_back(std::string("d")
                         .append(std::to_string(folder))
                         .append("/p")
                         .append(std::to_string(file))
                         .append(".bmp"));
  for (size_t i = 0; i < keys.size(); ++i) {
    QImage image(5, 3, QImage::Format_RGB32);
    image.fill(qRgb(static_cast<int>(i % 256), static_cast<int>(i / 256), 7));
    WriteImage(Path("tree/" + keys[i]), image, "BMP");
  }
  // A big picture in share 3, so that its worker is surely busy when it is
  // stopped.
  std::string big;
  for (int i = 0; big.empty(); ++i) {
    const std::string key = "zz/big" + std::to_string(i) + ".bmp";
    if (ShareOf(key, 4) == 3) big = key;
  }
  WriteNoiseBmp(Path("tree/" + big), 3000, 2000);
  keys.push_back(big);
  ASSERT_EQ(::mkdir(Path("out").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Path("reports").c_str(), 0755), 0);

  auto run_batch = [&](const std::string& pass, const std::string& extra) {
    return StartProgram(parallel,
                        {"--will-cite",
                         "-j",
                         "4",
                         TESSALINE_CONVERT_EXE,
                         "-q",
                         "-j",
                         "1",
                         "-e",
                         "smallest",
                         extra,
                         "--keep-tree",
                         "-o",
                         Path("out"),
                         "--shard={}/4",
                         "--report=" + Path("reports/" + pass + "-{}.jsonl"),
                         Path("tree"),
                         ":::",
                         "1",
                         "2",
                         "3",
                         "4"},
                        Path("reports"));
  };
  const Started first = run_batch("first", "--force");
  ASSERT_GT(first.pid, 0);
  // Share 3 is writing the big picture: stop that worker.
  const std::string big_output =
      Path("out/" + big.substr(0, big.size() - 4) + ".png");
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto writing_big = [&] {
    return Exists(Path("out/zz")) && HasTemporaryFile(Path("out/zz"));
  };
  while (!writing_big() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(writing_big());
  const pid_t worker = ConverterWith("--shard=3/4");
  ASSERT_GT(worker, 0);
  ASSERT_EQ(::kill(worker, SIGTERM), 0);
  EXPECT_NE(WaitFor(first), 0);  // parallel tells of the stopped share
  EXPECT_FALSE(Exists(big_output));

  const Started resumed = run_batch("resumed", "--skip-existing");
  ASSERT_GT(resumed.pid, 0);
  EXPECT_EQ(WaitFor(resumed), 0) << ReadAll(resumed.err);

  EXPECT_FALSE(HasTemporaryFile(Path("out")));
  std::multiset<std::string> converted, wanted;
  std::string resumed_reports;
  for (int k = 1; k <= 4; ++k) {
    const std::string first_report =
        ReadAll(Path("reports/first-" + std::to_string(k) + ".jsonl"));
    const std::string resumed_report =
        ReadAll(Path("reports/resumed-" + std::to_string(k) + ".jsonl"));
    for (const std::string& report : {first_report, resumed_report}) {
      const auto c = SourcesIn(report, "converted");
      converted.insert(c.begin(), c.end());
    }
    resumed_reports += resumed_report;
  }
  for (const std::string& key : keys) wanted.insert(Path("tree/" + key));
  EXPECT_EQ(converted, wanted);
  // The rerun accounts for every file: converted now, or kept from before.
  EXPECT_EQ(Lines(resumed_reports).size(), keys.size());
  size_t pngs = 0;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(Path("out")))
    pngs += e.is_regular_file();
  EXPECT_EQ(pngs, keys.size());
  for (const std::string& key : keys) {
    const std::string stem = key.substr(0, key.size() - 4);
    EXPECT_EQ(ReadPng(Path("out/" + stem + ".png"))
                  .convertToFormat(QImage::Format_RGB32),
              QImage(QString::fromStdString(Path("tree/" + key)))
                  .convertToFormat(QImage::Format_RGB32))
        << key;
  }
}

// With no thread to be had (a process limit), the work goes on with fewer.
TEST_F(ConvertRunTest, ThreadLimitMeansFewerThreadsNotAFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user of its own for the limit";
  ::chmod(dir_.c_str(), 0777);
  WriteNoiseBmp(Path("a.bmp"), 400, 300);
  WriteBmp(Path("b.bmp"), 2);
  WriteBmp(Path("c.bmp"), 3);
  for (const rlim_t limit : {1, 2}) {
    SCOPED_TRACE(limit);
    for (const char* png : {"a.png", "b.png", "c.png"})
      std::filesystem::remove(Path(png));
    const QTemporaryDir io;
    ::chmod(io.path().toUtf8().constData(), 0777);
    const Started started = StartProgram(
        TESSALINE_CONVERT_EXE,
        {"-j", "2", "-e", "fast", Path("a.bmp"), Path("b.bmp"), Path("c.bmp")},
        // The leak checker of a sanitizer build needs a thread of its own.
        io.path().toStdString(), {}, {"ASAN_OPTIONS=detect_leaks=0"}, [limit] {
          const rlimit nproc{limit, limit};
          if (::setgid(65534) != 0 || ::setuid(65534) != 0 ||
              ::setrlimit(RLIMIT_NPROC, &nproc) != 0)
            _exit(125);
        });
    EXPECT_EQ(WaitFor(started), 0) << ReadAll(started.err);
    EXPECT_EQ(ReadPng(Path("b.png")).convertToFormat(QImage::Format_RGB32),
              Sample(2));
    EXPECT_FALSE(ReadPng(Path("a.png")).isNull());
    EXPECT_TRUE(Exists(Path("c.png")));
    EXPECT_FALSE(HasTemporaryFile(dir_));
  }
}

TEST(ConvertCliTest, ParsesBatchOptions) {
  std::string error;
  const auto o = ParseArguments(
      {"--files-from=list", "-0", "--shard", "2/5", "--report=-"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->files_from, "list");
  EXPECT_TRUE(o->null_separated);
  EXPECT_EQ(o->shard, 2);
  EXPECT_EQ(o->shards, 5);
  EXPECT_EQ(o->report, "-");
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"--shard=0/3", "a"}, "invalid share '0/3' (use K/N with 1 <= K <= N)"},
      {{"--shard=4/3", "a"}, "invalid share '4/3' (use K/N with 1 <= K <= N)"},
      {{"--shard=3", "a"}, "invalid share '3' (use K/N with 1 <= K <= N)"},
      {{"--shard=a/b", "a"}, "invalid share 'a/b' (use K/N with 1 <= K <= N)"},
      {{"--files-from="}, "the list of files must not be empty"},
      {{"--report=", "a"}, "the report file must not be empty"},
      {{"-0"}, "missing file operand"},
  };
  for (const auto& [args, message] : bad) {
    EXPECT_FALSE(ParseArguments(args, &error)) << Join(args);
    EXPECT_EQ(error, message);
  }
}

// Four workers, each with its share and a report of its own, convert every
// bitmap exactly once; a rerun after a complete run has nothing left to do.
TEST_F(ConvertRunTest, SharesConvertEveryFileOnceAndReportIt) {
  std::multiset<std::string> all;
  for (int folder = 0; folder < 5; ++folder) {
    for (int file = 0; file < 8; ++file) {
      const std::string name = "tree/f" + std::to_string(folder) + "/i" +
                               std::to_string(file) + ".bmp";
      WriteBmp(Path(name), file);
      all.insert(Path(name));
    }
  }
  std::multiset<std::string> converted;
  for (int k = 1; k <= 4; ++k) {
    const std::string report = Path("report" + std::to_string(k));
    const Result r = RunCommand({"-q", "--shard=" + std::to_string(k) + "/4",
                                 "--report=" + report, Path("tree")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::multiset<std::string> share =
        SourcesIn(ReadAll(report), "converted");
    EXPECT_FALSE(share.empty()) << k;
    EXPECT_EQ(Lines(ReadAll(report)).size(), share.size());
    converted.insert(share.begin(), share.end());
  }
  EXPECT_EQ(converted, all);
  for (const std::string& source : all)
    EXPECT_EQ(ReadPng(source.substr(0, source.size() - 4) + ".png")
                  .convertToFormat(QImage::Format_RGB32),
              Sample(std::stoi(source.substr(source.rfind('i') + 1))))
        << source;

  const Result rerun =
      RunCommand({"-q", "--skip-existing", "--report=-", Path("tree")});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(SourcesIn(rerun.out, "skipped"), all);
  EXPECT_EQ(Lines(rerun.out).size(), all.size());
}

// A list names files by any bytes, a newline inside a name included when
// the names end with NUL; a missing file is one failure, reported once.
TEST_F(ConvertRunTest, ListsOfNamesFromAFileOrStandardInput) {
  const std::string odd = Path("line\nbreak caf\xE9.bmp");
  WriteBmp(Path("plain.bmp"), 1);
  WriteBmp(Path("two.bmp"), 2);
  ASSERT_TRUE(std::filesystem::copy_file(Path("two.bmp"), odd));
  WriteText(Path("list0"),
            Path("plain.bmp") + '\0' + odd + '\0' + Path("missing.bmp") + '\0');
  const Result r =
      RunCommand({"--files-from=" + Path("list0"), "-0", "--report=-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(SourcesIn(r.out, "converted").size(), 2u) << r.out;
  EXPECT_EQ(SourcesIn(r.out, "failed"),
            std::multiset<std::string>{Path("missing.bmp")});
  EXPECT_EQ(ReadPng(Path("line\nbreak caf\xE9.png"))
                .convertToFormat(QImage::Format_RGB32),
            Sample(2));
  EXPECT_TRUE(Contains(r.err, "1 failed"));

  // One name a line, from standard input.
  WriteText(Path("list"), Path("plain.bmp") + "\n");
  const Result from_stdin = RunCommand({"-f", "--files-from=-"}, {}, {},
                                       /*stdin_path=*/Path("list"));
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;

  const Result unreadable =
      RunCommand({"--files-from=" + Path("no-such-list")});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_TRUE(Contains(unreadable.err, "cannot read the list"));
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

// The program needs no Qt library and nothing beside it: a copy alone in a
// folder converts files and folders and refuses other formats, and the
// dynamic loader, which lists every library it opens when LD_DEBUG=files is
// set, never opens Qt.
TEST_F(ConvertRunTest, RunsAloneAndNeverLoadsQt) {
  const std::string exe = Path("bin/tessaline-convert");
  QDir().mkpath(QString::fromStdString(Path("bin")));
  ASSERT_TRUE(std::filesystem::copy_file(TESSALINE_CONVERT_EXE, exe));
  WriteBmp(Path("a.bmp"), 1);
  WriteBmp(Path("tree/sub/b.bmp"), 2);
  WriteImage(Path("c.png"), Sample(3), "PNG");
  QDir().mkpath(QString::fromStdString(Path("out")));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--version"}, 0},
      {{"--help"}, 0},
      {{Path("missing.bmp")}, 1},
      {{"-o", Path("out"), Path("a.bmp"), Path("tree"), Path("c.png")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    const Result r = RunProgram(exe, c.args, {}, {"LD_DEBUG=files"});
    EXPECT_EQ(r.status, c.status) << r.err;
    // A static program loads nothing, so the loader has nothing to list.
    EXPECT_EQ(Contains(r.err, "libc.so"), !TESSALINE_CONVERT_STATIC)
        << "the loader's list: " << r.err;
    EXPECT_FALSE(Contains(r.err, "libQt")) << r.err;
  }
  EXPECT_EQ(ReadPng(Path("out/a.png")).convertToFormat(QImage::Format_RGB32),
            Sample(1));
  EXPECT_EQ(ReadPng(Path("out/b.png")).convertToFormat(QImage::Format_RGB32),
            Sample(2));
  EXPECT_FALSE(Exists(Path("out/c.png")));
}

}  // namespace
}  // namespace tessaline::cli
