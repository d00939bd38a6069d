// The "Application Error" box with which trapping routines report a failure.
#ifndef TESSALINE_UTIL_ERROR_REPORT_H_
#define TESSALINE_UTIL_ERROR_REPORT_H_

#include <QString>

class QWidget;

namespace tessaline {

class Dialogs;

// Identifiers of the routines that report failures, letter for letter; each
// ends with the blank that separates it from "at line".
namespace routine {
inline constexpr char kFormLoad[] = "in Marrowind2021/08/31.Form1.Form_Load ";
inline constexpr char kFormQueryUnload[] =
    "in Marrowind2021/08/31.Form1.Form_QueryUnload ";
inline constexpr char kAddFiles[] =
    "in Marrowind2021/08/31.Form1.PushButton1_Click ";
inline constexpr char kStartConverting[] =
    "in Marrowind2021/08/31.Form1.PushButton2_Click ";
inline constexpr char kAddFolder[] =
    "in Marrowind2021/08/31.Form1.PushButton4_Click ";
inline constexpr char kClearList[] =
    "in Marrowind2021/08/31.Form1.PushButton6_Click ";
inline constexpr char kLoadSamples[] =
    "in Marrowind2021/08/31.Form1.PushButton7_Click ";
inline constexpr char kBrowseOutput[] =
    "in Marrowind2021/08/31.Form1.PushButton9_Click ";
inline constexpr char kGetSubDirectories[] =
    "in BrennicTitle2021/08/31.AddFolder.GetSubDirectories2016 ";
}  // namespace routine

inline const QString kErrorReportTitle = QStringLiteral("Application Error");

// The support address the report names (set when building).
QString SupportEmail();

// description CR LF identifier "at line " N CR CR "Please email screenshot of
// this message to " address.
QString ErrorReportMessage(const QString& identifier,
                           const QString& description, int line);

// Shows the report (title "Application Error", warning icon, OK only) and
// returns when the user closed it.
void ShowErrorReport(Dialogs& dialogs, QWidget* owner,
                     const QString& identifier, const QString& description,
                     int line);

}  // namespace tessaline

#endif  // TESSALINE_UTIL_ERROR_REPORT_H_
