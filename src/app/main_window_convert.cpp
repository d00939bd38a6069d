// The conversion run: the "Start Converting" button.
//
// The run keeps its numbered steps on the window's thread, in list order,
// with the error report naming the step that failed. Only the slow parts,
// loading a source and encoding it, go to a worker thread beside the event
// loop, so the window keeps handling events meanwhile: repaints, the
// pointer, a second press (turned away by `converting_`) and a close (which
// cancels the write in hand and abandons the run).
//
// So that the window keeps up with tessaline-convert, whose workers convert
// files side by side, the items from the one in hand on are loaded and
// encoded ahead on worker threads (convert/work_ahead.h); each item's steps
// then take what is ready, and only its write waits for its turn.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/window_names.h"
#include "convert/conversion_job.h"
#include "convert/conversion_outcome.h"
#include "convert/output_paths.h"
#include "convert/picture_loader.h"
#include "convert/work_ahead.h"
#include "imaging/atomic_file.h"
#include "imaging/work_pool.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/yield.h"
#include "util/error_report.h"
#include "util/error_trap.h"
#include "util/paths.h"
#include "util/report_steps.h"

namespace tessaline {

namespace step = steps::start_converting;

namespace {

constexpr int kDivisionByZero = 11;

// Ends the program while a worker is stuck after a close: its temporary file
// goes, the user's files stay as they were.
[[noreturn]] void EndProgramNow() {
  imaging::AbandonPendingWrites();
  std::_Exit(0);
}

// A listed file as the run's account names it.
std::string AccountName(const QString& listed) { return listed.toStdString(); }

// The files listed now, as the run's account names them.
std::vector<std::string> ListedFiles(const MainWindow& form) {
  std::vector<std::string> files;
  for (int i = 1; i <= form.FileCount(); ++i)
    files.push_back(AccountName(form.FileText(i)));
  return files;
}

// The closing box's text: the run's account, and the files added to the
// list meanwhile, which wait for the next press.
QString ClosingMessage(const RunTally& tally) {
  std::string text = tally.Message();
  if (const int added = tally.added_count(); added > 0) {
    text += "\n\n" + std::to_string(added) +
            (added == 1 ? " file added to the list during the run was"
                        : " files added to the list during the run were") +
            " not converted; press \"Start Converting\" again to convert " +
            (added == 1 ? "it." : "them.");
  }
  return QString::fromStdString(text);
}

// The PNG options of every item of a run, whether it is encoded ahead or at
// its turn: the two must give the same bytes.
imaging::PngOptions RunPngOptions(const WindowEnvironment& environment,
                                  std::atomic<bool>& cancel) {
  imaging::PngOptions png;
  png.threads = imaging::HardwareThreads();
  png.cancel = &cancel;
  png.write = environment.write;
  return png;
}

// How far work ahead may run: enough items to keep every worker busy
// behind a large one, in bounded memory (each may hold its picture and PNG
// until its turn).
constexpr int kAheadItems = 8;
constexpr uint64_t kAheadBytes = uint64_t{256} << 20;

// Waits beside the event loop until `item` is loaded, or `done`; an item
// already there takes no thread.
void WaitBesideEventLoop(WorkAhead::Item& item, bool done) {
  if (done ? item.Done() : item.Loaded()) return;
  RunBesideEventLoop(
      [&] {
        done ? item.WaitDone() : item.WaitLoaded();
        return true;
      },
      item.cancel(), EndProgramNow);
}

}  // namespace

// What one run carries from item to item.
struct MainWindow::Run {
  explicit Run(std::vector<std::string> files) : tally(files) {}
  // A close abandons work ahead as it does the write in hand: it stops
  // within the grace, or the program ends without it.
  ~Run() {
    if (!ahead) return;
    ahead->CancelAll();
    if (!ahead->WaitIdleFor(
            std::chrono::duration_cast<std::chrono::milliseconds>(kCloseGrace)))
      EndProgramNow();
  }

