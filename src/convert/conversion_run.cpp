#include "convert/conversion_run.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>

namespace tessaline {

namespace {

QString PngName(const QString& source, PathStyle style) {
  return StripExtension(FileNamePart(source, style)) + QStringLiteral(".png");
}

Qt::CaseSensitivity FileNameCase() {
#ifdef _WIN32
  return Qt::CaseInsensitive;
#else
  return Qt::CaseSensitive;
#endif
}

QString Cleaned(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace

QString OutputPathInFolder(const QString& folder, const QString& source,
                           PathStyle style) {
  return CollapseBackslashes(folder + Separator(style) + PngName(source, style),
                             style);
}

QString OutputPathBesideSource(const QString& source, PathStyle style) {
  // The folder keeps its trailing separator; the doubled one collapses.
  return CollapseBackslashes(
      FolderPart(source, style) + Separator(style) + PngName(source, style),
      style);
}

bool SameFilePath(const QString& a, const QString& b) {
  if (QString::compare(Cleaned(a), Cleaned(b), FileNameCase()) == 0)
    return true;
  const QFileInfo fa(a), fb(b);
  if (!fa.exists() || !fb.exists()) return false;
  return fa.canonicalFilePath() == fb.canonicalFilePath();
}

namespace reason {

QString CouldNotBeRead(const QString& loader_description) {
  if (loader_description.startsWith(QLatin1String("could not be read")))
    return loader_description;
  return QStringLiteral("could not be read: ") + loader_description;
}

QString CouldNotBeWritten(const QString& writer_reason) {
  if (writer_reason.startsWith(QLatin1String("could not be written")))
    return writer_reason;
  return QStringLiteral("could not be written: ") + writer_reason;
}

QString NoSaveOption() {
  return QStringLiteral(
      "nothing was written because no save option is chosen (\"Save results to "
      "this folder:\" "
      "or \"Save results in folder of original file\")");
}

QString OutputIsSource() {
  return QStringLiteral(
      "not rewritten: its output would be the source file itself");
}

QString RemovedFromList() {
  return QStringLiteral("was no longer in the list when its turn came");
}

}  // namespace reason

ConversionTally::ConversionTally(int item_count)
    : items_(static_cast<size_t>(std::max(item_count, 0))) {
  for (Item& item : items_) item.reason = QStringLiteral("was not converted");
}

ConversionTally::Item* ConversionTally::At(int index) {
  if (index < 1 || index > item_count()) return nullptr;
  return &items_[static_cast<size_t>(index - 1)];
}

const ConversionTally::Item* ConversionTally::At(int index) const {
  if (index < 1 || index > item_count()) return nullptr;
  return &items_[static_cast<size_t>(index - 1)];
}

QString ConversionTally::Key(const QString& output) {
  const QString cleaned = Cleaned(output);
  return FileNameCase() == Qt::CaseInsensitive ? cleaned.toLower() : cleaned;
}

void ConversionTally::Converted(int index, const QString& source,
                                const QString& output) {
  Item* item = At(index);
  if (item == nullptr) return;
  item->source = source;
  item->converted = true;
  item->reason.clear();

  const QString key = Key(output);
  const auto held = holders_.find(key);
  if (held != holders_.end() && held->second != index) {
    Item* earlier = At(held->second);
    // The same source listed twice leaves the same picture in the file.
    if (earlier != nullptr && earlier->converted && earlier->source != source) {
      earlier->converted = false;
      earlier->reason =
          QStringLiteral(
              "its output %1 was replaced later in this run by %2, "
              "which has the same name")
              .arg(output, source);
    }
  }
  holders_[key] = index;
}

void ConversionTally::NotConverted(int index, const QString& source,
                                   const QString& why) {
  Item* item = At(index);
  if (item == nullptr) return;
  item->source = source;
  item->converted = false;
  item->reason = why;
}

int ConversionTally::converted_count() const {
  return static_cast<int>(
      std::count_if(items_.begin(), items_.end(),
                    [](const Item& item) { return item.converted; }));
}

bool ConversionTally::IsConverted(int index) const {
  const Item* item = At(index);
  return item != nullptr && item->converted;
}

QString ConversionTally::ReasonOf(int index) const {
  const Item* item = At(index);
  return item == nullptr ? QString() : item->reason;
}

QString ConversionTally::Message(int max_listed) const {
  const QString done = QStringLiteral("Done.");
  const int total = item_count();
  const int converted = converted_count();
  if (converted == total) return done;

  // Nothing converted, all for one reason (no save option, a full disk...):
  // one sentence says it better than a list of the same line.
  std::vector<const Item*> failed;
  for (const Item& item : items_)
    if (!item.converted) failed.push_back(&item);
  const bool one_reason = std::all_of(
      failed.begin(), failed.end(),
      [&](const Item* item) { return item->reason == failed.front()->reason; });
  if (converted == 0 && total > 1 && one_reason) {
    return done + QStringLiteral("\n\nNone of the %1 files was converted: %2.")
                      .arg(total)
                      .arg(failed.front()->reason);
  }

  QString text =
      done + QStringLiteral("\n\n%1 of %2 %3 converted. Not converted:\n")
                 .arg(converted)
                 .arg(total)
                 .arg(total == 1 ? QStringLiteral("file was")
                                 : QStringLiteral("files were"));
  const int shown =
      std::min<int>(static_cast<int>(failed.size()), std::max(max_listed, 0));
  for (int i = 0; i < shown; ++i) {
    const Item* item = failed[static_cast<size_t>(i)];
    text += QStringLiteral("\n%1 \u2014 %2").arg(item->source, item->reason);
  }
  const int rest = static_cast<int>(failed.size()) - shown;
  if (rest > 0) text += QStringLiteral("\nand %1 more.").arg(rest);
  return text;
}

}  // namespace tessaline
