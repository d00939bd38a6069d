/*
 * Draws the bar by rewriting one line on err_: a carriage return moves to the line's start, and
 * \033[K erases whatever a longer earlier line left behind.
 */
#include "cli/terminal_progress.h"

#include <cmath>
#include <string>

namespace tessaline::cli {

void TerminalProgress::Update(size_t done, bool force) {
  if (!enabled_) return;
  const auto now = Clock::now();
  if (!force && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const double secs = std::chrono::duration<double>(now - start_).count();
  const double rate = secs > 0 ? done / secs : 0;
  const int width = 30;
  // With a total of zero the bar is drawn full. E.g. 7 of 20 files fills 30 * 7 / 20 = 10 cells.
  const int filled = total_ ? static_cast<int>(width * done / total_) : width;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(width, '.');
  char eta[32] = "--:--";
  if (rate > 0 && done < total_) {
    const long left = std::lround((total_ - done) / rate);
    std::snprintf(eta, sizeof eta, "%ld:%02ld", left / 60, left % 60);
  } else if (done == total_) {
    std::snprintf(eta, sizeof eta, "0:00");
  }
  std::fprintf(err_, "\r[%s] %zu/%zu  %.1f files/s  %s left\033[K", bar.c_str(),
               done, total_, rate, eta);
  std::fflush(err_);
  shown_ = true;
}

void TerminalProgress::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", err_);
  shown_ = false;
  // Resetting last_ lets the next Update draw at once instead of waiting out the 100 ms.
  last_ = {};
}

}  // namespace tessaline::cli
