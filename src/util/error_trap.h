// How a reporting routine runs its numbered steps: a failure in a step shows
// the error report with that step's number, then the routine goes on with
// its next step; the trap stays armed for the whole routine.
//
//   namespace step = steps::form_load;  // util/report_steps.h
//   ErrorTrap trap(dialogs, this, routine::kFormLoad);
//   trap.Run([&] {
//     trap.Step(step::kApplySkin, [&] { ApplySkin(); });
//     if (trap.Test(step::kFindHandPointer, [&] { return FileExists(hand); }))
//       trap.Step(step::kLoadHandPointer, [&] { LoadCursor(hand); });
//     if (trap.LeaveIf(step::kNoFolder, [&] { return !IsFolder(f); })) return;
//   });
//
// Statements that cannot fail (a flag, a counter, a QString copy) run as
// plain code: a step is for work whose failure the report should name.
//
// A failing Test counts as a test that held, so its branch runs; a failing
// LeaveIf (a test whose branch only leaves the routine) counts as not held.
// A filter may claim failures of one number before the report; the routine
// then ends at once.
#ifndef TESSALINE_UTIL_ERROR_TRAP_H_
#define TESSALINE_UTIL_ERROR_TRAP_H_

#include <QString>
#include <exception>
#include <functional>
#include <utility>

#include "platform/error.h"

class QWidget;

namespace tessaline {

class Dialogs;

class ErrorTrap {
 public:
  ErrorTrap(Dialogs& dialogs, QWidget* owner, const char* identifier);

  // Runs the routine's body; returns when it ends or a filter ended it.
  // Abandoned (the program is ending) passes through untouched.
  template <typename Body>
  void Run(Body&& body) {
    try {
      body();
    } catch (const EndRoutine&) {
    }
  }

  // One numbered step. Returns true when it completed, false when it failed
  // (and was reported).
  template <typename F>
  bool Step(int line, F&& f) {
    line_ = line;
    try {
      std::forward<F>(f)();
      return true;
    } catch (const Error& e) {
      Handle(e.number(), QString::fromUtf8(e.description()));
    } catch (const std::exception& e) {
      Handle(0, QString::fromUtf8(e.what()));
    }
    return false;
  }

  // The test of a conditional: a failure is reported and counts as held.
  template <typename F>
  bool Test(int line, F&& predicate) {
    bool held = true;
    Step(line, [&] { held = static_cast<bool>(predicate()); });
    return held;
  }

  // The test of a branch that only leaves the routine: a failure is
  // reported and the routine stays.
  template <typename F>
  bool LeaveIf(int line, F&& predicate) {
    bool held = false;
    Step(line, [&] { held = static_cast<bool>(predicate()); });
    return held;
  }

  // Failures with `number` go to `handler` instead of the report, and the
  // routine ends.
  void Filter(int number, std::function<void()> handler) {
    filter_number_ = number;
    filter_ = std::move(handler);
  }

  int line() const { return line_; }
  // Reports a failure at the current line as a step would.
  void Report(const QString& description);

 private:
  struct EndRoutine {};
  void Handle(int number, const QString& description);

  Dialogs& dialogs_;
  QWidget* owner_;
  QString identifier_;
  int line_ = 0;
  int filter_number_ = -1;
  std::function<void()> filter_;
};

}  // namespace tessaline

#endif  // TESSALINE_UTIL_ERROR_TRAP_H_