  // The files the run started with; its account is kept by file, so a list
  // reordered or shortened meanwhile cannot hide one.
  RunTally tally;
  std::atomic<bool> cancel{false};
  int item_count = 0;
  int index = 1;
  QString source;      // the item's text; a vanished index keeps the last one
  std::string output;  // native; kept from the last item when no option is
                       // chosen
  std::optional<JobResult> read_failure;
  // Work ahead: the queued items by list index, from the one in hand on, as
  // they were listed when queued; the last index queued or passed over; and
  // the item whose picture is in the box, whose PNG is then its.
  std::unique_ptr<WorkAhead> ahead;
  std::map<int, std::shared_ptr<WorkAhead::Item>> queued;
  int queued_up_to = 0;
  std::shared_ptr<WorkAhead::Item> in_hand;
};

void MainWindow::OnStartConverting() {
  ErrorTrap trap(dialogs_, this, routine::kStartConverting);
  trap.Run([&] {
    if (converting_) return;
    converting_ = true;
    const RunEnding ending = CheckReadiness(trap);
    std::optional<Run> run;
    if (ending == RunEnding::kDone) {
      trap.Step(step::kYieldBeforeRun, [&] { YieldToEventLoop(); });
      run.emplace(ListedFiles(*this));
      ConvertListedFiles(trap, *run);
      ResetProgress(trap);
    }
    ShowEnding(trap, ending, run ? &*run : nullptr);
    converting_ = false;
  });
}

// Steps 104 and 106 and the engine's state: a list, a folder to save to, a
// running engine.
MainWindow::RunEnding MainWindow::CheckReadiness(ErrorTrap& trap) {
  if (trap.Test(step::kListEmpty, [&] { return FileCount() == 0; }))
    return RunEnding::kNoFiles;
  if (trap.Test(step::kFolderMissing, [&] {
        // The folder is tested even when it does not matter.
        const bool folder = IsFolder(folder_box_->text());
        return !(folder || save_beside_source_option_->isChecked());
      }))
    return RunEnding::kNoFolder;
  if (encoder_unavailable_) return RunEnding::kImagingFailed;
  return RunEnding::kDone;
}

// Steps 116 to 140: every item up to the count taken at the start.
void MainWindow::ConvertListedFiles(ErrorTrap& trap, Run& run) {
  trap.Step(step::kCountItems, [&] {
    run.item_count = FileCount();
    run.index = 1;
  });
  while (run.index <= run.item_count) {
    LookAhead(run);
    BeginItem(trap, run);
    const bool have_output = ChooseOutput(trap, run);
    const bool loaded = LoadItem(trap, run);
    trap.Step(step::kWriteOutput, [&] { WriteItem(run, loaded, have_output); });
    ++run.index;
  }
  SettleAhead(run);
  run.tally.Finish(ListedFiles(*this));
}

// Queues the items from the one in hand on, as far as kAheadItems and
// kAheadBytes allow; items before it are over.
void MainWindow::LookAhead(Run& run) {
  if (!run.ahead) {
    // One file per worker, as tessaline-convert shares the threads.
    imaging::PngOptions png = RunPngOptions(environment_, run.cancel);
    const int workers = png.threads;
    png.threads = 1;
    run.ahead = std::make_unique<WorkAhead>(LoadPictureFile, png, workers);
  }
  uint64_t bytes = 0;
  for (auto it = run.queued.begin(); it != run.queued.end();) {
    if (it->first >= run.index) {
      bytes += it->second->size();
      ++it;
      continue;
    }
    it->second->Cancel();
    it = run.queued.erase(it);
  }
  const int last = std::min(run.item_count, FileCount());
  run.queued_up_to = std::max(run.queued_up_to, run.index - 1);
  while (run.queued_up_to < last &&
         run.queued_up_to < run.index + kAheadItems && bytes < kAheadBytes) {
    ++run.queued_up_to;
    if (auto item = run.ahead->Queue(NativePath(FileText(run.queued_up_to)))) {
      bytes += item->size();
      run.queued.emplace(run.queued_up_to, std::move(item));
    }
  }
}

// The end of the run waits for work ahead that no item took.
void MainWindow::SettleAhead(Run& run) {
  run.in_hand.reset();
  run.queued.clear();
  if (!run.ahead) return;
  run.ahead->CancelAll();
  if (!run.ahead->Idle()) {
    RunBesideEventLoop(
        [&] {
          run.ahead->WaitIdle();
          return true;
        },
        run.cancel, EndProgramNow);
  }
  run.ahead.reset();
}

// Steps 118 to 128: the pointer, the progress and the item's source.
void MainWindow::BeginItem(ErrorTrap& trap, Run& run) {
  trap.Step(step::kYieldBeforeItem, [&] { YieldToEventLoop(); });
  trap.Step(step::kBusyPointer, [&] { SetPointer(Pointer::kBusy); });
  trap.Step(step::kShowProgress, [&] {
    const int now = FileCount();
    if (now == 0) throw Error(kDivisionByZero, "Division by zero");
    progress_bar_->SetValue(static_cast<double>(run.index) / now * 100.0);
  });
  // An index no longer in the list keeps the last source that was read.
  trap.Step(step::kReadItemText, [&] { run.source = FileText(run.index); });
  trap.Step(step::kShowItemCaption, [&] {
    progress_bar_->SetText(QStringLiteral("Processing: ") +
                           FileNamePart(run.source));
  });
  trap.Step(step::kYieldAfterCaption, [&] { YieldToEventLoop(); });
}

// Steps 130 to 136: where this item's PNG goes, read afresh for every item
// so that a change during the run applies to the next output. False when no
// option is chosen.
bool MainWindow::ChooseOutput(ErrorTrap& trap, Run& run) {
  if (trap.Test(step::kSaveToFolderChosen,
                [&] { return save_to_folder_option_->isChecked(); })) {
    return trap.Step(step::kOutputInFolder, [&] {
      run.output = OutputPathInFolder(NativePath(folder_box_->text()),
                                      NativePath(run.source));
    });
  }
  if (trap.Test(step::kSaveBesideSourceChosen,
                [&] { return save_beside_source_option_->isChecked(); }))
    return trap.Step(step::kOutputBesideSource, [&] {
      run.output = OutputPathBesideSource(NativePath(run.source));
    });
  return false;
}

// Step 138: the source into the picture box. On failure the box keeps its
// earlier picture and the failure is kept for the account.
bool MainWindow::LoadItem(ErrorTrap& trap, Run& run) {
  run.read_failure.reset();
  run.in_hand.reset();
  return trap.Step(step::kLoadSource, [&] {
    const std::string source = NativePath(run.source);
    std::optional<LoadedSource> ahead;
    if (const auto queued = run.queued.find(run.index);
        queued != run.queued.end() && queued->second->source() == source) {
      WaitBesideEventLoop(*queued->second, /*done=*/false);
      ahead = queued->second->TakeLoaded();
      if (ahead && ahead->picture) run.in_hand = queued->second;
    }
    LoadedSource loaded =
        ahead ? std::move(*ahead)
              : RunBesideEventLoop(
                    [&] { return LoadSource(LoadPictureFile, source); },
                    run.cancel, EndProgramNow);
    if (!loaded.picture) {
      run.read_failure = loaded.failure;
      std::rethrow_exception(loaded.error);  // for the error report
    }
    picture_holder_->picture = std::move(loaded.picture);
  });
}

// Step 140: the picture to its PNG, and what became of the item.
void MainWindow::WriteItem(Run& run, bool loaded, bool have_output) {
  const std::string file = AccountName(run.source);
  // The picture still in the box belongs to an earlier item; it is never
  // written under this item's name.
  if (!loaded) {
    run.tally.Record(
        file, {}, run.read_failure.value_or(JobResult{Outcome::kNotRead, {}}));
    return;
  }
  // Never write one item's picture under a name left from another.
  if (!have_output) {
    run.tally.NotConverted(file, Outcome::kNoSaveOption);
    return;
  }
  const std::shared_ptr<const imaging::Picture> picture =
      picture_holder_->picture;
  const std::string source = NativePath(run.source);
  const std::string output = run.output;
  JobOptions options;
  options.png = RunPngOptions(environment_, run.cancel);
  std::optional<std::vector<uint8_t>> encoded;
  if (run.in_hand) {
    WaitBesideEventLoop(*run.in_hand, /*done=*/true);
    encoded = run.in_hand->TakeEncoded();
  }
  const JobResult written = RunBesideEventLoop(
      [&] {
        return encoded ? WriteEncodedOutput(*encoded, source, output, options)
                       : WriteOutput(*picture, source, output, options);
      },
      run.cancel, EndProgramNow);
  run.tally.Record(file, output, written);
}

// Steps 144 to 148: the pointer and the bar at rest again.
void MainWindow::ResetProgress(ErrorTrap& trap) {
  trap.Step(step::kDefaultPointer, [&] { SetPointer(Pointer::kDefault); });
  trap.Step(step::kClearProgress, [&] { progress_bar_->SetValue(0); });
  trap.Step(step::kIdleCaption,
            [&] { progress_bar_->SetText(kProgressIdleCaption); });
}

// Steps 150 to 156: the one closing box of the run.
void MainWindow::ShowEnding(ErrorTrap& trap, RunEnding ending, const Run* run) {
  switch (ending) {
    case RunEnding::kDone:
      trap.Step(step::kDoneMessage, [&] {
        if (!run) {
          dialogs_.ShowPlain(this, QStringLiteral("Done."));
          return;
        }
        dialogs_.ShowPlain(this, ClosingMessage(run->tally),
                           QString::fromStdString(run->tally.Details()));
      });
      return;
    case RunEnding::kImagingFailed:
      trap.Step(step::kImagingFailedMessage,
                [&] { dialogs_.ShowPlain(this, kEngineFailedMessage); });
      return;
    case RunEnding::kNoFolder:
      trap.Step(step::kNoFolderMessage, [&] {
        dialogs_.ShowPlain(
            this, QStringLiteral(
                      "Folder does not exist. Please select another folder."));
      });
      return;
    case RunEnding::kNoFiles:
      trap.Step(step::kNoFilesMessage, [&] {
        dialogs_.ShowPlain(this, QStringLiteral("No files added."));
      });
      return;
  }
}

}  // namespace tessaline
