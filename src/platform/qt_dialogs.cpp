#include "platform/qt_dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace tessaline {

QString QtNameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

QString JoinPickedFiles(const QStringList& paths) {
  if (paths.isEmpty()) return QString();
  if (paths.size() == 1) return QDir::toNativeSeparators(paths.front());
  QString folder =
      QDir::toNativeSeparators(QFileInfo(paths.front()).absolutePath());
  QString joined = folder;
  for (const QString& path : paths)
    joined += QChar(0) + QFileInfo(path).fileName();
  return joined;
}

MessageAnswer QtDialogs::ShowMessage(QWidget* owner, const QString& text,
                                     const QString& title,
                                     MessageButtons buttons, MessageIcon icon) {
  QMessageBox box(owner);
  box.setWindowTitle(title.isEmpty() ? ApplicationTitle() : title);
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  box.setText(shown);
  switch (icon) {
    case MessageIcon::kNone:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case MessageIcon::kWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageIcon::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case MessageIcon::kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
    case MessageIcon::kCritical:
      box.setIcon(QMessageBox::Critical);
      break;
  }
  if (buttons == MessageButtons::kYesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes ? MessageAnswer::kYes
                                          : MessageAnswer::kNo;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return MessageAnswer::kOk;
}

QString QtDialogs::BrowseForFolder(QWidget* owner, const QString& title,
                                   const QString& initial_folder) {
  QString chosen =
      QFileDialog::getExistingDirectory(owner, title, initial_folder);
  if (chosen.isEmpty()) return QString();
  chosen = QDir::toNativeSeparators(chosen);
  while (chosen.size() > 1 && chosen.endsWith(QDir::separator()) &&
         !(chosen.size() == 3 && chosen[1] == QLatin1Char(':')))
    chosen.chop(1);
  return chosen;
}

QString QtDialogs::OpenFileNames(QWidget* owner, const QString& title,
                                 const QString& filter) {
  return JoinPickedFiles(QFileDialog::getOpenFileNames(owner, title, QString(),
                                                       QtNameFilters(filter)));
}

void QtDialogs::OpenFolderInFileBrowser(const QString& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace tessaline
