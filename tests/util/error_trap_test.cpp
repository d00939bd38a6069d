/*
 * Checks the error report's text and box, then ErrorTrap: a failure in Step, Test or LeaveIf is
 * reported with its line through the dialogs and the routine goes on; a Filter for an error number
 * runs its handler instead and ends the routine; Abandoned passes through unreported.
 * ScriptedDialogs stands in for real boxes, so each expected report must be scripted.
 */
#include "util/error_trap.h"

#include <gtest/gtest.h>

#include "platform/yield.h"
#include "support/scripted_dialogs.h"
#include "util/error_report.h"

namespace tessaline {
namespace {

using testing::ScriptedDialogs;

TEST(ErrorReport, MessageLayout) {
  // Description, then \r\n, the routine identifier and line, then \r\r before the request line.
  EXPECT_EQ(
      ErrorReportMessage(routine::kFormLoad, "File not found", 136),
      "File not found\r\nin Marrowind2021/08/31.Form1.Form_Load at line 136\r\r"
      "Please email screenshot of this message to " +
          SupportEmail());
  // An empty description still gives the line break and the identifier.
  EXPECT_TRUE(
      ErrorReportMessage(routine::kClearList, "", 100)
          .startsWith("\r\nin Marrowind2021/08/31.Form1.PushButton6_Click at "
                      "line 100\r\r"));
  // The address is checked only for holding an '@'.
  EXPECT_TRUE(SupportEmail().contains('@'));
}

TEST(ErrorReport, BoxShape) {
  ScriptedDialogs dialogs;
  dialogs.ExpectMessage();
  ShowErrorReport(dialogs, nullptr, routine::kGetSubDirectories,
                  "Permission denied", 148);
  // Exactly one box for one report.
  ASSERT_EQ(dialogs.calls().size(), 1u);
  const auto& call = dialogs.calls()[0];
  EXPECT_EQ(call.title, "Application Error");
  EXPECT_EQ(call.icon, MessageIcon::kWarning);
  EXPECT_EQ(call.buttons, MessageButtons::kOk);
  EXPECT_TRUE(call.text.contains(
      "\r\nin BrennicTitle2021/08/31.AddFolder.GetSubDirectories2016 at line "
      "148\r\r"));
}

// A small routine shaped like the program's handlers: fails where told.
struct Routine {
  // -1 matches no line, so the routine runs to its end.
  int fail_at = -1;
  std::vector<int> done;
  void Maybe(int line) {
    // Thrown with the text that the report must begin with.
    if (line == fail_at) throw Error(errnum::kFileNotFound, "File not found");
  }
  void Run(ScriptedDialogs& dialogs) {
    ErrorTrap trap(dialogs, nullptr, routine::kFormLoad);
    trap.Run([&] {
      trap.Step(100, [&] {
        Maybe(100);
        done.push_back(100);
      });
      // A Test whose body throws counts as true, so the step at 104 runs, as the case table
      // expects.
      if (trap.Test(102, [&] {
            Maybe(102);
            return false;
          }))
        trap.Step(104, [&] {
          Maybe(104);
          done.push_back(104);
        });
      // A LeaveIf whose body throws counts as false, so the routine does not return.
      if (trap.LeaveIf(106, [&] {
            Maybe(106);
            return false;
          }))
        return;
      trap.Step(108, [&] {
        Maybe(108);
        done.push_back(108);
      });
      // Never fails, showing the routine reaches its end after any earlier failure.
      trap.Step(110, [&] { done.push_back(110); });
    });
  }
};

TEST(ErrorTrap, FailuresReportTheirLineAndTheRoutineGoesOn) {
  // Example: failing at 100 reports that step and skips its push; the Test returns false so 104 is
  // skipped too, giving {108, 110}.
  const struct {
    int fail_at;
    std::vector<int> done;
  } cases[] = {
      {-1, {100, 108, 110}},
      {100, {108, 110}},            // first line: reported as 100
      {102, {100, 104, 108, 110}},  // failing test counts as held
      {106, {100, 108, 110}},       // failing leave-test does not leave
      {108, {100, 110}},            // a later step
  };
  for (const auto& c : cases) {
    ScriptedDialogs dialogs;
    // A message is scripted only when a line fails; an unscripted box fails the test, and a
    // leftover answer fails it on destruction.
    if (c.fail_at > 0) dialogs.ExpectMessage();
    Routine r{c.fail_at, {}};
    r.Run(dialogs);
    EXPECT_EQ(r.done, c.done) << "failing at " << c.fail_at;
    if (c.fail_at > 0) {
      ASSERT_EQ(dialogs.messages().size(), 1);
      EXPECT_TRUE(dialogs.messages()[0].contains(
          QString("Form_Load at line %1\r\r").arg(c.fail_at)));
      EXPECT_TRUE(dialogs.messages()[0].startsWith("File not found\r\n"));
    }
  }
}

TEST(ErrorTrap, StaysArmedForEveryStep) {
  ScriptedDialogs dialogs;
  dialogs.ExpectMessage();
  dialogs.ExpectMessage();
  ErrorTrap trap(dialogs, nullptr, routine::kStartConverting);
  trap.Run([&] {
    // A std::runtime_error's message becomes the description.
    trap.Step(120, [] { throw std::runtime_error("standard failure"); });
    // An Error built from a number alone gets its description from that number.
    trap.Step(122, [] { throw Error(errnum::kInvalidPicture); });
  });
  ASSERT_EQ(dialogs.messages().size(), 2);
  EXPECT_TRUE(dialogs.messages()[0].startsWith("standard failure\r\n"));
  EXPECT_TRUE(dialogs.messages()[1].startsWith("Invalid picture\r\n"));
  EXPECT_TRUE(dialogs.messages()[1].contains("at line 122"));
}

TEST(ErrorTrap, FilterTakesItsNumberAndEndsTheRoutine) {
  // The same throw is tried with the filtered number and with one that is not.
  for (int number : {errnum::kFileNameBufferTooSmall, errnum::kFileNotFound}) {
    ScriptedDialogs dialogs;
    dialogs.ExpectMessage();
    bool filtered = false, after = false;
    ErrorTrap trap(dialogs, nullptr, routine::kAddFiles);
    trap.Filter(errnum::kFileNameBufferTooSmall, [&] {
      filtered = true;
      // This box is the single scripted message; its title is empty, unlike the "Application
      // Error" of the unfiltered report.
      dialogs.ShowPlain(nullptr, "too many");
    });
    trap.Run([&] {
      trap.Step(112, [&] { throw Error(number, "x"); });
      trap.Step(114, [&] { after = true; });
    });
    const bool is_filtered = number == errnum::kFileNameBufferTooSmall;
    EXPECT_EQ(filtered, is_filtered);
    // The filtered error ends the routine so step 114 never runs; the other is reported and the
    // routine goes on.
    EXPECT_EQ(after, !is_filtered);
    EXPECT_EQ(dialogs.calls()[0].title, is_filtered ? "" : "Application Error");
  }
}

TEST(ErrorTrap, AbandonPassesThroughWithoutReport) {
  ScriptedDialogs dialogs;
  ErrorTrap trap(dialogs, nullptr, routine::kStartConverting);
  bool after = false;
  EXPECT_THROW(trap.Run([&] {
    // Abandoned escapes Run, so the rest of the body never runs and no box is shown.
    trap.Step(118, [] { throw Abandoned{}; });
    after = true;
  }),
               Abandoned);
  EXPECT_FALSE(after);
  EXPECT_TRUE(dialogs.calls().empty());
}

}  // namespace
}  // namespace tessaline
