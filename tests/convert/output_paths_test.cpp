// Where outputs go and when two paths are one file, for the window and for
// tessaline-convert. Windows spellings are tested under Wine
// (tests/windows/windows_files_test.cpp).
#include "convert/output_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tessaline {
namespace {

// Only the final extension is swapped, whatever its case. A name with no dot, or a leading dot
// only (".bmp"), gets ".png" added. A trailing bare dot is dropped ("a." gives "a.png"). "..bmp"
// loses only ".bmp". Name bytes that are not UTF-8 pass through unchanged.
TEST(OutputPathsTest, PngNameDropsOnlyTheLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.bmp", "a.png"},
      {"a.BMP", "a.png"},
      {"a.b.bmp", "a.b.png"},
      {"a", "a.png"},
      {".bmp", ".bmp.png"},
      {"a.", "a.png"},
      {"..bmp", "..png"},
      {"日本.bmp", "日本.png"},
      {"caf\xE9.bmp", "caf\xE9.png"},
  };
  for (const auto& [name, png] : cases) EXPECT_EQ(PngFileNameFor(name), png);
}

TEST(OutputPathsTest, SameFileSeesSpellingsAndLinks) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed and
  // afterwards holds the real folder name.
  std::string dir = (fs::temp_directory_path() / "outcome-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/a.png") << "x";
  fs::create_directory(dir + "/sub");
  // The link target is relative, so it resolves against the link's own folder and points at
  // dir/a.png.
  fs::create_symlink("a.png", dir + "/link.png");
  // A hard link is a second name for the same file, with no link to follow, so SameFile must
  // compare the files themselves and not only the spellings.
  fs::create_hard_link(dir + "/a.png", dir + "/hard.png");
  struct Case {
    std::string a, b;
    bool same;
  };
  // Lexical noise ("./", "sub/..", a doubled slash), a symlink and a hard link all count as one
  // file. "A.png" is a different file on a case-sensitive file system. Two paths that don't exist
  // are matched by spelling alone.
  const Case cases[] = {
      {dir + "/a.png", dir + "/a.png", true},
      {dir + "/a.png", dir + "/./sub/../a.png", true},
      {dir + "/a.png", dir + "//a.png", true},
      {dir + "/a.png", dir + "/link.png", true},
      {dir + "/a.png", dir + "/hard.png", true},
      {dir + "/new.png", dir + "/sub/../new.png", true},  // neither exists
      {dir + "/a.png", dir + "/A.png", false},
      {dir + "/new.png", dir + "/other.png", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.a << " / " << c.b;
    // OutputKey is compared only for equal pairs that don't exist yet, where no file can be
    // consulted and the key must agree from the spelling alone.
    if (c.same && !fs::exists(c.a)) {
      EXPECT_EQ(OutputKey(c.a), OutputKey(c.b));
    }
  }
  fs::remove_all(dir);
}

// The window's outputs, by its save option.
TEST(OutputPathsTest, WindowOutputFollowsTheSaveOption) {
  struct Case {
    bool to_folder;
    const char* folder;
    const char* source;
    const char* output;
  };
  // A folder with or without its trailing slash gives exactly one separator. The root "/" gives
  // "/a.b.png", not "//a.b.png".
  const Case cases[] = {
      {false, "", "/pics/a.bmp", "/pics/a.png"},
      {true, "/out/", "/pics/a.bmp", "/out/a.png"},
      {true, "/out", "/pics/a.bmp", "/out/a.png"},
      {true, "/", "/pics/a.b.bmp", "/a.b.png"},
      {false, "", "/pics/a", "/pics/a.png"},
      {false, "", "/pics/.bmp", "/pics/.bmp.png"},
      {false, "", "/a.bmp", "/a.png"},
  };
  for (const Case& c : cases) {
    const std::string got = c.to_folder ? OutputPathInFolder(c.folder, c.source)
                                        : OutputPathBesideSource(c.source);
    EXPECT_EQ(got, c.output) << c.source << " into " << c.folder;
  }
}

// tessaline-convert's outputs.
TEST(OutputPathsTest, ConverterOutputDropsOnlyTheLastExtension) {
  struct Case {
    std::string source, folder, output;
  };
  // A bare name gains "./" and doubled slashes collapse. A dot in a folder name ("/p.d") is never
  // taken as the extension. The output folder's trailing slash makes no difference.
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

// tessaline-convert's outputs with --keep-tree.
TEST(OutputPathsTest, KeptTreesStayBelowTheOutputFolder) {
  // The relative path must name a file below the tree. An absolute path is refused, and so is any
  // climb out through "..", even a later one such as "a/../../x.bmp". "a/.." names the tree itself
  // and is refused, as is the empty path. "x..bmp" loses only ".bmp".
  const struct {
    const char* relative;
    bool inside;
    const char* output;  // below "/out"
  } cases[] = {
      {"x.bmp", true, "/out/x.png"},
      {"a/b/x.bmp", true, "/out/a/b/x.png"},
      {"./a//b/./x.bmp", true, "/out/a/b/x.png"},
      {"a..b/x..bmp", true, "/out/a..b/x..png"},
      {"/abs/x.bmp", false, nullptr},
      {"../x.bmp", false, nullptr},
      {"a/../../x.bmp", false, nullptr},
      {"a/..", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StaysInsideTree(c.relative), c.inside) << c.relative;
    if (c.inside) {
      EXPECT_EQ(OutputPathInTree(c.relative, "/out"), c.output);
      // Trailing separators on the output folder are dropped, so "/out//" gives the same paths as
      // "/out".
      EXPECT_EQ(OutputPathInTree(c.relative, "/out//"), c.output);
    }
  }
  // With the root as output folder the result keeps a single leading slash.
  EXPECT_EQ(OutputPathInTree("a/x.bmp", "/"), "/a/x.png");
}

}  // namespace
}  // namespace tessaline
