#include "filelist/folder_scan.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/folder_handles.h"
#include "platform/yield.h"
#include "util/error_report.h"
#include "util/error_trap.h"
#include "util/paths.h"

namespace tessaline {

namespace {

// Exact attribute values (not bit tests): a hidden system folder, with or
// without a reparse point, is neither entered nor kept; a hidden archived
// file is not added. On POSIX the system and archive bits are never set, so
// these never match there.
constexpr int kHiddenSystemFolder =
    attr::kHidden | attr::kSystem | attr::kDirectory;  // 22
constexpr int kHiddenSystemLink =
    kHiddenSystemFolder | attr::kReparsePoint;  // 1046

std::function<void(int, const QString&)>& ScanFault() {
  static std::function<void(int, const QString&)> fault;
  return fault;
}

void InjectFault(int line, const QString& folder) {
  if (const auto& fault = ScanFault()) fault(line, folder);
}

// The entry test and the keep test: anything but a hidden system folder,
// which is still accepted when it is a root. Throws when the folder cannot be
// examined.
bool PassesAttributes(int value, const QString& folder) {
  return (value != kHiddenSystemFolder && value != kHiddenSystemLink) ||
         IsRootFolder(folder);
}

// A name whose bytes were not UTF-8 comes back with U+FFFD in their place and
// no longer names anything when encoded again; a genuine U+FFFD still does.
bool DecodesFaithfully(const QString& parent, const QString& name) {
  if (!name.contains(QChar(QChar::ReplacementCharacter))) return true;
  return FolderIdentity(parent + name).has_value();
}

// What a folder entry's steps need to know, or nothing when the path cannot
// be examined (then it is no folder).
std::optional<PathFacts> Examine(const QString& path) {
  try {
    return ExaminePath(path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// What one scan has seen, by device and inode, across its nested levels.
struct ScanState {
  std::set<FolderId> entered;  // folders whose sub-folders were listed
  std::set<FolderId> known;    // folders already in some folder list

  // What the listing of its parent found out about each sub-folder entry,
  // so that entering it and keeping it need not look again. Keyed by the
  // entry's text buffer, which the lists pass on without copying; the
  // entry is kept here too, so its buffer stays its own for the scan.
  struct Looked {
    QString entry;
    std::optional<PathFacts> facts;
  };
  std::unordered_map<const QChar*, Looked> looked;

  std::optional<PathFacts> Facts(const QString& entry) {
    const auto it = looked.find(entry.constData());
    if (it != looked.end() && it->second.entry.constData() == entry.constData())
      return it->second.facts;
    return Examine(entry);
  }
};

// Removes the first entry equal to `entry`; false when there is none.
bool RemoveFirstEqual(QStringList& folders, const QString& entry) {
  const qsizetype at = folders.indexOf(entry);
  if (at < 0) return false;
  folders.removeAt(at);
  return true;
}

class SubDirectoryWalk {
 public:
  SubDirectoryWalk(Dialogs& dialogs, QWidget* owner, ScanState& state)
      : dialogs_(dialogs), owner_(owner), state_(state) {}

  // Returns how many of the entries it was given remain (they stand first;
  // the kept sub-folders follow them).
  qsizetype Run(QStringList& folders, bool include_deeper) {
    ErrorTrap trap(dialogs_, owner_, routine::kGetSubDirectories);
    QStringList level;  // the sub-folders found by this call

    // Until the first entry reaches the listing of its sub-folders, failures
    // are reported and the next step runs. From then on a failure ends the
    // work on the current entry: a permission or path failure removes it
    // (the folder cannot be read), any other is passed over.
    bool armed = false;
    qsizetype i = 0;
    while (i < folders.size()) {
      const QString entry = folders.at(i);
      bool removed = false;
      try {
        if (Enter(trap, armed, entry)) {
          armed = true;
          TakeSubFolders(entry, level);
        }
      } catch (const Error& e) {
        if (e.number() == errnum::kPermissionDenied ||
            e.number() == errnum::kPathNotFound)
          removed = RemoveFirstEqual(folders, entry);
      } catch (const std::exception&) {
      }
      // The first equal entry stands at or before i, so after a removal the
      // entry that followed the current one is at i.
      if (!removed) ++i;
    }
    const qsizetype remaining = folders.size();

    // The deeper levels come back already kept by the walk below: only this
    // level's own sub-folders take the keep test here. Testing every deeper
    // entry again at each level cost a deep chain the square of its depth in
    // tests, each on a path as long as the depth.
    qsizetype untested = level.size();
    if (include_deeper && !level.isEmpty())
      trap.Step(150, [&] {
        untested = SubDirectoryWalk(dialogs_, owner_, state_).Run(level, true);
      });

    for (qsizetype k = 0; k < untested; ++k) {
      if (Keeps(trap, level[k]))
        trap.Step(160, [&] { folders.push_back(std::move(level[k])); });
    }
    if (untested < level.size())
      trap.Step(160, [&] {
        folders.reserve(folders.size() + level.size() - untested);
        std::move(level.begin() + untested, level.end(),
                  std::back_inserter(folders));
      });
    return remaining;
  }

 private:
  // Steps 108 to 116: whether `entry` is entered. Before the walk is armed a
  // failing step is reported and the next one runs (a failing test counts as
  // held); once armed, failures leave to the walk.
  bool Enter(ErrorTrap& trap, bool armed, const QString& entry) {
    auto step = [&](int line, auto&& f) {
      if (armed) {
        f();
      } else {
        trap.Step(line, f);
      }
    };
    auto test = [&](int line, auto&& predicate) -> bool {
      return armed ? static_cast<bool>(predicate())
                   : trap.Test(line, predicate);
    };
    // One look at the folder serves the steps below.
    const std::optional<PathFacts> facts = state_.Facts(entry);
    if (!facts || !(facts->attributes & attr::kDirectory) ||
        entry.size() >= kMaxPath)
      return false;
    std::optional<FolderId> id;
    step(112, [&] {
      InjectFault(112, entry);
      id = facts->folder;
      if (id) state_.known.insert(*id);
    });
    step(114, [] { YieldToEventLoop(); });
    if (!test(116, [&] {
          InjectFault(116, entry);
          if (id && state_.entered.count(*id))
            return false;  // entered once per scan
          return PassesAttributes(facts->attributes, entry);
        }))
      return false;
    if (id) state_.entered.insert(*id);
    return true;
  }

  // Steps 154 to 158, the keep test of a sub-folder entry, on one look at
  // the folder.
  bool Keeps(ErrorTrap& trap, const QString& sub) {
    std::optional<PathFacts> facts;
    if (!trap.Test(154, [&] {
          facts = state_.Facts(sub);
          return facts && (facts->attributes & attr::kDirectory);
        }))
      return false;
    trap.Step(156, [] { YieldToEventLoop(); });
    return trap.Test(158, [&] {
      InjectFault(158, sub);
      return PassesAttributes(facts ? facts->attributes : FileAttributes(sub),
                              sub);
    });
  }

  // Steps 118 to 136: appends the acceptable sub-folders of `entry` to
  // `level`. Throws when the sub-folders cannot be listed.
  void TakeSubFolders(const QString& entry, QStringList& level) {
    const QChar sep = NativeSeparator();
    InjectFault(118, entry);
    const QStringList names =
        ListFolder(entry, QStringLiteral("*.*"), EntryKind::kFolders);
    for (const QString& name : names) {
      YieldToEventLoop();
      if (name.size() >= kMaxPath) continue;
      if (HasUnsafeCharacter(name) || !DecodesFaithfully(entry, name)) continue;
#ifdef _WIN32
      if (name.contains(QLatin1Char('?'))) continue;
#endif
      if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
      QString sub = entry + name + sep;
      std::optional<PathFacts> facts = Examine(sub);
      // A folder reached a second time (a link back up the tree, or a second
      // link to the same place) is not taken again.
      if (facts && facts->folder && !state_.known.insert(*facts->folder).second)
        continue;
      state_.looked.emplace(sub.constData(),
                            ScanState::Looked{sub, std::move(facts)});
      level.push_back(std::move(sub));
    }
  }

  Dialogs& dialogs_;
  QWidget* owner_;
  ScanState& state_;
};

// Reports of a scan without a window go to standard error.
class StderrDialogs : public Dialogs {
 public:
  MessageAnswer ShowMessage(QWidget*, const QString& text, const QString&,
                            MessageButtons, MessageIcon) override {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return MessageAnswer::kOk;
  }
  QString BrowseForFolder(QWidget*, const QString&, const QString&) override {
    return {};
  }
  QString OpenFileNames(QWidget*, const QString&, const QString&) override {
    return {};
  }
  void OpenFolderInFileBrowser(const QString&) override {}
};

}  // namespace

void CollectSubFolders(Dialogs& dialogs, QWidget* owner, QStringList& folders,
                       bool include_deeper) {
  const FolderHandleScope handles;
  ScanState state;
  SubDirectoryWalk(dialogs, owner, state).Run(folders, include_deeper);
}

QStringList ListFolderFiles(const QString& folder, const QString& pattern) {
  const QChar sep = NativeSeparator();
  const QString dir = folder.endsWith(sep) ? folder : folder + sep;
  QStringList found;
  try {
    found = ListFolder(dir, pattern, EntryKind::kFiles);
  } catch (const Error&) {
    return {};
  }
  QStringList names;
  names.reserve(100);
  for (const QString& name : found) {
    if (!IsOpenableFile(dir + name)) continue;
    // Enlarged in steps, never once per name; the steps grow with the list
    // so that a folder of many thousand files is not copied over and over.
    if (names.size() == names.capacity())
      names.reserve(names.size() + std::max<qsizetype>(50, names.size() / 2));
    names.push_back(name);
  }
  names.squeeze();
  return names;
}

bool IsOpenableFile(const QString& path) {
  try {
    return CanOpenFile(path);
  } catch (...) {
    return false;
  }
}

bool HasUnsafeCharacter(const QString& name) {
  for (const QChar c : name) {
    const char16_t code = c.unicode();
    if (code < 32 || (code >= 127 && code <= 159)) return true;
  }
  return false;
}

bool IsRootFolder(const QString& path) {
#ifdef _WIN32
  if (path.size() < 3 || !path[0].isLetter() || path[1] != QLatin1Char(':'))
    return false;
  return std::all_of(path.begin() + 2, path.end(),
                     [](QChar c) { return c == '\\'; });
#else
  return !path.isEmpty() && std::all_of(path.begin(), path.end(), [](QChar c) {
    return c == QLatin1Char('/');
  });
#endif
}

bool IsLeftOutName(const QString& name) {
  return name.startsWith(QLatin1Char('~'));
}

bool HasAddableAttributes(const QString& path) {
  // Opened by ListFolderFiles just before; only the attributes are left.
  return FileAttributes(path) != kSkippedFileAttributes;
}

void AppendFolderFiles(const QStringList& folders, const QString& pattern,
                       const std::function<void(const QString&)>& append) {
  const FolderHandleScope handles;
  const QChar sep = NativeSeparator();
  for (const QString& entry : folders) {
    const QString folder = entry.chopped(entry.isEmpty() ? 0 : 1);
    const QStringList names = ListFolderFiles(folder, pattern);
    for (const QString& name : names) {
      if (IsLeftOutName(name)) continue;
      const QString path = folder + sep + name;
      bool take = false;
      try {
        take = HasAddableAttributes(path);
      } catch (const Error&) {
        // The file went away since it was listed: pass it over.
      }
      if (take) append(CollapseSeparators(path));
    }
  }
}

QStringList ScanFolderForFiles(const QString& folder, const QString& pattern,
                               Dialogs* reports) {
  StderrDialogs to_stderr;
  Dialogs& dialogs = reports ? *reports : to_stderr;
  QStringList folders{folder + NativeSeparator()};
  CollectSubFolders(dialogs, nullptr, folders, true);
  QStringList paths;
  AppendFolderFiles(folders, pattern,
                    [&](const QString& path) { paths.push_back(path); });
  return paths;
}

void SetScanFaultForTesting(
    std::function<void(int line, const QString& folder)> fault) {
  ScanFault() = std::move(fault);
}

}  // namespace tessaline
