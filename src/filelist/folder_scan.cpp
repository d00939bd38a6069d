#include "filelist/folder_scan.h"

#include <QStringDecoder>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "filelist/scan_core.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/folder_handles.h"
#include "platform/yield.h"
#include "util/error_report.h"
#include "util/error_trap.h"
#include "util/report_steps.h"

namespace tessaline {

namespace {

namespace step = steps::get_sub_directories;

// The Qt-free scan takes paths as NativePath gives them, with the native
// separator, as the window holds them; its answers come back the same way.
QString WindowPath(const std::string& bytes) {
  return QString::fromUtf8(bytes);
}

// The window holds paths as text: a name whose bytes are not UTF-8 cannot be
// held, so a folder or file so named is passed by.
std::optional<QString> WindowText(const std::string& bytes) {
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decode(QByteArrayView(bytes));
  if (decode.hasError()) return std::nullopt;
  return text;
}

// The window's part in the shared walk: the error trap with its step numbers,
// the yields that keep the window alive, and passing by names the window
// cannot hold. Until the first entry of a level reaches the listing of its
// sub-folders, a failing step is reported and the next one runs (a failing
// test counts as held); from then on failures leave to the walk, which drops
// an entry it cannot list.
class WindowScanHooks : public scan::ScanHooks {
 public:
  WindowScanHooks(Dialogs& dialogs, QWidget* owner, ScanProbe* probe)
      : trap_(dialogs, owner, routine::kGetSubDirectories), probe_(probe) {}

  bool Step(scan::ScanStep step, const std::string& folder,
            scan::StepBody body) override {
    switch (step) {
      case scan::ScanStep::kLevel:
        armed_ = false;
        return body();
      case scan::ScanStep::kEnter:
        return Enter(folder, body);
      case scan::ScanStep::kList:
        armed_ = true;
        Examine(step::kListSubFolders, folder);
        return PassOverOthers(body);
      case scan::ScanStep::kSubFolder:
        YieldToEventLoop();
        return WindowText(folder).has_value() && body();
      case scan::ScanStep::kKeep:
        trap_.Step(step::kYieldBeforeKeeping, [] { YieldToEventLoop(); });
        return trap_.Test(step::kKeepSubFolder, [&] {
          Examine(step::kKeepSubFolder, folder);
          return body();
        });
      case scan::ScanStep::kFiles:
        return body();
    }
    return body();
  }

 private:
  void Examine(int line, const std::string& folder) {
    if (probe_ != nullptr) probe_->Examining(line, WindowPath(folder));
  }

  // Steps 112 to 116: whether an entry is entered.
  bool Enter(const std::string& folder, const scan::StepBody& body) {
    if (armed_) {
      Examine(step::kExamineEntry, folder);
      YieldToEventLoop();
      Examine(step::kEnterEntry, folder);
      return PassOverOthers(body);
    }
    trap_.Step(step::kExamineEntry,
               [&] { Examine(step::kExamineEntry, folder); });
    trap_.Step(step::kYieldBeforeEntering, [] { YieldToEventLoop(); });
    return trap_.Test(step::kEnterEntry, [&] {
      Examine(step::kEnterEntry, folder);
      return body();
    });
  }

  // A failure that is not the program's own (out of memory, say) passes the
  // entry over instead of ending the whole scan.
  static bool PassOverOthers(const scan::StepBody& body) {
    try {
      return body();
    } catch (const Error&) {
      throw;
    } catch (const std::exception& e) {
      throw Error(errnum::kInvalidArgument, e.what());
    }
  }

  ErrorTrap trap_;
  ScanProbe* probe_;
  bool armed_ = false;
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
                       bool include_deeper, ScanProbe* probe) {
  std::vector<std::string> native;
  native.reserve(static_cast<size_t>(folders.size()));
  for (const QString& folder : folders) native.push_back(NativePath(folder));
  WindowScanHooks hooks(dialogs, owner, probe);
  scan::GetSubFolders(native, include_deeper, hooks);
  folders.clear();
  folders.reserve(static_cast<qsizetype>(native.size()));
  for (const std::string& folder : native)
    folders.push_back(WindowPath(folder));
}

QStringList ListFolderFiles(const QString& folder, const QString& pattern) {
  QStringList names;
  for (const std::string& name :
       scan::ListFolderFiles(NativePath(folder), NativePath(pattern)))
    if (std::optional<QString> text = WindowText(name))
      names.push_back(std::move(*text));
  return names;
}

bool IsLeftOutName(const QString& name) {
  return scan::IsLeftOutName(NativePath(name));
}

bool HasAddableAttributes(const QString& path) {
  return scan::HasAddableAttributes(NativePath(path));
}

void AppendFolderFiles(const QStringList& folders, const QString& pattern,
                       const std::function<void(const QString&)>& append) {
  std::vector<std::string> native;
  native.reserve(static_cast<size_t>(folders.size()));
  for (const QString& folder : folders) native.push_back(NativePath(folder));
  scan::ScanHooks run_as_is;
  scan::AppendFolderFiles(
      native, NativePath(pattern),
      [&](std::string path) {
        if (std::optional<QString> text = WindowText(path)) append(*text);
      },
      run_as_is);
}

QStringList ScanFolderForFiles(const QString& folder, const QString& pattern,
                               Dialogs* reports) {
  // One scope over both passes: the file pass reaches each folder from the
  // handles the walk opened.
  const FolderHandleScope handles;
  StderrDialogs to_stderr;
  Dialogs& dialogs = reports ? *reports : to_stderr;
  QStringList folders{folder + NativeSeparator()};
  CollectSubFolders(dialogs, nullptr, folders, true);
  QStringList paths;
  AppendFolderFiles(folders, pattern,
                    [&](const QString& path) { paths.push_back(path); });
  return paths;
}

}  // namespace tessaline
