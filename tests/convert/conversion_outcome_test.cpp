// The account of a run by file, as both front ends keep it.
#include "convert/conversion_outcome.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessaline {
namespace {

// The failures of the tables below: "/s/f1.bmp", "/s/f2.bmp"... With mixed
// reasons, odd files could not be read and even ones not written.
std::string Failed(int i) { return "/s/f" + std::to_string(i) + ".bmp"; }
// Tests RunTally. It is built from the run's file list and receives one Converted or NotConverted
// call per attempt. Finish closes it with the list as it stands at the end, and it then yields a
// short Message, a longer Details text and added_count. The helpers build runs of numbered
// successes and failures whose reasons are either all disk-full or alternate by parity. The tables
// fix the wording: how many failures the message names, when a shared reason is said once, and
// when details are filled. They also fix how files that moved, vanished, repeat or share an output
// are accounted for.
const std::string kNotRead = "could not be read: not a bitmap file";
const std::string kFull = "could not be written: No space left on device";
std::string ReasonFor(int i, bool mixed) {
  // With mixed reasons, odd failures are unreadable and even ones disk-full: i = 3 gives kNotRead
  // and i = 4 gives kFull. Without mixed, every failure is kFull.
  return mixed && i % 2 == 1 ? kNotRead : kFull;
}

// Lines for failures `first` to `last`: the file with its reason, or the
// file alone when `with_reason` is false.
std::string Lines(int first, int last, bool mixed, bool with_reason = true) {
  std::string lines;
  for (int i = first; i <= last; ++i) {
    if (i > first) lines += "\n";
    lines += Failed(i);
    // The separator is an em dash with a space on each side.
    if (with_reason) lines += " \u2014 " + ReasonFor(i, mixed);
  }
  return lines;
}

// A finished run of `converted` files then `failed` ones, with `added`
// files added to the list meanwhile.
RunTally Finished(int converted, int failed, bool mixed, int added = 0) {
  // Converted files come first in the list, then failures, so two successes and one failure list
  // ok1, ok2, f1.
  std::vector<std::string> files;
  for (int i = 1; i <= converted; ++i)
    files.push_back("/s/ok" + std::to_string(i) + ".bmp");
  for (int i = 1; i <= failed; ++i) files.push_back(Failed(i));
  RunTally tally(files);
  for (int i = 1; i <= converted; ++i)
    tally.Converted(files[i - 1], "/o/ok" + std::to_string(i) + ".png");
  for (int i = 1; i <= failed; ++i) {
    // The tally puts wording before the detail: kNotRead with this detail must read as kNotRead
    // above, and kNotWritten as kFull. This branch mirrors ReasonFor.
    if (mixed && i % 2 == 1) {
      tally.NotConverted(Failed(i), Outcome::kNotRead, "not a bitmap file");
    } else {
      tally.NotConverted(Failed(i), Outcome::kNotWritten,
                         "No space left on device");
    }
  }
  // The final list is the starting list plus `added` new names, which must raise added_count
  // without counting as failures.
  std::vector<std::string> listed = files;
  for (int i = 1; i <= added; ++i)
    listed.push_back("/s/new" + std::to_string(i) + ".bmp");
  tally.Finish(listed);
  return tally;
}

// The closing box names the first ten failures; its details area holds all
// of them whenever the box does not. One reason shared by every failure is
// said once.
TEST(RunTallyTest, MessageNamesTenFailuresAndDetailsNameThemAll) {
  struct Case {
    const char* name;
    int converted, failed;
    bool mixed;
    int added;
    std::string message, details;
  };
  // Every message with a failure begins with this head; a run with none is just Done.
  const std::string kHead = "Done.\n\n";
  // Up to ten failures are listed in the message and details stay empty. From eleven on, the
  // message lists ten plus a count, as 30 failures give "and 20 more", and details list them all.
  // A shared reason is said once before bare names, as Both for two and All N otherwise. With
  // nothing converted and one reason, the message is one sentence and the names move to details.
  // The count uses "file was" only for a total of one.
  const Case cases[] = {
      {"every file converted", 2, 0, false, 0, "Done.", ""},
      {"one failure of three", 2, 1, false, 0,
       kHead + "2 of 3 files were converted. Not converted:\n\n" +
           Lines(1, 1, false),
       ""},
      {"the only file failed", 0, 1, false, 0,
       kHead + "0 of 1 file was converted. Not converted:\n\n" +
           Lines(1, 1, false),
       ""},
      {"two failures, one reason", 2, 2, false, 0,
       kHead +
           "2 of 4 files were converted. Not converted:\n\nBoth for one "
           "reason: " +
           kFull + ".\n\n" + Lines(1, 2, false, false),
       ""},
      {"two failures, two reasons", 2, 2, true, 0,
       kHead + "2 of 4 files were converted. Not converted:\n\n" +
           Lines(1, 2, true),
       ""},
      {"ten failures, mixed", 1, 10, true, 0,
       kHead + "1 of 11 files were converted. Not converted:\n\n" +
           Lines(1, 10, true),
       ""},
      {"ten failures, one reason", 1, 10, false, 0,
       kHead +
           "1 of 11 files were converted. Not converted:\n\nAll 10 for "
           "one reason: " +
           kFull + ".\n\n" + Lines(1, 10, false, false),
       ""},
      {"eleven failures, mixed", 1, 11, true, 0,
       kHead + "1 of 12 files were converted. Not converted:\n\n" +
           Lines(1, 10, true) + "\nand 1 more (see the details).",
       "Not converted (11 files):\n\n" + Lines(1, 11, true)},
      {"eleven failures, one reason", 1, 11, false, 0,
       kHead +
           "1 of 12 files were converted. Not converted:\n\nAll 11 for "
           "one reason: " +
           kFull + ".\n\n" + Lines(1, 10, false, false) +
           "\nand 1 more (see the details).",
       "Not converted (11 files), all for one reason: " + kFull + ".\n\n" +
           Lines(1, 11, false, false)},
      {"twelve of fourteen, one reason", 2, 12, false, 0,
       kHead +
           "2 of 14 files were converted. Not converted:\n\nAll 12 for "
           "one reason: " +
           kFull + ".\n\n" + Lines(1, 10, false, false) +
           "\nand 2 more (see the details).",
       "Not converted (12 files), all for one reason: " + kFull + ".\n\n" +
           Lines(1, 12, false, false)},
      {"thirty failures, mixed", 2, 30, true, 0,
       kHead + "2 of 32 files were converted. Not converted:\n\n" +
           Lines(1, 10, true) + "\nand 20 more (see the details).",
       "Not converted (30 files):\n\n" + Lines(1, 30, true)},
      {"thirty failures, one reason", 2, 30, false, 0,
       kHead +
           "2 of 32 files were converted. Not converted:\n\nAll 30 for "
           "one reason: " +
           kFull + ".\n\n" + Lines(1, 10, false, false) +
           "\nand 20 more (see the details).",
       "Not converted (30 files), all for one reason: " + kFull + ".\n\n" +
           Lines(1, 30, false, false)},
      {"thirty failures, files added meanwhile", 2, 30, true, 2,
       kHead + "2 of 32 files were converted. Not converted:\n\n" +
           Lines(1, 10, true) + "\nand 20 more (see the details).",
       "Not converted (30 files):\n\n" + Lines(1, 30, true)},
      // Nothing converted, for one reason: one sentence, the files behind it.
      {"none of two, one reason", 0, 2, false, 0,
       kHead + "None of the 2 files was converted: " + kFull + ".",
       "Not converted (2 files), all for one reason: " + kFull + ".\n\n" +
           Lines(1, 2, false, false)},
      {"none of thirty, one reason", 0, 30, false, 0,
       kHead + "None of the 30 files was converted: " + kFull + ".",
       "Not converted (30 files), all for one reason: " + kFull + ".\n\n" +
           Lines(1, 30, false, false)},
      {"none of three, mixed", 0, 3, true, 0,
       kHead + "0 of 3 files were converted. Not converted:\n\n" +
           Lines(1, 3, true),
       ""},
      {"none of thirty, mixed", 0, 30, true, 0,
       kHead + "0 of 30 files were converted. Not converted:\n\n" +
           Lines(1, 10, true) + "\nand 20 more (see the details).",
       "Not converted (30 files):\n\n" + Lines(1, 30, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunTally tally = Finished(c.converted, c.failed, c.mixed, c.added);
    EXPECT_EQ(tally.Message(), c.message);
    // Details is empty exactly where the message already names every failure.
    EXPECT_EQ(tally.Details(), c.details);
    EXPECT_EQ(tally.added_count(), c.added);
  }
}

// However many fail, the box stays short and its details name every file,
// in the run's order.
TEST(RunTallyTest, TenThousandFailuresKeepTheBoxShort) {
  for (const bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "mixed reasons" : "one reason");
    const RunTally tally = Finished(1, 10000, mixed);
    const std::string message = tally.Message();
    // Even with 10000 failures the message stays under 20 lines and 1000 characters, listing ten
    // and counting the rest: 10000 - 10 = 9990.
    EXPECT_LT(std::count(message.begin(), message.end(), '\n'), 20);
    EXPECT_LT(message.size(), 1000u);
    EXPECT_NE(message.find("and 9990 more (see the details)."),
              std::string::npos);
    const std::string details = tally.Details();
    // The details header is a bare count for mixed reasons and adds the shared reason otherwise.
    EXPECT_EQ(details.substr(0, details.find("\n\n")),
              mixed ? "Not converted (10000 files):"
                    : "Not converted (10000 files), all for one reason: " +
                          kFull + ".");
    // After the blank line come all 10000 names in run order. With one reason they stand alone, so
    // with_reason follows mixed.
    EXPECT_EQ(details.substr(details.find("\n\n") + 2),
              Lines(1, 10000, mixed, mixed));
  }
}

// What happened to each file, whatever became of the list meanwhile. Each
// step is one attempt, in the run's order; `listed` is the list at the end.
TEST(RunTallyTest, AccountsForEveryFileByFileNotByPlace) {
  struct Step {
    std::string source;
    Outcome outcome;  // kConverted, or why not
    std::string output;
  };
  // When two sources write the same output, even spelt differently as /o/a.png and /o/./a.png,
  // only the last writer keeps it. The earlier source is reported with the later one named, and
  // converting the earlier again takes the output back.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<Step> steps;
    std::vector<std::string> listed;
    std::string message;
    int added = 0;
  };
  // Accounting goes by name, not by place. An attempt on a name not in the starting list counts
  // for nothing. A listed file never attempted is reported as moved after its turn, and one gone
  // from the final list as removed before its turn. A repeated name is one file, and any success
  // of it outweighs failures before or after.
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
       "Both for one reason: removed from the list before its turn.\n\n"
       "b\n"
       "c"},
      // The window tells of files added meanwhile (added_count).
      {"two files added during the run",
       {"a"},
       {{"a", Outcome::kConverted, "/o/a.png"}},
       {"a", "x", "y", "x"},
       "Done.",
       2},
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
        // Every failure gets the same detail, yet the fifo case reads "not a regular file", so
        // that outcome's wording does not come from the detail.
        tally.NotConverted(step.source, step.outcome,
                           "No space left on device");
      }
    }
    // Finish gets the list as it stands at the end, which separates moved, removed and added
    // files.
    tally.Finish(c.listed);
    EXPECT_EQ(tally.Message(), c.message);
    // Here x, y, x in the final list give 2, the repeated x counting once. The case where the
    // added x was itself converted expects 0.
    EXPECT_EQ(tally.added_count(), c.added);
  }
}

}  // namespace
}  // namespace tessaline
