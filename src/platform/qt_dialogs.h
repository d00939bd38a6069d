// The real boxes and dialogs, on Qt widgets.
#ifndef TESSALINE_PLATFORM_QT_DIALOGS_H_
#define TESSALINE_PLATFORM_QT_DIALOGS_H_

#include <QStringList>

#include "platform/dialogs.h"

namespace tessaline {

class QtDialogs : public Dialogs {
 public:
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
};

// The Windows filter form as Qt's name filters: "BMP (*.bmp)|*.bmp|" ->
// "BMP (*.bmp)", "Pictures|*.bmp;*.dib|All|*.*|" ->
// "Pictures (*.bmp *.dib);;All (*.*)". The patterns are named in parentheses
// once, where Qt reads them.
QString QtNameFilters(const QString& filter);

// Joins picked paths the way the program reads the dialog's answer:
// one path as it is; several as the first file's folder NUL name NUL name...,
// where a file from any other folder stands as its full path.
QString JoinPickedFiles(const QStringList& paths);

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_QT_DIALOGS_H_
