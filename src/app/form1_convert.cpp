// The conversion run: the "Start Converting" button.
//
// The run keeps its numbered steps on the window's thread, in list order,
// with the error report naming the step that failed. Only the slow parts,
// loading a source and encoding it, go to a worker thread, and the window's
// thread keeps handling events meanwhile: repaints, the pointer, a second
// press (turned away by `Converting`) and a close (which cancels the write
// in hand and abandons the run).
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/form1.h"
#include "convert/conversion_outcome.h"
#include "convert/conversion_run.h"
#include "convert/picture_loader.h"
#include "convert/png_writer.h"
#include "imaging/atomic_file.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/yield.h"
#include "util/error_report.h"
#include "util/error_trap.h"
#include "util/paths.h"

namespace tessaline {

namespace {

constexpr int kDivisionByZero = 11;
const QString kPngMime = QStringLiteral("image/png");

// How long a close waits for the work in hand to stop before the program
// ends without it: a read or write on a file system that stopped answering
// never returns.
constexpr auto kCloseGrace = std::chrono::milliseconds(1500);

// Ends the program while a worker is stuck: its temporary file goes, the
// user's files stay as they were.
[[noreturn]] void EndProgramNow() {
  imaging::AbandonPendingWrites();
  std::_Exit(0);
}

// Runs `work` on a thread of its own while this thread keeps handling
// events; returns its result, or throws its failure here. When the program
// begins to end meanwhile, raises `cancel`, waits for the work to stop (a
// cancelled write removes its temporary file) and throws Abandoned; work
// that does not stop in time ends the program.
template <typename Work>
auto RunBesideEventLoop(Work&& work, std::atomic<bool>& cancel)
    -> decltype(work()) {
  using Result = decltype(work());
  std::optional<Result> result;
  std::exception_ptr failure;
  std::atomic<bool> done{false};
  // The worker wakes this thread through an event for `waker`; the timer
  // notices a close within a few milliseconds when nothing else arrives.
  QObject waker;
  QTimer watch;
  watch.start(10);
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
      done.store(true);
      QMetaObject::invokeMethod(
          &waker, [] {}, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here, and the window waits.
    return work();
  }
  while (!done.load() && !AbandonRequested())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (!done.load()) {
    cancel.store(true);
    const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
    while (!done.load()) {
      if (std::chrono::steady_clock::now() > deadline) EndProgramNow();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  worker.join();
  if (AbandonRequested()) throw Abandoned{};
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// The files listed now, as the run's account names them.
std::vector<std::string> ListedFiles(const Form1& form) {
  std::vector<std::string> files;
  for (int i = 1; i <= form.FileCount(); ++i)
    files.push_back(DisplayText(form.FileText(i)));
  return files;
}

int EncoderThreads() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

void Form1::PushButton2_Click() {
  ErrorTrap trap(dialogs_, this, routine::kStartConverting);
  trap.Run([&] {
    if (trap.LeaveIf(100, [&] { return Converting; })) return;
    trap.Step(102, [&] { Converting = true; });

    enum class Ending {
      kDone,
      kImagingFailed,
      kNoFolder,
      kNoFiles
    } ending = Ending::kDone;
    if (trap.Test(104, [&] { return FileCount() == 0; })) {
      ending = Ending::kNoFiles;
    } else if (trap.Test(106, [&] {
                 // The folder is tested even when it does not matter.
                 const bool folder = IsFolder(Text1->text());
                 return !(folder || Option2->isChecked());
               })) {
      ending = Ending::kNoFolder;
    } else if (trap.Test(108, [&] { return GdiPlusFailed; })) {
      ending = Ending::kImagingFailed;
    }

    std::optional<RunTally> tally;
    if (ending == Ending::kDone) {
      trap.Step(110, [&] { YieldToEventLoop(); });
      int item_count = 0;
      int index = 1;
      trap.Step(116, [&] {
        item_count = FileCount();
        index = 1;
      });
      // The files this run is to convert; its account is kept by file, so a
      // list reordered or shortened meanwhile cannot hide one.
      tally.emplace(ListedFiles(*this));
      std::atomic<bool> cancel{false};
      QString source;
      QString output;
      while (index <= item_count) {
        trap.Step(118, [&] { YieldToEventLoop(); });
        trap.Step(120, [&] { setMousePointer(kPointerBusy); });
        trap.Step(122, [&] {
          const int now = FileCount();
          if (now == 0) throw Error(kDivisionByZero, "Division by zero");
          ProgressBar1->SetValue(static_cast<double>(index) / now * 100.0);
        });
        // An index no longer in the list repeats the steps with the last
        // source that could be read.
        trap.Step(124, [&] { source = FileText(index); });
        trap.Step(126, [&] {
          ProgressBar1->SetText(QStringLiteral("Processing: ") +
                                FileNamePart(source));
        });
        trap.Step(128, [&] { YieldToEventLoop(); });

        // Read afresh for every item: a change during the run applies to the
        // next output.
        bool have_output = false;
        if (trap.Test(130, [&] { return Option1->isChecked(); })) {
          have_output = trap.Step(
              132, [&] { output = OutputPathInFolder(Text1->text(), source); });
        } else if (trap.Test(134, [&] { return Option2->isChecked(); })) {
          have_output =
              trap.Step(136, [&] { output = OutputPathBesideSource(source); });
        }

        const std::string file = DisplayText(source);
        std::optional<Error> read_failure;
        const bool loaded = trap.Step(138, [&] {
          try {
            const QString path = source;
            Creator->Picture =
                RunBesideEventLoop([&] { return LoadPicture(path); }, cancel);
          } catch (const Error& e) {
            read_failure = e;
            throw;
          } catch (const std::exception& e) {
            read_failure = Error(errnum::kInvalidPicture, e.what());
            throw;
          }
        });

        trap.Step(140, [&] {
          // The picture still in the box belongs to an earlier item; it is
          // never written under this item's name.
          if (!loaded) {
            if (read_failure &&
                read_failure->number() == errnum::kPathFileAccess) {
              tally->NotConverted(file, Outcome::kNotRegularFile);
            } else {
              tally->NotConverted(
                  file, Outcome::kNotRead,
                  read_failure ? read_failure->description() : "");
            }
            return;
          }
          // Never write one item's picture under a name left from another.
          if (!have_output) {
            tally->NotConverted(file, Outcome::kNoSaveOption);
            return;
          }
          const std::string native_output = NativePath(output);
          if (SameFile(native_output, NativePath(source))) {
            tally->NotConverted(file, Outcome::kOutputIsSource);
            return;
          }
          const std::shared_ptr<const imaging::Picture> picture =
              Creator->Picture;
          const QString target = output;
          SaveOptions options;
          options.threads = EncoderThreads();
          options.cancel = &cancel;
          const imaging::WriteResult written = RunBesideEventLoop(
              [&] {
                return SaveBitmapAs(picture.get(), target, kPngMime, options);
              },
              cancel);
          if (written.written()) {
            tally->Converted(file, native_output);
          } else {
            tally->NotConverted(file, OutcomeOf(written), written.description);
          }
        });
        trap.Step(142, [&] { ++index; });
      }
      tally->Finish(ListedFiles(*this));
      trap.Step(144, [&] { setMousePointer(kPointerDefault); });
      trap.Step(146, [&] { ProgressBar1->SetValue(0); });
      trap.Step(148,
                [&] { ProgressBar1->SetText(QStringLiteral("Progress Bar")); });
    }

    switch (ending) {
      case Ending::kDone:
        trap.Step(150, [&] {
          dialogs_.ShowPlain(this,
                             tally ? QString::fromStdString(tally->Message())
                                   : QStringLiteral("Done."));
        });
        break;
      case Ending::kImagingFailed:
        trap.Step(152, [&] {
          dialogs_.ShowPlain(this,
                             QStringLiteral("GDI+ Initialization Failed."));
        });
        break;
      case Ending::kNoFolder:
        trap.Step(154, [&] {
          dialogs_.ShowPlain(
              this,
              QStringLiteral(
                  "Folder does not exist. Please select another folder."));
        });
        break;
      case Ending::kNoFiles:
        trap.Step(156, [&] {
          dialogs_.ShowPlain(this, QStringLiteral("No files added."));
        });
        break;
    }
    trap.Step(158, [&] { Converting = false; });
  });
}

}  // namespace tessaline
