#include "filelist/scan_core.h"

#include <optional>
#include <set>

#include "platform/error.h"
#include "platform/folder_handles.h"
#include "platform/native_files.h"

namespace tessaline::scan {
namespace {

using native::FolderId;
using native::PathFacts;

// Exact attribute values (not bit tests): a hidden system folder, with or
// without a reparse point, is neither entered nor kept. POSIX never sets the
// system bit, so these match only where the window runs on Windows.
constexpr int kHiddenSystemFolder = native::attr::kHidden |
                                    native::attr::kSystem |
                                    native::attr::kDirectory;  // 22
constexpr int kHiddenSystemLink =
    kHiddenSystemFolder | native::attr::kReparsePoint;  // 1046

constexpr char kSep = native::kSeparator;

// Anything but a hidden system folder, which is still taken when it is a
// root.
bool PassesAttributes(int value, std::string_view folder) {
  return (value != kHiddenSystemFolder && value != kHiddenSystemLink) ||
         native::IsRootPath(folder);
}

std::optional<PathFacts> Examine(const std::string& path) {
  try {
    return native::ExaminePath(path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// One entry of a level, with what the listing of its parent found out about
// it, so that entering and keeping it need not look again.
struct Entry {
  std::string path;
  bool looked = false;
  std::optional<PathFacts> facts;

  const std::optional<PathFacts>& Facts() {
    if (!looked) {
      facts = Examine(path);
      looked = true;
    }
    return facts;
  }
};

class Walk {
 public:
  explicit Walk(ScanHooks& hooks) : hooks_(hooks) {}

  // Enters the entries of `level` in turn, appending their sub-folders to
  // `next`; removes those that cannot be listed.
  void EnterLevel(std::vector<Entry>& level, std::vector<Entry>& next) {
    if (level.empty()) return;
    try {
      hooks_.Step(ScanStep::kLevel, level.front().path, [] { return true; });
    } catch (const Error&) {
      // Nothing of the scan's own ran there.
    }
    std::vector<bool> dropped(level.size());
    for (size_t i = 0; i < level.size(); ++i) {
      try {
        if (Enter(level[i])) TakeSubFolders(level[i].path, next);
      } catch (const Error& e) {
        dropped[i] = e.number() == errnum::kPermissionDenied ||
                     e.number() == errnum::kPathNotFound;
      }
    }
    // Removed together: one at a time, a wide level of unreadable folders
    // would be moved over and over.
    size_t kept = 0;
    for (size_t i = 0; i < level.size(); ++i) {
      if (dropped[i]) continue;
      if (kept != i) level[kept] = std::move(level[i]);
      ++kept;
    }
    level.erase(level.begin() + static_cast<std::ptrdiff_t>(kept), level.end());
  }

  bool Keeps(Entry& entry) {
    try {
      return hooks_.Step(ScanStep::kKeep, entry.path, [&] {
        const std::optional<PathFacts>& facts = entry.Facts();
        return facts && (facts->attributes & native::attr::kDirectory) &&
               PassesAttributes(facts->attributes, entry.path);
      });
    } catch (const Error&) {
      return false;
    }
  }

 private:
  bool Enter(Entry& entry) {
    const std::optional<PathFacts>& facts = entry.Facts();
    if (!facts || !(facts->attributes & native::attr::kDirectory) ||
        native::Utf16Length(entry.path) >= native::kMaxPath)
      return false;
    const std::optional<FolderId> id = facts->folder;
    return hooks_.Step(ScanStep::kEnter, entry.path, [&] {
      if (id) known_.insert(*id);
      if (id && entered_.count(*id)) return false;  // entered once per scan
      if (!PassesAttributes(facts->attributes, entry.path)) return false;
      if (id) entered_.insert(*id);
      return true;
    });
  }

  // Throws when the sub-folders cannot be listed.
  void TakeSubFolders(const std::string& folder, std::vector<Entry>& next) {
    std::vector<std::string> names;
    hooks_.Step(ScanStep::kList, folder, [&] {
      names = native::ListFolder(folder, "*.*", native::EntryKind::kFolders);
      return true;
    });
    for (const std::string& name : names) {
      std::string sub = folder + name + kSep;
      hooks_.Step(ScanStep::kSubFolder, sub, [&] {
        if (native::Utf16Length(name) >= native::kMaxPath ||
            HasUnsafeCharacter(name))
          return false;
        std::optional<PathFacts> facts = Examine(sub);
        // A folder reached a second time (a link back up the tree, or a
        // second link to the same place) is not taken again.
        if (facts && facts->folder && !known_.insert(*facts->folder).second)
          return false;
        next.push_back({std::move(sub), true, std::move(facts)});
        return true;
      });
    }
  }

  ScanHooks& hooks_;
  std::set<FolderId> entered_;  // folders whose sub-folders were listed
  std::set<FolderId> known_;    // folders already in some level
};

}  // namespace

bool ScanHooks::Step(ScanStep, const std::string&, StepBody body) {
  return body();
}

void GetSubFolders(std::vector<std::string>& folders, bool include_deeper,
                   ScanHooks& hooks) {
  const FolderHandleScope handles;
  Walk walk(hooks);
  std::vector<std::vector<Entry>> levels(1);
  for (std::string& folder : folders)
    levels[0].push_back({std::move(folder), false, std::nullopt});
  // Each level is entered whole before the next; without `include_deeper`
  // only the first level's sub-folders are found, and not entered.
  for (;;) {
    std::vector<Entry> next;
    walk.EnterLevel(levels.back(), next);
    if (next.empty()) break;
    levels.push_back(std::move(next));
    if (!include_deeper) break;
  }
  // The keep tests run from the deepest level up, as each level is kept by
  // the one above it once its own sub-folders are known.
  std::vector<std::vector<bool>> kept(levels.size());
  for (size_t k = levels.size(); k-- > 1;)
    for (Entry& entry : levels[k]) kept[k].push_back(walk.Keeps(entry));
  folders.clear();
  for (Entry& entry : levels[0]) folders.push_back(std::move(entry.path));
  for (size_t k = 1; k < levels.size(); ++k)
    for (size_t i = 0; i < levels[k].size(); ++i)
      if (kept[k][i]) folders.push_back(std::move(levels[k][i].path));
}

bool HasUnsafeCharacter(std::string_view name) {
  for (const char16_t unit : native::Utf16Units(name))
    if (unit < 32 || (unit >= 127 && unit <= 159)) return true;
  return false;
}

bool IsLeftOutName(std::string_view name) {
  return !name.empty() && name.front() == '~';
}

bool HasAddableAttributes(const std::string& path) {
  return !native::HasSkippedFileAttributes(path);
}

std::vector<std::string> ListFolderFiles(const std::string& folder,
                                         std::string_view pattern) {
  const std::string dir =
      !folder.empty() && folder.back() == kSep ? folder : folder + kSep;
  std::vector<std::string> found;
  try {
    found = native::ListFolder(dir, pattern, native::EntryKind::kFiles);
  } catch (const Error&) {
    return {};
  }
  std::vector<std::string> names;
  names.reserve(found.size());
  for (std::string& name : found)
    if (native::CanOpenFile(dir + name)) names.push_back(std::move(name));
  return names;
}

void AppendFolderFiles(const std::vector<std::string>& folders,
                       std::string_view pattern,
                       const std::function<void(std::string)>& append,
                       ScanHooks& hooks) {
  const FolderHandleScope handles;
  for (const std::string& entry : folders) {
    const std::string folder =
        entry.empty() ? entry : entry.substr(0, entry.size() - 1);
    std::vector<std::string> names;
    try {
      hooks.Step(ScanStep::kFiles, entry, [&] {
        names = ListFolderFiles(folder, pattern);
        return true;
      });
    } catch (const Error&) {
      continue;
    }
    for (const std::string& name : names) {
      if (IsLeftOutName(name)) continue;
      std::string path = native::CollapseSeparators(folder + kSep + name);
      if (HasAddableAttributes(path)) append(std::move(path));
    }
  }
}

std::vector<std::string> ScanFolderForFiles(const std::string& folder,
                                            std::string_view pattern,
                                            ScanHooks& hooks) {
  // One scope over both passes: the file pass reaches each folder from the
  // handles the walk opened.
  const FolderHandleScope handles;
  std::vector<std::string> folders{folder + kSep};
  GetSubFolders(folders, true, hooks);
  std::vector<std::string> paths;
  AppendFolderFiles(
      folders, pattern,
      [&](std::string path) { paths.push_back(std::move(path)); }, hooks);
  return paths;
}

std::vector<std::string> ScanFolderForFiles(const std::string& folder,
                                            std::string_view pattern) {
  ScanHooks run_as_is;
  return ScanFolderForFiles(folder, pattern, run_as_is);
}

}  // namespace tessaline::scan
