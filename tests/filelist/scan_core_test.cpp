// The Qt-free folder scan against the window's: the same list on real trees,
// and its parts (name order, pattern match, path facts) giving the window's
// answers. The window's scan runs here without a QApplication, as in the
// folder scan's own test.
#include "filelist/scan_core.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QChar>
#include <QFile>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "filelist/folder_scan.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/folder_handles.h"
#include "platform/native_files.h"
#include "support/special_files.h"
#include "util/paths.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

QString Q(const std::string& bytes) { return QFile::decodeName(bytes.c_str()); }
std::string Bytes(const QString& text) {
  return QFile::encodeName(text).toStdString();
}

// The rows of the upper-case table in src/platform/upper_units.cpp, made
// from Qt: runs of code units that map alike, every one or every other.
std::string UpperRunsFromQt() {
  struct Run {
    int first, last, delta, stride;
  };
  std::vector<Run> runs;
  for (int c = 0; c < 0x10000; ++c) {
    const int delta =
        (QChar(static_cast<char16_t>(c)).toUpper().unicode() - c) & 0xFFFF;
    if (delta == 0) continue;
    if (!runs.empty() && runs.back().delta == delta) {
      Run& run = runs.back();
      if (run.first == run.last && (c - run.last == 1 || c - run.last == 2)) {
        run.stride = c - run.last;
        run.last = c;
        continue;
      }
      if (c - run.last == run.stride) {
        run.last = c;
        continue;
      }
    }
    runs.push_back({c, c, delta, 1});
  }
  std::string rows;
  char row[64];
  for (const Run& r : runs) {
    std::snprintf(row, sizeof row, "    {0x%04X, 0x%04X, 0x%04X, %d},\n",
                  r.first, r.last, r.delta, r.stride);
    rows += row;
  }
  return rows;
}

// The name order is the window's only if upper-casing is Qt's, unit by unit.
TEST(ScanCoreTest, UpperUnitIsQtsForEveryCodeUnit) {
  int mismatches = 0;
  for (int c = 0; c < 0x10000; ++c) {
    const auto unit = static_cast<char16_t>(c);
    if (native::UpperUnit(unit) != QChar(unit).toUpper().unicode()) {
      if (++mismatches <= 5) ADD_FAILURE() << "code unit " << std::hex << c;
    }
  }
  if (mismatches > 0) {
    const std::string rows_file = fs::absolute("upper_units_rows.txt");
    std::ofstream(rows_file) << UpperRunsFromQt();
    ADD_FAILURE() << mismatches << " code units differ; the rows made from "
                  << "this Qt are in " << rows_file
                  << ", for src/platform/upper_units.cpp";
  }
}

// Names that tell orders apart: letters after "Z" in code ("[", "_"), case
// pairs, letters whose upper case is ASCII, Greek sigmas, a surrogate pair
// against a unit above the surrogates.
const char* const kOrderNames[] = {
    "b.bmp",
    "A.BMP",
    "_u.bmp",
    "[x].bmp",
    "Zed.bmp",
    "E.bmp",
    "e.bmp",
    "\xC3\xA9.bmp",
    "\xC4\xB1.bmp",
    "\xC5\xBF.bmp",
    "\xCE\xA3.bmp",
    "\xCF\x82.bmp",
    "\xE6\x97\xA5.x",
    "\xF0\x9F\x98\x80.bmp",
    "\xEF\xBD\x9A.bmp",
    "ab",
    "a",
    "AB",
    "a b",
    "\xE2\x84\xAA",
    "k",
    "~k",
    "\xC3\x9F",
    "\xE1\xBA\x9E",
    "",
};

// The window sorts by Qt's upper case of each UTF-16 code unit, then by the
// code units themselves.
bool QtOrderLess(const QString& a, const QString& b) {
  auto upper = [](QString s) {
    for (QChar& c : s) c = c.toUpper();
    return s;
  };
  const QString ua = upper(a), ub = upper(b);
  return ua != ub ? ua < ub : a < b;
}

TEST(ScanCoreTest, NameOrderIsTheWindows) {
  for (const char* a : kOrderNames) {
    for (const char* b : kOrderNames) {
      EXPECT_EQ(native::NtfsNameLess(a, b), QtOrderLess(Q(a), Q(b)))
          << "'" << a << "' < '" << b << "'";
    }
  }
}

