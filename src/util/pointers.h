// The window's pointer values, as the handlers set and test them: the
// default arrow, the hourglass that marks the window busy, and the window's
// own hand pointer.
#ifndef TESSALINE_UTIL_POINTERS_H_
#define TESSALINE_UTIL_POINTERS_H_

namespace tessaline {

inline constexpr int kPointerDefault = 0;
inline constexpr int kPointerBusy = 11;
inline constexpr int kPointerCustom = 99;

}  // namespace tessaline

#endif  // TESSALINE_UTIL_POINTERS_H_
