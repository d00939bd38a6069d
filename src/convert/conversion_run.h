// The parts of a conversion run that need no window: where each output goes,
// and the record of what became of every item, which the run's closing
// message is made from.
#ifndef TESSALINE_CONVERT_CONVERSION_RUN_H_
#define TESSALINE_CONVERT_CONVERSION_RUN_H_

#include <QString>
#include <map>
#include <vector>

#include "util/paths.h"

namespace tessaline {

// "Save results to this folder:": the folder box's text, a separator, the
// source's file name without its extension, ".png", doubled separators
// collapsed (so a folder with or without its trailing separator, or a root,
// gives one separator).
QString OutputPathInFolder(const QString& folder, const QString& source,
                           PathStyle style = kNativeStyle);
// "Save results in folder of original file": the same name beside the source.
QString OutputPathBesideSource(const QString& source,
                               PathStyle style = kNativeStyle);

// True when both paths name the same file: equal once made absolute and
// cleaned, or both existing and resolving to one file.
bool SameFilePath(const QString& a, const QString& b);

// Reasons an item was not converted, as the closing message shows them.
namespace reason {
QString CouldNotBeRead(const QString& loader_description);
QString CouldNotBeWritten(const QString& writer_reason);
QString NoSaveOption();
QString OutputIsSource();
QString RemovedFromList();
}  // namespace reason

// What became of each item of one run. Items are numbered from 1 up to the
// count the run took; an item that nothing was recorded for counts as not
// converted.
class ConversionTally {
 public:
  explicit ConversionTally(int item_count);

  // Item `index` from `source` was written to `output`. An earlier item of
  // another source whose file was at `output` has now lost it: it is marked
  // as replaced, and no longer counts as converted.
  void Converted(int index, const QString& source, const QString& output);
  // Item `index` was not converted, for `why` (one of the reasons above).
  void NotConverted(int index, const QString& source, const QString& why);

  int item_count() const { return static_cast<int>(items_.size()); }
  int converted_count() const;
  bool IsConverted(int index) const;
  QString ReasonOf(int index) const;

  // Exactly "Done." when every item was converted. Otherwise "Done.", how many
  // of how many were converted, and the first `max_listed` failures with
  // source and reason, then "and N more.".
  QString Message(int max_listed = 10) const;

 private:
  struct Item {
    QString source;
    bool converted = false;
    QString reason;
  };
  Item* At(int index);
  const Item* At(int index) const;
  static QString Key(const QString& output);

  std::vector<Item> items_;
  // Output file -> the item whose picture it now holds.
  std::map<QString, int> holders_;
};

}  // namespace tessaline

#endif  // TESSALINE_CONVERT_CONVERSION_RUN_H_
