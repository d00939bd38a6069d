/*
 * Reports a step's failure through ShowErrorReport with the last step's number, unless a filter
 * claims that failure number.
 */
#include "util/error_trap.h"

#include "util/error_report.h"

namespace tessaline {

ErrorTrap::ErrorTrap(Dialogs& dialogs, QWidget* owner, const char* identifier)
    : dialogs_(dialogs),
      owner_(owner),
      identifier_(QString::fromUtf8(identifier)) {}

void ErrorTrap::Report(const QString& description) {
  ShowErrorReport(dialogs_, owner_, identifier_, description, line_);
}

void ErrorTrap::Handle(int number, const QString& description) {
  if (filter_ && number == filter_number_) {
    filter_();
    // Run catches this, so the routine stops right after the handler.
    throw EndRoutine{};
  }
  Report(description);
}

}  // namespace tessaline
