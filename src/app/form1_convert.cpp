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
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "app/form1.h"
#include "convert/conversion_run.h"
#include "convert/picture_loader.h"
#include "convert/png_writer.h"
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

// Runs `work` on a thread of its own while this thread keeps handling
// events; returns its result, or throws its failure here. When the program
// begins to end meanwhile, raises `cancel`, waits for the work to stop (a
// cancelled write removes its temporary file) and throws Abandoned.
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
  std::thread worker([&] {
    try {
      result.emplace(work());
    } catch (...) {
      failure = std::current_exception();
    }
    done.store(true);
    QMetaObject::invokeMethod(
        &waker, [] {}, Qt::QueuedConnection);
  });
  while (!done.load() && !AbandonRequested())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (!done.load()) cancel.store(true);
  worker.join();
  if (AbandonRequested()) throw Abandoned{};
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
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

    std::optional<ConversionTally> tally;
    if (ending == Ending::kDone) {
      trap.Step(110, [&] { YieldToEventLoop(); });
      int item_count = 0;
      int index = 1;
      trap.Step(116, [&] {
        item_count = FileCount();
        index = 1;
      });
      tally.emplace(item_count);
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
        const bool in_list = trap.Step(124, [&] { source = FileText(index); });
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

        QString read_failure;
        const bool loaded = trap.Step(138, [&] {
          try {
            const QString path = source;
            Creator->Picture =
                RunBesideEventLoop([&] { return LoadPicture(path); }, cancel);
          } catch (const std::exception& e) {
            read_failure = QString::fromUtf8(e.what());
            throw;
          }
        });

        trap.Step(140, [&] {
          // The picture still in the box belongs to an earlier item; it is
          // never written under this item's name.
          if (!loaded) {
            tally->NotConverted(index, source,
                                reason::CouldNotBeRead(read_failure));
            return;
          }
          // Never write one item's picture under a name left from another.
          if (!have_output) {
            tally->NotConverted(index, source, reason::NoSaveOption());
            return;
          }
          if (SameFilePath(output, source)) {
            tally->NotConverted(index, source, reason::OutputIsSource());
            return;
          }
          const std::shared_ptr<const imaging::Picture> picture =
              Creator->Picture;
          const QString target = output;
          SaveOptions options;
          options.threads = EncoderThreads();
          options.cancel = &cancel;
          QString why;
          const bool written = RunBesideEventLoop(
              [&] {
                return SaveBitmapAs(picture.get(), target, kPngMime, options,
                                    &why);
              },
              cancel);
          if (written) {
            tally->Converted(index, source, target);
          } else {
            tally->NotConverted(index, source, reason::CouldNotBeWritten(why));
          }
        });
        if (!in_list) {
          tally->NotConverted(index, QStringLiteral("Item %1").arg(index),
                              reason::RemovedFromList());
        }
        trap.Step(142, [&] { ++index; });
      }
      trap.Step(144, [&] { setMousePointer(kPointerDefault); });
      trap.Step(146, [&] { ProgressBar1->SetValue(0); });
      trap.Step(148,
                [&] { ProgressBar1->SetText(QStringLiteral("Progress Bar")); });
    }

    switch (ending) {
      case Ending::kDone:
        trap.Step(150, [&] {
          dialogs_.ShowPlain(
              this, tally ? tally->Message() : QStringLiteral("Done."));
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
