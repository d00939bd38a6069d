// The sample files shipped in Samples/ beside the program: their record in
// the settings store, made at the first start, and loading them into the
// file list.
#ifndef TESSALINE_SAMPLES_SAMPLES_H_
#define TESSALINE_SAMPLES_SAMPLES_H_

#include <QString>
#include <functional>

class QWidget;

namespace tessaline {

class Dialogs;

// The settings key of the sample record.
inline const QString kSnapshotKey = QStringLiteral("Snapshot");

// Asked after every load of the samples.
inline const QString kSamplesQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files "
    "are stored "
    "(so that you can view them before working with them)?");

// What the samples need of the file list (positions count from 1).
struct FileListAccess {
  std::function<int()> count;
  std::function<QString(int position)> text;
  std::function<void(const QString& path)> append;
};

// The samples folder of the program folder `program_folder`: it, the
// separator, "Samples".
QString SamplesFolder(const QString& program_folder);

// Records the files of the samples folder ("*.*", in the folder scan's
// order) as their full paths joined by "|", scrambled, under `Snapshot`.
// A missing or empty folder records the empty text.
void RecordSamples(const QString& program_folder);

// Appends the recorded samples that exist and are not yet in the list, then
// asks whether to open the samples folder and opens it on Yes. Failures pass
// to the caller.
void LoadSamples(const QString& program_folder, Dialogs& dialogs,
                 QWidget* owner, const FileListAccess& list);

// True when some item's text equals `path` exactly (letter case counts).
bool IsInList(const FileListAccess& list, const QString& path);

// The recorded paths as stored now (the record unscrambled and split);
// empty for the empty record.
QStringList RecordedSamples();

}  // namespace tessaline

#endif  // TESSALINE_SAMPLES_SAMPLES_H_
