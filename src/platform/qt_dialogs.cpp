#include "platform/qt_dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <map>

#include "platform/files.h"

namespace tessaline {

namespace {

// Qt's file dialog reads patterns separated by spaces; the Windows form
// separates them by ";".
QStringList SplitPatterns(QString patterns) {
  patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
  return patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Keeps a box from taking a key that was held down before it opened. The X
// server repeats a held key as a release and a press with one time stamp,
// every few dozen milliseconds, to whichever window has the focus; a box
// opening meanwhile would take the next Escape or Return as its answer and
// close before anyone saw it. Only keys pressed while the box is open count.
class HeldKeyFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!event->spontaneous() || !watched->isWindowType()) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
        type != QEvent::ShortcutOverride)
      return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (type == QEvent::KeyRelease) {
      released_at_[key->key()] = key->timestamp();
      return false;
    }
    if (key->isAutoRepeat()) return true;
    const auto released = released_at_.find(key->key());
    return released != released_at_.end() &&
           released->second == key->timestamp();
  }

 private:
  std::map<int, quint64> released_at_;
};

}  // namespace

QString QtNameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QStringList patterns = SplitPatterns(parts[i + 1]);
    const QString named =
        QLatin1Char('(') + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    // Qt shows a filter's whole text and takes the patterns from its last
    // parentheses. A description that already ends by naming its patterns,
    // as "BMP (*.bmp)" does, must not get them a second time.
    const qsizetype open = description.lastIndexOf(QLatin1Char('('));
    const bool names_them =
        open >= 0 && description.endsWith(QLatin1Char(')')) &&
        SplitPatterns(description.sliced(open + 1).chopped(1)) == patterns;
    filters << (names_them ? description.left(open)
                           : description + QLatin1Char(' ')) +
                   named;
  }
  return filters.join(QStringLiteral(";;"));
}

QString JoinPickedFiles(const QStringList& paths) {
  if (paths.isEmpty()) return QString();
  if (paths.size() == 1) return QDir::toNativeSeparators(paths.front());
  const QString folder = QFileInfo(paths.front()).absolutePath();
  QString joined = QDir::toNativeSeparators(folder);
  for (const QString& path : paths) {
    // Typed paths and a desktop dialog's recent files can come from other
    // folders than the first file's: those keep their own.
    const QFileInfo file(path);
    joined +=
        QChar(0) + (file.absolutePath() == folder
                        ? file.fileName()
                        : QDir::toNativeSeparators(file.absoluteFilePath()));
  }
  return joined;
}

MessageAnswer QtDialogs::ShowMessage(QWidget* owner, const QString& text,
                                     const QString& title,
                                     MessageButtons buttons, MessageIcon icon) {
  return ShowMessageWithDetails(owner, text, QString(), title, buttons, icon);
}

MessageAnswer QtDialogs::ShowMessageWithDetails(
    QWidget* owner, const QString& text, const QString& details,
    const QString& title, MessageButtons buttons, MessageIcon icon) {
  QMessageBox box(owner);
  box.setWindowTitle(title.isEmpty() ? ApplicationTitle() : title);
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  box.setText(shown);
  // Plain text, so that a file name is never read as markup; the area is
  // read-only, selectable and scrolls however long the list. Qt makes it six
  // lines tall; a list of files reads better with a dozen in view.
  if (!details.isEmpty()) {
    box.setDetailedText(details);
    if (auto* area = box.findChild<QTextEdit*>()) {
      area->setFixedHeight(
          area->fontMetrics().lineSpacing() * 12 + 2 * area->frameWidth() +
          static_cast<int>(area->document()->documentMargin()) * 2);
    }
  }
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
  HeldKeyFilter held_keys;
  QCoreApplication::instance()->installEventFilter(&held_keys);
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
  return WithoutTrailingSeparators(QDir::toNativeSeparators(chosen));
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
