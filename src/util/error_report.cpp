/*
 * Builds the text of the error report and shows it as a warning box through Dialogs.
 */
#include "util/error_report.h"

#include "platform/dialogs.h"

namespace tessaline {

QString SupportEmail() { return QStringLiteral(TESSALINE_SUPPORT_EMAIL); }

QString ErrorReportMessage(const QString& identifier,
                           const QString& description, int line) {
  return description + QStringLiteral("\r\n") + identifier +
         QStringLiteral("at line ") + QString::number(line) +
         QStringLiteral("\r\r") +
         QStringLiteral("Please email screenshot of this message to ") +
         SupportEmail();
}

void ShowErrorReport(Dialogs& dialogs, QWidget* owner,
                     const QString& identifier, const QString& description,
                     int line) {
  dialogs.ShowMessage(owner, ErrorReportMessage(identifier, description, line),
                      kErrorReportTitle, MessageButtons::kOk,
                      MessageIcon::kWarning);
}

}  // namespace tessaline