// A byte outside any valid sequence must never decode as a character of its
// own (an overlong "/" as "/"); each becomes U+FFFD.
TEST(ScanCoreTest, NamesThatAreNotUtf8DecodeByteForByte) {
  const struct {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"a\xE9"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE6\x97", u"\uFFFD\uFFFD"},                      // cut short
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xEF\xBF\xBD", u"\uFFFD"},  // a genuine U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(native::Utf16Units(c.bytes) == c.units) << c.bytes;
    EXPECT_EQ(native::Utf16Length(c.bytes), c.units.size()) << c.bytes;
  }
}

TEST(ScanCoreTest, CollapsesSeparatorsAsTheWindowDoes) {
  for (const char* path : {"a//b", "//x", "///x//y///z", "/", "", "a/b", "////",
                           "a///", "//", "x//y//"}) {
    EXPECT_EQ(native::CollapseSeparators(path),
              Bytes(CollapseSeparators(Q(path), PathStyle::kPosix)))
        << path;
  }
}

// A fresh folder under the system's temporary folder, open to every user so
// that a scan can run as another; removed whatever it holds.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "scan_core-XXXXXX");
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    ::chmod(root_.c_str(), 0755);
  }
  ~TempTree() {
    if (root_.empty()) return;
    // Locked folders are opened again so that they can be removed.
    for (const std::string& locked : locked_) ::chmod(locked.c_str(), 0755);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const {
    return root_ + "/" + relative;
  }

  // One line per entry: "dir/" a folder, "name" a small file, or
  // "fifo name", "socket name", "device name" (as root only), "link target
  // name" (target below the tree), "chmod mode name" (octal, set last).
  void Make(const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, mode_t>> modes;
    for (const std::string& line : lines) {
      const size_t space = line.find(' ');
      const std::string kind =
          space == std::string::npos ? "" : line.substr(0, space);
      const std::string rest = line.substr(space + 1);
      if (kind.empty()) {
        fs::create_directories(fs::path(Path(line)).parent_path());
        if (line.back() != '/') std::ofstream(Path(line)) << "x";
      } else if (kind == "fifo") {
        ASSERT_EQ(::mkfifo(Path(rest).c_str(), 0644), 0) << line;
        fifos_ << QFile::decodeName(Path(rest).c_str());
      } else if (kind == "socket") {
        ASSERT_TRUE(testing::MakeSocket(Q(Path(rest)))) << line;
      } else if (kind == "device") {
        // The same as /dev/null; only root may make one.
        if (::geteuid() == 0) {
          ASSERT_EQ(::mknod(Path(rest).c_str(), S_IFCHR | 0644, makedev(1, 3)),
                    0);
        }
      } else if (kind == "link") {
        const size_t split = rest.find(' ');
        ASSERT_EQ(::symlink(Path(rest.substr(0, split)).c_str(),
                            Path(rest.substr(split + 1)).c_str()),
                  0)
            << line;
      } else if (kind == "chmod") {
        const size_t split = rest.find(' ');
        modes.emplace_back(Path(rest.substr(split + 1)),
                           std::stoul(rest.substr(0, split), nullptr, 8));
      } else {
        FAIL() << "unknown entry " << line;
      }
    }
    for (const auto& [path, mode] : modes) {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
      locked_.push_back(path);
    }
  }
  const QStringList& fifos() const { return fifos_; }

 private:
  std::string root_;
  std::vector<std::string> locked_;
  QStringList fifos_;
};

struct BothScans {
  std::vector<std::string> window, core;                  // the files
  std::vector<std::string> window_folders, core_folders;  // the folder lists
};

// No box can appear in the child that runs the scans: a report there would
// be a failure of the walk, so it ends the child.
class NoBoxes : public Dialogs {
 public:
  MessageAnswer ShowMessage(QWidget*, const QString&, const QString&,
                            MessageButtons, MessageIcon) override {
    _exit(123);
  }
  QString BrowseForFolder(QWidget*, const QString&, const QString&) override {
    _exit(123);
  }
  QString OpenFileNames(QWidget*, const QString&, const QString&) override {
    _exit(123);
  }
  void OpenFolderInFileBrowser(const QString&) override { _exit(123); }
};

