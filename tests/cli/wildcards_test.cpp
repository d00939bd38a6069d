// Wildcards the program expands itself (cmd.exe leaves them): what is
// expanded, in what order, and what is left alone.
#include "cli/wildcards.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessaline::cli {
namespace {

namespace fs = std::filesystem;

// Fills a temporary folder with files, a subfolder and a folder named folder.bmp, then checks
// ExpandWildcards against it. Only a pattern in the last path part expands. Matches include
// folders and come in name order ignoring letter case, with the non-ASCII name last. A pattern
// with no match, a pattern in a folder part, and a value following -o or --report all stay as
// written. After --, every argument is a name and expands.
TEST(WildcardsTest, ExpandsTheLastPartOnly) {
  std::string dir = (fs::temp_directory_path() / "wildcards-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside the string's own buffer, so the folder name is read back
  // from dir.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  for (const char* name : {"b.bmp", "A.BMP", "\xc3\xa9t\xc3\xa9.bmp", "c.txt",
                           "lit*eral.bmp", "sub/x.bmp"}) {
    fs::create_directories(fs::path(dir + "/" + name).parent_path());
    std::ofstream(dir + "/" + name) << "x";
  }
  fs::create_directory(dir + "/folder.bmp");
  const std::string d = dir + "/";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> expanded;
  } cases[] = {
      {"files and folders, letters in either case, in name order",
       {d + "*.bmp"},
       {d + "A.BMP", d + "b.bmp", d + "folder.bmp", d + "lit*eral.bmp",
        d + "\xc3\xa9t\xc3\xa9.bmp"}},
      {"one character", {d + "?.bmp"}, {d + "A.BMP", d + "b.bmp"}},
      {"no match stays, to be reported", {d + "*.png"}, {d + "*.png"}},
      {"an existing name is itself",
       {d + "lit*eral.bmp"},
       {d + "lit*eral.bmp"}},
      {"wildcards in a folder part stay", {d + "s*/x.bmp"}, {d + "s*/x.bmp"}},
      {"option values stay",
       {"-o", d + "*.bmp", "--report", d + "?.bmp", "--shard=1/2", "-q"},
       {"-o", d + "*.bmp", "--report", d + "?.bmp", "--shard=1/2", "-q"}},
      {"after --, names",
       {"--", d + "?.bmp"},
       {"--", d + "A.BMP", d + "b.bmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandWildcards(c.args), c.expanded);
  }
  // Relative to the working folder, spelt as given.
  const fs::path before = fs::current_path();
  fs::current_path(dir + "/sub");
  // From inside sub, a bare * gives x.bmp spelt relative, not as a full path.
  EXPECT_EQ(ExpandWildcards({"*"}), std::vector<std::string>{"x.bmp"});
  // Restored before removal so the process does not stay in a deleted folder.
  fs::current_path(before);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaline::cli
