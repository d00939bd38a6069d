// The rules both front ends share: output names, one file under two
// spellings, and the account of a run by file.
#include "convert/conversion_outcome.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessaline {
namespace {

TEST(ConversionOutcomeTest, PngNameDropsOnlyTheLastExtension) {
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

TEST(ConversionOutcomeTest, SameFileSeesSpellingsAndLinks) {
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "outcome-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/a.png") << "x";
  fs::create_directory(dir + "/sub");
  fs::create_symlink("a.png", dir + "/link.png");
  fs::create_hard_link(dir + "/a.png", dir + "/hard.png");
  struct Case {
    std::string a, b;
    bool same;
  };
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
    if (c.same && !fs::exists(c.a)) {
      EXPECT_EQ(OutputKey(c.a), OutputKey(c.b));
    }
  }
  fs::remove_all(dir);
}

TEST(RunTallyTest, MessageListsTenFailuresThenHowManyMore) {
  RunTally all({"/s/a.bmp", "/s/b.bmp"});
  all.Converted("/s/a.bmp", "/o/a.png");
  all.Converted("/s/b.bmp", "/o/b.png");
  all.Finish({"/s/a.bmp", "/s/b.bmp"});
  EXPECT_EQ(all.Message(), "Done.");

  std::vector<std::string> files = {"/s/ok.bmp"};
  for (int i = 2; i <= 13; ++i)
    files.push_back("/s/" + std::to_string(i) + ".bmp");
  files.push_back("/s/ok2.bmp");
  RunTally some(files);
  some.Converted("/s/ok.bmp", "/o/ok.png");
  for (int i = 2; i <= 13; ++i)
    some.NotConverted("/s/" + std::to_string(i) + ".bmp", Outcome::kNotRead,
                      "File not found");
  some.Converted("/s/ok2.bmp", "/o/ok2.png");
  some.Finish(files);
  EXPECT_EQ(some.Message(),
            "Done.\n\n2 of 14 files were converted. Not converted:\n\n"
            "/s/2.bmp \u2014 could not be read: File not found\n"
            "/s/3.bmp \u2014 could not be read: File not found\n"
            "/s/4.bmp \u2014 could not be read: File not found\n"
            "/s/5.bmp \u2014 could not be read: File not found\n"
            "/s/6.bmp \u2014 could not be read: File not found\n"
            "/s/7.bmp \u2014 could not be read: File not found\n"
            "/s/8.bmp \u2014 could not be read: File not found\n"
            "/s/9.bmp \u2014 could not be read: File not found\n"
            "/s/10.bmp \u2014 could not be read: File not found\n"
            "/s/11.bmp \u2014 could not be read: File not found\n"
            "and 2 more.");

  RunTally one({"/s/a.bmp"});
  one.NotConverted("/s/a.bmp", Outcome::kNotWritten, "Disk quota exceeded");
  one.Finish({"/s/a.bmp"});
  EXPECT_EQ(one.Message(),
            "Done.\n\n0 of 1 file was converted. Not converted:\n\n"
            "/s/a.bmp \u2014 could not be written: Disk quota exceeded");

  RunTally none({"/s/a.bmp", "/s/b.bmp"});
  for (const char* f : {"/s/a.bmp", "/s/b.bmp"})
    none.NotConverted(f, Outcome::kNotWritten, "No space left on device");
  none.Finish({"/s/a.bmp", "/s/b.bmp"});
  EXPECT_EQ(none.Message(),
            "Done.\n\nNone of the 2 files was converted: could not be "
            "written: No space left on device.");
}