void WriteList(int fd, const std::vector<std::string>& list) {
  std::string block = std::to_string(list.size()) + '\n';
  for (const std::string& path : list)
    block.append(path.c_str(), path.size() + 1);
  for (size_t at = 0; at < block.size();) {
    const ssize_t n = ::write(fd, block.data() + at, block.size() - at);
    if (n <= 0) _exit(124);
    at += static_cast<size_t>(n);
  }
}

std::vector<std::string> ReadList(std::istream& in) {
  size_t count = 0;
  in >> count;
  in.get();
  std::vector<std::string> list(count);
  for (std::string& path : list) std::getline(in, path, '\0');
  return list;
}

// Both scans of `folder`, run in a child process as a user without special
// rights when this one is root (to whom no folder is unreadable).
std::optional<BothScans> ScanBoth(const std::string& folder,
                                  const std::string& pattern) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 ||
                             ::setgid(65534) != 0 || ::setuid(65534) != 0))
      _exit(125);
    NoBoxes no_boxes;
    std::vector<std::string> window;
    for (const QString& path : ScanFolderForFiles(
             Q(folder), QString::fromUtf8(pattern.c_str()), &no_boxes))
      window.push_back(Bytes(path));
    WriteList(pipe_fds[1], window);
    WriteList(pipe_fds[1], scan::ScanFolderForFiles(folder, pattern));
    QStringList window_folders{Q(folder + '/')};
    CollectSubFolders(no_boxes, nullptr, window_folders, true);
    window.clear();
    for (const QString& path : window_folders) window.push_back(Bytes(path));
    WriteList(pipe_fds[1], window);
    std::vector<std::string> core_folders{folder + '/'};
    scan::ScanHooks as_is;
    scan::GetSubFolders(core_folders, true, as_is);
    WriteList(pipe_fds[1], core_folders);
    _exit(0);
  }
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::istringstream in(output);
  BothScans both;
  both.window = ReadList(in);
  both.core = ReadList(in);
  both.window_folders = ReadList(in);
  both.core_folders = ReadList(in);
  return both;
}

