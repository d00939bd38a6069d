// Dialogs for tests: every call is recorded, answers come from a queue, and a
// box that the test did not script fails the test.
#ifndef TESSALINE_TESTS_SUPPORT_SCRIPTED_DIALOGS_H_
#define TESSALINE_TESTS_SUPPORT_SCRIPTED_DIALOGS_H_

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/dialogs.h"

namespace tessaline::testing {

struct DialogCall {
  enum Kind { kMessage, kBrowseForFolder, kOpenFileNames, kOpenFolder } kind;
  QString text;   // message text, or the folder to open
  QString title;  // as passed (empty = application title)
  MessageButtons buttons = MessageButtons::kOk;
  MessageIcon icon = MessageIcon::kNone;
  QString initial_folder;  // folder picker
  QString filter;          // file dialog
  QString details;         // a message box's details area ("" = none)
};

class ScriptedDialogs : public Dialogs {
 public:
  ~ScriptedDialogs() override;

  // Scripts the next answers, in order of the calls that will consume them.
  void ExpectMessage(MessageAnswer answer = MessageAnswer::kOk);
  void ExpectFolder(const QString& chosen);  // "" = cancel
  void ExpectFiles(const QString& dialog_result);
  void ExpectFilesError(int error_number);
  // Runs `action` while the next box is open (before it is answered).
  void WhileNextBoxOpen(std::function<void()> action);

  const std::vector<DialogCall>& calls() const { return calls_; }
  // Texts of the message boxes shown so far.
  QStringList messages() const;
  void clear() { calls_.clear(); }
  // Fails the test if scripted answers were left unused; called by the
  // destructor too.
  void VerifyAllUsed();

  MessageAnswer ShowMessage(QWidget* owner, const QString& text,
                            const QString& title, MessageButtons buttons,
                            MessageIcon icon) override;
  MessageAnswer ShowMessageWithDetails(QWidget* owner, const QString& text,
                                       const QString& details,
                                       const QString& title,
                                       MessageButtons buttons,
                                       MessageIcon icon) override;
  QString BrowseForFolder(QWidget* owner, const QString& title,
                          const QString& initial_folder) override;
  QString OpenFileNames(QWidget* owner, const QString& title,
                        const QString& filter) override;
  void OpenFolderInFileBrowser(const QString& folder) override;

 private:
  struct Answer {
    DialogCall::Kind kind;
    MessageAnswer message_answer = MessageAnswer::kOk;
    QString text;
    int error_number = 0;
  };
  std::optional<Answer> Take(DialogCall::Kind kind, const QString& what);
  void RunOpenAction();

  std::deque<Answer> answers_;
  std::vector<DialogCall> calls_;
  std::function<void()> while_open_;
  bool verified_ = false;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_SCRIPTED_DIALOGS_H_