// What happened to each file, whatever became of the list meanwhile. Each
// step is one attempt, in the run's order; `listed` is the list at the end.
TEST(RunTallyTest, AccountsForEveryFileByFileNotByPlace) {
  struct Step {
    std::string source;
    Outcome outcome;  // kConverted, or why not
    std::string output;
  };
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<Step> steps;
    std::vector<std::string> listed;
    std::string message;
  };
  const Case cases[] = {
      {"c moved to the top while a was read: a, a again, b",
       {"a", "b", "c"},
       {{"a", Outcome::kConverted, "/o/a.png"},
        {"a", Outcome::kConverted, "/o/a.png"},
        {"b", Outcome::kConverted, "/o/b.png"}},
       {"c", "a", "b"},
       "Done.\n\n2 of 3 files were converted. Not converted:\n\n"
       "c \u2014 moved in the list after its turn"},
      {"a removed while it was read: a, c, then c again for a gone index",
       {"a", "b", "c"},
       {{"a", Outcome::kConverted, "/o/a.png"},
        {"c", Outcome::kConverted, "/o/c.png"},
        {"c", Outcome::kConverted, "/o/c.png"}},
       {"b", "c"},
       "Done.\n\n2 of 3 files were converted. Not converted:\n\n"
       "b \u2014 moved in the list after its turn"},
      {"list cleared after the first",
       {"a", "b", "c"},
       {{"a", Outcome::kConverted, "/o/a.png"}},
       {},
       "Done.\n\n1 of 3 files were converted. Not converted:\n\n"
       "b \u2014 removed from the list before its turn\n"
       "c \u2014 removed from the list before its turn"},
      {"two files added during the run",
       {"a"},
       {{"a", Outcome::kConverted, "/o/a.png"}},
       {"a", "x", "y", "x"},
       "Done.\n\n2 files added to the list during the run were not "
       "converted; press \"Start Converting\" again to convert them."},
      {"an added file moved into reach and converted counts as nothing",
       {"a", "b"},
       {{"a", Outcome::kConverted, "/o/a.png"},
        {"x", Outcome::kConverted, "/o/x.png"}},
       {"a", "x", "b"},
       "Done.\n\n1 of 2 files were converted. Not converted:\n\n"
       "b \u2014 moved in the list after its turn"},
      {"one file listed twice is one file",
       {"a", "a"},
       {{"a", Outcome::kConverted, "/o/a.png"},
        {"a", Outcome::kConverted, "/o/a.png"}},
       {"a", "a"},
       "Done."},
      {"a failure then a success of the same file",
       {"a", "b", "a"},
       {{"a", Outcome::kNotWritten, "/o/a.png"},
        {"b", Outcome::kConverted, "/o/b.png"},
        {"a", Outcome::kConverted, "/o/a.png"}},
       {"a", "b", "a"},
       "Done."},
      {"a success stays when a later attempt fails",
       {"a", "b"},
       {{"a", Outcome::kConverted, "/o/a.png"},
        {"a", Outcome::kNotWritten, "/o/a.png"}},
       {"a", "b"},
       "Done.\n\n1 of 2 files were converted. Not converted:\n\n"
       "b \u2014 moved in the list after its turn"},
      {"same output name from two folders",
       {"/x/a.bmp", "/y/a.bmp"},
       {{"/x/a.bmp", Outcome::kConverted, "/o/a.png"},
        {"/y/a.bmp", Outcome::kConverted, "/o/./a.png"}},
       {"/x/a.bmp", "/y/a.bmp"},
       "Done.\n\n1 of 2 files were converted. Not converted:\n\n"
       "/x/a.bmp \u2014 its output /o/./a.png was replaced later in this run "
       "by /y/a.bmp, which has the same name"},
      {"the earlier one written again takes its output back",
       {"/x/a.bmp", "/y/a.bmp"},
       {{"/x/a.bmp", Outcome::kConverted, "/o/a.png"},
        {"/y/a.bmp", Outcome::kConverted, "/o/a.png"},
        {"/x/a.bmp", Outcome::kConverted, "/o/a.png"}},
       {"/y/a.bmp", "/x/a.bmp"},
       "Done.\n\n1 of 2 files were converted. Not converted:\n\n"
       "/y/a.bmp \u2014 its output /o/a.png was replaced later in this run "
       "by /x/a.bmp, which has the same name"},
      {"not a regular file",
       {"/s/fifo.bmp", "/s/a.bmp"},
       {{"/s/fifo.bmp", Outcome::kNotRegularFile, ""},
        {"/s/a.bmp", Outcome::kConverted, "/o/a.png"}},
       {"/s/fifo.bmp", "/s/a.bmp"},
       "Done.\n\n1 of 2 files were converted. Not converted:\n\n"
       "/s/fifo.bmp \u2014 not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunTally tally(c.files);
    for (const Step& step : c.steps) {
      if (step.outcome == Outcome::kConverted) {
        tally.Converted(step.source, step.output);
      } else {
        tally.NotConverted(step.source, step.outcome,
                           "No space left on device");
      }
    }
    tally.Finish(c.listed);
    EXPECT_EQ(tally.Message(), c.message);
  }
}

}  // namespace
}  // namespace tessaline