TEST(ScanCoreTest, GivesTheWindowsListOnRealTrees) {
  struct Case {
    const char* name;
    std::vector<std::string> tree;
    std::string pattern;
    std::vector<std::string> found;  // below "t/"
    // Found by the core alone: names that are not UTF-8, which the window
    // cannot hold.
    std::vector<std::string> core_only = {};
  };
  const Case cases[] = {
      {"order: level after level, NTFS-like names",
       {"t/b.bmp",
        "t/A.BMP",
        "t/_u.bmp",
        "t/[x].bmp",
        "t/Zed.bmp",
        "t/E.bmp",
        "t/e.bmp",
        "t/\xC3\xA9.bmp",
        "t/\xC4\xB1.bmp",
        "t/\xC5\xBF.bmp",
        "t/\xCE\xA3.bmp",
        "t/\xCF\x82.bmp",
        "t/\xE6\x97\xA5.bmp",
        "t/\xF0\x9F\x98\x80.bmp",
        "t/\xEF\xBD\x9A.bmp",
        "t/notes.txt",
        "t/sub_/x.bmp",
        "t/Sub/y.bmp",
        "t/sub/z.bmp",
        "t/Sub/deeper/d.bmp",
        "t/[/w.bmp",
        "t/b/q.bmp",
        "t/b/empty/"},
       "*.bmp",
       {"A.BMP",
        "b.bmp",
        "E.bmp",
        "e.bmp",
        "\xC4\xB1.bmp",
        "\xC5\xBF.bmp",
        "Zed.bmp",
        "[x].bmp",
        "_u.bmp",
        "\xC3\xA9.bmp",
        "\xCE\xA3.bmp",
        "\xCF\x82.bmp",
        "\xE6\x97\xA5.bmp",
        "\xF0\x9F\x98\x80.bmp",
        "\xEF\xBD\x9A.bmp",
        "b/q.bmp",
        "Sub/y.bmp",
        "sub/z.bmp",
        "sub_/x.bmp",
        "[/w.bmp",
        "Sub/deeper/d.bmp"}},
      {"\"~\" files left out, \"~\" folders entered",
       {"t/~lock.bmp", "t/keep~.bmp", "t/~dir/in.bmp", "t/~dir/~in.bmp",
        "t/.hidden.bmp", "t/.git/h.bmp"},
       "*.*",
       {".hidden.bmp", "keep~.bmp", ".git/h.bmp", "~dir/in.bmp"}},
      {"pattern folding: long s and Kelvin sign",
       {"t/a\xC5\xBF.bmp", "t/as.BMP", "t/aK.bmp", "t/a\xE2\x84\xAA.bmp",
        "t/a\xD1\x95.bmp", "t/\xF0\x9F\x98\x80s.bmp", "t/ak.bmp.txt"},
       "?S.BMP",
       {"as.BMP", "a\xC5\xBF.bmp"}},
      {"pipes, sockets and devices left out",
       {"t/ok.bmp", "t/sub/ok.bmp", "fifo t/x.bmp", "fifo t/sub/y.bmp",
        "socket t/s.bmp", "device t/d.bmp", "device t/sub/d.bmp"},
       "*.*",
       {"ok.bmp", "sub/ok.bmp"}},
      {"link cycles end, a folder reached twice is taken once",
       {"t/a.bmp", "t/sub/s.bmp", "outside/o.bmp", "outside/deep/d.bmp",
        "link t t/sub/up", "link t/sub t/sub/self", "link outside t/ext",
        "link outside t/sub/ext-again", "link t/a.bmp t/alias.bmp",
        "link nowhere t/dangling.bmp"},
       "*.bmp",
       {"a.bmp", "alias.bmp", "ext/o.bmp", "sub/s.bmp", "ext/deep/d.bmp"}},
      {"unreadable folders dropped, unsearchable ones give nothing",
       {"t/a.bmp", "t/locked/l.bmp", "t/locked/in/i.bmp", "t/open/o.bmp",
        "t/open/locked2/x.bmp", "t/noexec/n.bmp", "t/noexec/sub/s.bmp",
        "chmod 0 t/locked", "chmod 0 t/open/locked2", "chmod 644 t/noexec"},
       "*.bmp",
       {"a.bmp", "open/o.bmp"}},
      {"folder names with control codes passed by",
       {"t/ctl\x01/c.bmp", "t/del\x7F/d.bmp", "t/c1\xC2\x85/e.bmp",
        "t/nbsp\xC2\xA0/f.bmp", "t/what?/q.bmp", "t/r\xEF\xBF\xBD/r.bmp",
        "t/file\x01.bmp"},
       "*.bmp",
       {"file\x01.bmp", "nbsp\xC2\xA0/f.bmp", "r\xEF\xBF\xBD/r.bmp",
        "what?/q.bmp"}},
      {"names that are not UTF-8",
       {"t/caf\xE9.bmp", "t/bad\xFF/b.bmp", "t/z.bmp"},
       "*.bmp",
       {"z.bmp"},
       {"caf\xE9.bmp", "bad\xFF/b.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    ASSERT_FALSE(tree.root().empty());
    tree.Make(c.tree);
    const testing::PipeRelease watchdog(tree.fifos());
    const std::optional<BothScans> both = ScanBoth(tree.Path("t"), c.pattern);
    ASSERT_TRUE(both.has_value()) << "the scans did not finish";
    EXPECT_FALSE(watchdog.released()) << "a scan blocked on a pipe";
    std::vector<std::string> expected;
    for (const std::string& path : c.found)
      expected.push_back(tree.Path("t/" + path));
    EXPECT_EQ(both->window, expected);
    std::vector<std::string> core_expected = expected;
    for (const std::string& path : c.core_only)
      core_expected.push_back(tree.Path("t/" + path));
    std::vector<std::string> core = both->core;
    if (!c.core_only.empty()) {
      // Where they fall in the order is the core's own affair.
      std::sort(core.begin(), core.end());
      std::sort(core_expected.begin(), core_expected.end());
    }
    EXPECT_EQ(core, core_expected);
    // The folder lists too (an unreadable folder is dropped, not just
    // found empty), but for folders the window cannot name.
    std::vector<std::string> core_folders;
    for (const std::string& path : both->core_folders)
      if (Bytes(Q(path)) == path) core_folders.push_back(path);
    EXPECT_EQ(core_folders, both->window_folders);
  }
}

// The path facts the scan works from are the same with folder handles at
// hand and without, odd spellings and links included.
TEST(ScanCoreTest, PathFactsDoNotDependOnHandles) {
  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  tree.Make({"a/b/c/", "a/b/f.bmp", "a/.hidden/", "a/b/c/g.txt", "a/b/G.TXT",
             "link a/b link-to-b", "link a/b/f.bmp a/link-to-f.bmp",
             "link nowhere a/dangling.bmp", "fifo a/pipe.bmp"});
  const std::string long_name(300, 'n');
  const std::vector<std::string> paths = {
      tree.Path("a"),
      tree.Path("a/"),
      tree.Path("a/b"),
      tree.Path("a//b/"),
      tree.Path("a/b/c"),
      tree.Path("a/b/f.bmp"),
      tree.Path("a/b/f.bmp/"),
      tree.Path("a/.hidden"),
      tree.Path("a/missing"),
      tree.Path("a/missing/x"),
      tree.Path("link-to-b"),
      tree.Path("link-to-b/f.bmp"),
      tree.Path("a/link-to-f.bmp"),
      tree.Path("a/dangling.bmp"),
      tree.Path("a/pipe.bmp"),
      tree.Path("a/") + long_name,
      "/",
      "",
  };
  auto native_answers = [](const std::string& path) {
    std::ostringstream out;
    try {
      const native::PathFacts facts = native::ExaminePath(path);
      out << facts.attributes << " " << facts.folder.has_value();
    } catch (const Error& e) {
      out << "error " << e.number() << " " << e.description();
    }
    out << " opens " << native::CanOpenFile(path);
    for (const auto kind :
         {native::EntryKind::kFiles, native::EntryKind::kFolders}) {
      try {
        for (const std::string& name : native::ListFolder(path, "*.*", kind))
          out << " " << name;
      } catch (const Error& e) {
        out << " error " << e.number() << " " << e.description();
      }
      out << " |";
    }
    return out.str();
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string plain = native_answers(path);
    const FolderHandleScope handles;
    EXPECT_EQ(native_answers(path), plain);
    EXPECT_EQ(native_answers(path), plain);  // the handles now at hand
  }
}

// Records the steps as they come, and plays faults into them.
class RecordingHooks : public scan::ScanHooks {
 public:
  bool Step(scan::ScanStep step, const std::string& folder,
            scan::StepBody body) override {
    steps.emplace_back(step, folder);
    if (fault && fault(step, folder)) throw Error(fault_number);
    return body();
  }
  std::vector<std::pair<scan::ScanStep, std::string>> steps;
  std::function<bool(scan::ScanStep, const std::string&)> fault;
  int fault_number = errnum::kInvalidArgument;
};

// The order of the steps is what a caller's hooks build on (the window's
// error trap is armed per level, its keep tests run from the deepest level
// up): the window's own order.
TEST(ScanCoreTest, StepsComeInTheWindowsOrder) {
  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  tree.Make({"A/a.bmp", "A/B/B1/", "A/C/"});
  RecordingHooks hooks;
  const std::vector<std::string> found =
      scan::ScanFolderForFiles(tree.Path("A"), "*.bmp", hooks);
  EXPECT_EQ(found, std::vector<std::string>{tree.Path("A/a.bmp")});
  using S = scan::ScanStep;
  const std::pair<S, const char*> expected[] = {
      {S::kLevel, "A/"},          {S::kEnter, "A/"},
      {S::kList, "A/"},           {S::kSubFolder, "A/B/"},
      {S::kSubFolder, "A/C/"},    {S::kLevel, "A/B/"},
      {S::kEnter, "A/B/"},        {S::kList, "A/B/"},
      {S::kSubFolder, "A/B/B1/"}, {S::kEnter, "A/C/"},
      {S::kList, "A/C/"},         {S::kLevel, "A/B/B1/"},
      {S::kEnter, "A/B/B1/"},     {S::kList, "A/B/B1/"},
      {S::kKeep, "A/B/B1/"},      {S::kKeep, "A/B/"},
      {S::kKeep, "A/C/"},         {S::kFiles, "A/"},
      {S::kFiles, "A/B/"},        {S::kFiles, "A/C/"},
      {S::kFiles, "A/B/B1/"},
  };
  ASSERT_EQ(hooks.steps.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(hooks.steps[i].first, expected[i].first) << "step " << i;
    EXPECT_EQ(hooks.steps[i].second, tree.Path(expected[i].second))
        << "step " << i;
  }
}

// A fault in a step: lack of permission or a bad path drops the entry, any
// other failure passes it over; a failed keep test leaves the sub-folder
// out; a failed file listing leaves that folder's files out.
TEST(ScanCoreTest, FaultsInStepsDropOrPassOver) {
  using S = scan::ScanStep;
  const struct {
    const char* name;
    S step;
    const char* folder;
    int number;
    std::vector<std::string> folders;
    std::vector<std::string> files;
  } cases[] = {
      {"chosen folder unreadable", S::kList, "A/", 70, {}, {}},
      {"sub-folder unreadable",
       S::kList,
       "A/B/",
       70,
       {"A/", "A/C/", "A/C/C1/"},
       {"A/a.bmp", "A/C/c.bmp", "A/C/C1/c1.bmp"}},
      {"sub-folder bad path",
       S::kEnter,
       "A/C/",
       76,
       {"A/", "A/B/", "A/B/B1/"},
       {"A/a.bmp", "A/B/b.bmp", "A/B/B1/b1.bmp"}},
      {"other listing failure keeps it",
       S::kList,
       "A/B/",
       53,
       {"A/", "A/B/", "A/C/", "A/C/C1/"},
       {"A/a.bmp", "A/B/b.bmp", "A/C/c.bmp", "A/C/C1/c1.bmp"}},
      {"a name's failure ends its parent's listing there",
       S::kSubFolder,
       "A/C/",
       5,
       {"A/", "A/B/", "A/B/B1/"},
       {"A/a.bmp", "A/B/b.bmp", "A/B/B1/b1.bmp"}},
      {"failed keep test",
       S::kKeep,
       "A/C/",
       5,
       {"A/", "A/B/", "A/B/B1/", "A/C/C1/"},
       {"A/a.bmp", "A/B/b.bmp", "A/B/B1/b1.bmp", "A/C/C1/c1.bmp"}},
      {"failed file listing",
       S::kFiles,
       "A/B/",
       70,
       {"A/", "A/B/", "A/C/", "A/B/B1/", "A/C/C1/"},
       {"A/a.bmp", "A/C/c.bmp", "A/B/B1/b1.bmp", "A/C/C1/c1.bmp"}},
      {"a level's failure is nobody's",
       S::kLevel,
       "A/B/",
       70,
       {"A/", "A/B/", "A/C/", "A/B/B1/", "A/C/C1/"},
       {"A/a.bmp", "A/B/b.bmp", "A/C/c.bmp", "A/B/B1/b1.bmp", "A/C/C1/c1.bmp"}},
  };
  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  tree.Make(
      {"A/a.bmp", "A/B/b.bmp", "A/B/B1/b1.bmp", "A/C/c.bmp", "A/C/C1/c1.bmp"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHooks hooks;
    hooks.fault_number = c.number;
    const std::string faulty = tree.Path(c.folder);
    hooks.fault = [&](S step, const std::string& folder) {
      return step == c.step && folder == faulty;
    };
    std::vector<std::string> folders{tree.Path("A/")};
    scan::GetSubFolders(folders, true, hooks);
    std::vector<std::string> expected;
    for (const std::string& f : c.folders) expected.push_back(tree.Path(f));
    EXPECT_EQ(folders, expected);
    std::vector<std::string> files;
    scan::AppendFolderFiles(
        folders, "*.bmp", [&](std::string path) { files.push_back(path); },
        hooks);
    expected.clear();
    for (const std::string& f : c.files) expected.push_back(tree.Path(f));
    EXPECT_EQ(files, expected);
  }
}

// What is not an Error (the converter's interruption) ends the scan at the
// step where it is thrown.
TEST(ScanCoreTest, AnInterruptionEndsTheScan) {
  struct Interrupted {};
  class StopAt : public scan::ScanHooks {
   public:
    explicit StopAt(scan::ScanStep at) : at_(at) {}
    bool Step(scan::ScanStep step, const std::string& folder,
              scan::StepBody body) override {
      if (step == at_) throw Interrupted{};
      return scan::ScanHooks::Step(step, folder, body);
    }

   private:
    scan::ScanStep at_;
  };
  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  tree.Make({"A/a.bmp", "A/B/b.bmp"});
  using S = scan::ScanStep;
  for (const S at :
       {S::kLevel, S::kEnter, S::kList, S::kSubFolder, S::kKeep, S::kFiles}) {
    SCOPED_TRACE(static_cast<int>(at));
    StopAt hooks(at);
    EXPECT_THROW(scan::ScanFolderForFiles(tree.Path("A"), "*.bmp", hooks),
                 Interrupted);
  }
}

}  // namespace
}  // namespace tessaline
