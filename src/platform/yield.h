// The event-loop yield of long operations, and how a close abandons them.
#ifndef TESSALINE_PLATFORM_YIELD_H_
#define TESSALINE_PLATFORM_YIELD_H_

namespace tessaline {

// Thrown out of a yield once the program is ending: a scan or run waiting in
// a yield is abandoned where it stands, with no further message or handler.
// Deliberately not a std::exception, so no error trap takes it for a failure.
struct Abandoned {};

// Lets pending events run, then returns; throws Abandoned when the program
// began to end meanwhile (or had already).
void YieldToEventLoop();

// Marks the program as ending; every later yield throws Abandoned.
void RequestAbandon();
bool AbandonRequested();
// Tests only: forget an earlier RequestAbandon.
void ResetAbandonForTesting();

}  // namespace tessaline

#endif  // TESSALINE_PLATFORM_YIELD_H_
