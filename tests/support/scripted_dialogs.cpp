/*
 * Each dialog call first appends a DialogCall to calls_, then runs any pending WhileNextBoxOpen
 * action, then takes the answer at the front of answers_. A wrong kind or an empty queue records a
 * test failure and gives a default answer instead of throwing, so the code under test carries on.
 * The destructor checks that every scripted answer was used, unless VerifyAllUsed already ran.
 */
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace tessaline::testing {

namespace {
// Gives each call kind a readable name for failure messages; the trailing "?" covers a value
// outside the enum.
const char* KindName(DialogCall::Kind kind) {
  switch (kind) {
    case DialogCall::kMessage:
      return "message box";
    case DialogCall::kBrowseForFolder:
      return "folder picker";
    case DialogCall::kOpenFileNames:
      return "file dialog";
    case DialogCall::kOpenFolder:
      return "open folder";
  }
  return "?";
}
}  // namespace

// Skipped once verified_ is set, so an explicit VerifyAllUsed and the destructor never report
// leftovers twice.
ScriptedDialogs::~ScriptedDialogs() {
  if (!verified_) VerifyAllUsed();
}

void ScriptedDialogs::ExpectMessage(MessageAnswer answer) {
  // Fields follow Answer's order: kind, message answer, text, error number.
  answers_.push_back({DialogCall::kMessage, answer, {}, 0});
}
void ScriptedDialogs::ExpectFolder(const QString& chosen) {
  answers_.push_back(
      {DialogCall::kBrowseForFolder, MessageAnswer::kOk, chosen, 0});
}
void ScriptedDialogs::ExpectFiles(const QString& dialog_result) {
  answers_.push_back(
      {DialogCall::kOpenFileNames, MessageAnswer::kOk, dialog_result, 0});
}
void ScriptedDialogs::ExpectFilesError(int error_number) {
  // A nonzero error number makes OpenFileNames throw instead of returning text.
  answers_.push_back(
      {DialogCall::kOpenFileNames, MessageAnswer::kOk, {}, error_number});
}
void ScriptedDialogs::WhileNextBoxOpen(std::function<void()> action) {
  // Replaces any earlier action that has not run yet; only one is held at a time.
  while_open_ = std::move(action);
}

QStringList ScriptedDialogs::messages() const {
  QStringList texts;
  for (const DialogCall& call : calls_)
    if (call.kind == DialogCall::kMessage) texts << call.text;
  return texts;
}

void ScriptedDialogs::VerifyAllUsed() {
  // Set before the check, so a failure here is not reported again by the destructor.
  verified_ = true;
  EXPECT_TRUE(answers_.empty())
      << answers_.size() << " scripted answer(s) never used, first a "
      << KindName(answers_.front().kind);
}

std::optional<ScriptedDialogs::Answer> ScriptedDialogs::Take(
    DialogCall::Kind kind, const QString& what) {
  // Answers are strictly ordered: a queued folder answer does not satisfy a message box, so the
  // test fails and the queue is left as it was.
  if (answers_.empty() || answers_.front().kind != kind) {
    ADD_FAILURE() << "unexpected " << KindName(kind) << ": "
                  << what.toStdString();
    return std::nullopt;
  }
  Answer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void ScriptedDialogs::RunOpenAction() {
  if (!while_open_) return;
  // Moved out and cleared before the call, so the action runs for one box only, and a box that the
  // action opens itself finds no action to repeat.
  auto action = std::move(while_open_);
  while_open_ = nullptr;
  action();
}

MessageAnswer ScriptedDialogs::ShowMessage(QWidget* owner, const QString& text,
                                           const QString& title,
                                           MessageButtons buttons,
                                           MessageIcon icon) {
  // With empty details, a plain message is recorded the same way as one with details.
  return ShowMessageWithDetails(owner, text, QString(), title, buttons, icon);
}

MessageAnswer ScriptedDialogs::ShowMessageWithDetails(
    QWidget*, const QString& text, const QString& details, const QString& title,
    MessageButtons buttons, MessageIcon icon) {
  calls_.push_back(
      {DialogCall::kMessage, text, title, buttons, icon, {}, {}, details});
  // The action runs after the call is recorded but before the answer is taken, so it sees this box
  // in calls() and can still script the answer.
  RunOpenAction();
  auto answer = Take(DialogCall::kMessage, text);
  // An unscripted Yes/No box is answered No, any other box OK, so an unexpected confirmation is
  // declined.
  if (!answer)
    return buttons == MessageButtons::kYesNo ? MessageAnswer::kNo
                                             : MessageAnswer::kOk;
  return answer->message_answer;
}

QString ScriptedDialogs::BrowseForFolder(QWidget*, const QString& title,
                                         const QString& initial_folder) {
  calls_.push_back({DialogCall::kBrowseForFolder,
                    {},
                    title,
                    MessageButtons::kOk,
                    MessageIcon::kNone,
                    initial_folder,
                    {},
                    {}});
  RunOpenAction();
  auto answer = Take(DialogCall::kBrowseForFolder, title);
  // An empty string stands for a cancelled picker.
  return answer ? answer->text : QString();
}

QString ScriptedDialogs::OpenFileNames(QWidget*, const QString& title,
                                       const QString& filter) {
  calls_.push_back({DialogCall::kOpenFileNames,
                    {},
                    title,
                    MessageButtons::kOk,
                    MessageIcon::kNone,
                    {},
                    filter,
                    {}});
  RunOpenAction();
  auto answer = Take(DialogCall::kOpenFileNames, title);
  if (!answer) return QString();
  if (answer->error_number != 0)
    throw Error(answer->error_number, "file name buffer too small");
  return answer->text;
}

void ScriptedDialogs::OpenFolderInFileBrowser(const QString& folder) {
  // Only recorded: no answer is taken and no open action runs, so a test needs no script for it.
  calls_.push_back({DialogCall::kOpenFolder,
                    folder,
                    {},
                    MessageButtons::kOk,
                    MessageIcon::kNone,
                    {},
                    {},
                    {}});
}

}  // namespace tessaline::testing
