// Every modal box and system dialog the program shows goes through this
// interface, so tests can script the answers and no real box ever blocks them.
#ifndef TESSALINE_PLATFORM_DIALOGS_H_
#define TESSALINE_PLATFORM_DIALOGS_H_

#include <QString>

class QWidget;

namespace tessaline {

enum class MessageIcon { kNone, kWarning, kInformation, kQuestion, kCritical };
enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo };

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A modal message box. An empty title means the application title.
  virtual MessageAnswer ShowMessage(QWidget* owner, const QString& text,
                                    const QString& title,
                                    MessageButtons buttons,
                                    MessageIcon icon) = 0;

  // The same box with a details area below a button, where the user reads,
  // selects and copies a text too long for the box itself (every file of a
  // run that was not converted). Empty `details` give the box without one.
  // Boxes without such an area show the details below the text.
  virtual MessageAnswer ShowMessageWithDetails(
      QWidget* owner, const QString& text, const QString& details,
      const QString& title, MessageButtons buttons, MessageIcon icon) {
    return ShowMessage(
        owner,
        details.isEmpty() ? text : text + QStringLiteral("\n\n") + details,
        title, buttons, icon);
  }

  // A modal folder chooser opened at `initial_folder`. Returns the chosen
  // folder without a trailing separator (except the root), or "" on cancel.
  virtual QString BrowseForFolder(QWidget* owner, const QString& title,
                                  const QString& initial_folder) = 0;

  // The multi-select file-open dialog. `filter` is in the form
  // "BMP (*.bmp)|*.bmp|" (description|patterns|...). Returns "" on cancel,
  // the full path for one file, or for several: the first file's folder, then
  // each name, all joined by NUL characters; a file from another folder comes
  // as its full path instead of its name. May throw Error 20476 when the
  // names do not fit the dialog's buffer.
  virtual QString OpenFileNames(QWidget* owner, const QString& title,
                                const QString& filter) = 0;

  // Opens a folder in the desktop's file browser. No shell is involved, so
  // the path is never interpreted as a command. Failures are ignored.
  virtual void OpenFolderInFileBrowser(const QString& folder) = 0;

  // Convenience: a plain OK box with the application title and no icon,
  // and a details area when `details` are given.
  void ShowPlain(QWidget* owner, const QString& text,
                 const QString& details = QString()) {
    ShowMessageWithDetails(owner, text, details, QString(), MessageButtons::kOk,
                           MessageIcon::kNone);
  }
};

// The process-wide title of message boxes that name none.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_DIALOGS_H_
