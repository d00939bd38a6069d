// The window's pointer values, as the handlers set and test them: the
// default arrow, the hourglass that marks the window busy, and the window's
// own hand pointer.
#ifndef TESSALINE_UTIL_POINTERS_H_
#define TESSALINE_UTIL_POINTERS_H_

namespace tessaline {

// The numbers are the window's `mousePointer` property values, which the
// design fixes.
enum class Pointer : int { kDefault = 0, kBusy = 11, kHand = 99 };

}  // namespace tessaline

#endif  // TESSALINE_UTIL_POINTERS_H_
