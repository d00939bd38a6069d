/*
 * Keeps a scrambled record of the files in the Samples folder beside the program, and later puts
 * the recorded files into the file list. RecordSamples lists the folder and writes the joined,
 * scrambled paths under kSnapshotKey. RecordedSamples reads that setting back and unscrambles it
 * with the same key. LoadSamples appends, through the FileListAccess callbacks, the recorded paths
 * that still exist and are not listed yet, then asks whether to open the folder. Until
 * RecordSamples has run there is no record, so LoadSamples appends nothing.
 */
#include "samples/samples.h"

#include <QStringList>

#include "filelist/folder_scan.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "samples/scramble.h"
#include "util/settings.h"

namespace tessaline {

namespace {
const QString kKey = QString::fromLatin1(kSampleKey);
}

QString SamplesFolder(const QString& program_folder) {
  return program_folder + NativeSeparator() + QStringLiteral("Samples");
}

void RecordSamples(const QString& program_folder) {
  const QString folder = SamplesFolder(program_folder);
  const QStringList names = ListFolderFiles(folder, QStringLiteral("*.*"));
  QString record;
  for (const QString& name : names)
    record += folder + NativeSeparator() + name + QLatin1Char('|');
  // Drops the trailing "|": files a.bmp and b.bmp give "<folder><sep>a.bmp|<folder><sep>b.bmp".
  if (!record.isEmpty()) record.chop(1);
  WriteSetting(kSnapshotKey, ScrambleText(record, kKey));
}

QStringList RecordedSamples() {
  // An absent key reads as "False", which unscrambles to one piece that
  // names no file.
  const QString record = UnscrambleText(ReadSetting(kSnapshotKey, false), kKey);
  // Needed because splitting the empty text would give one empty path instead of none.
  if (record.isEmpty()) return {};
  return record.split(QLatin1Char('|'));
}

void LoadSamples(const QString& program_folder, Dialogs& dialogs,
                 QWidget* owner, const FileListAccess& list) {
  for (const QString& path : RecordedSamples())
    if (FileExists(path) && !IsInList(list, path)) list.append(path);
  const MessageAnswer answer =
      dialogs.ShowMessage(owner, kSamplesQuestion, QString(),
                          MessageButtons::kYesNo, MessageIcon::kNone);
  if (answer == MessageAnswer::kYes)
    dialogs.OpenFolderInFileBrowser(SamplesFolder(program_folder) +
                                    NativeSeparator());
}

bool IsInList(const FileListAccess& list, const QString& path) {
  bool found = false;
  const int count = list.count();
  // Positions run 1..count, as FileListAccess defines them, and the scan does not stop at the
  // first match.
  for (int i = 1; i <= count; ++i)
    if (list.text(i) == path) found = true;
  return found;
}

}  // namespace tessaline
