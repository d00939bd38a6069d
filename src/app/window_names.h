// The names the window shares between its parts: settings keys, the files
// shipped beside the program and the texts shown in more than one place.
// Their text is part of the design (the settings store and the shipped data
// use it), so only here is it spelled.
#ifndef TESSALINE_APP_WINDOW_NAMES_H_
#define TESSALINE_APP_WINDOW_NAMES_H_

#include <QString>

namespace tessaline {

// The window's caption, the application's name and the title the
// application title is cut from.
inline const QString kProductName = QStringLiteral("Tessaline");

// Settings keys. The two save options and the folder box keep their state
// under their own designed names, so these are also those controls'
// objectName()s. (The sample record's key is kSnapshotKey in
// samples/samples.h, the add-folder button's kLastFolderKey in
// filelist/add_files.h.)
inline const QString kSaveToFolderKey = QStringLiteral("Option1");
inline const QString kSaveBesideSourceKey = QStringLiteral("Option2");
inline const QString kOutputFolderKey = QStringLiteral("Text1");
// The folder the output-folder picker last returned.
inline const QString kLastOutputFolderKey = QStringLiteral("LastFolderDot");

// Files shipped beside the program (tools/make-data draws the pointers and
// icons; the skin comes from data/).
inline const QString kHandCursorFile = QStringLiteral("HAND-M.CUR");
inline const QString kDragCursorFile = QStringLiteral("drag.ico");
// The window icon in one size; %1 is the size in pixels.
inline const QString kIconFilePattern =
    QStringLiteral("icons/tessaline-%1.png");
// The skin is the file kSkinFile in the folder kSkinFolder.
inline const QString kSkinFolder = QStringLiteral("x");
inline const QString kSkinFile = QStringLiteral("o.cjs");

// The box shown when the imaging engine cannot start, at load and again at
// every run.
inline const QString kEngineFailedMessage =
    QStringLiteral("GDI+ Initialization Failed.");
// The progress bar's caption while no run is under way.
inline const QString kProgressIdleCaption = QStringLiteral("Progress Bar");

}  // namespace tessaline

#endif  // TESSALINE_APP_WINDOW_NAMES_H_
