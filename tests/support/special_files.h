// Special files for tests: pipes, sockets, and watches that tell whether
// something opened or waited on them.
#ifndef TESSALINE_TESTS_SUPPORT_SPECIAL_FILES_H_
#define TESSALINE_TESTS_SUPPORT_SPECIAL_FILES_H_

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tessaline::testing {

// Once `deadline` has passed, keeps opening the write end of each pipe, so a
// reader blocked on a pipe that has no writer is let go: a hang then fails
// the test instead of stopping the whole run.
class PipeRelease {
 public:
  explicit PipeRelease(QStringList pipes,
                       std::chrono::seconds deadline = std::chrono::seconds(5));
  ~PipeRelease();
  // True when a reader was found waiting on one of the pipes.
  bool released() const { return released_; }

 private:
  void Run(std::chrono::seconds deadline);

  const QStringList pipes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> released_ = false;
  std::thread thread_;
};

// Names in a folder that something opened while the watch was on, as the
// kernel reports them; the folder's own opens (listing it) are not named.
class OpenWatch {
 public:
  explicit OpenWatch(const QString& folder);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::set<std::string> Opened() const;

 private:
  int fd_;
};

// Leaves a bound Unix socket at `path` (the socket itself is closed).
bool MakeSocket(const QString& path);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_SPECIAL_FILES_H_
