/*
 * PipeRelease starts a thread that waits until the deadline or destruction, then every 50 ms opens
 * the write end of each pipe without blocking; such an open succeeds only while a reader holds the
 * other end, which both lets that reader go and sets released_. OpenWatch collects the names in
 * queued inotify open events, and MakeSocket binds a Unix socket path.
 */
#include "support/special_files.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <cstring>
#include <utility>

namespace tessaline::testing {

PipeRelease::PipeRelease(QStringList pipes, std::chrono::seconds deadline)
    : pipes_(std::move(pipes)), thread_([this, deadline] { Run(deadline); }) {}

PipeRelease::~PipeRelease() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  // done_ is set under the lock before the notify, so Run cannot miss the wakeup between its check
  // and its wait.
  thread_.join();
}

void PipeRelease::Run(std::chrono::seconds deadline) {
  std::unique_lock lock(mutex_);
  // True when destroyed before the deadline: the pipes are never touched.
  if (wake_.wait_for(lock, deadline, [this] { return done_; })) return;
  while (!wake_.wait_for(lock, std::chrono::milliseconds(50),
                         [this] { return done_; })) {
    for (const QString& pipe : pipes_) {
      // With O_NONBLOCK, opening a FIFO for writing fails when no reader has it open, so this
      // never blocks.
      const int fd = ::open(QFile::encodeName(pipe).constData(),
                            O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;  // no reader
      released_ = true;
      ::close(fd);
    }
  }
}

OpenWatch::OpenWatch(const QString& folder)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ >= 0)
    ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN);
}

OpenWatch::~OpenWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::set<std::string> OpenWatch::Opened() const {
  std::set<std::string> names;
  // Aligned for inotify_event; a read fills it with whole events, each followed by len name bytes.
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  // The descriptor is nonblocking, so the loop ends once read returns -1 with nothing queued; an
  // invalid fd_ gives an empty set.
  while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events with no name concern the watched folder itself and are left out.
      if (event->len > 0) names.insert(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

bool MakeSocket(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Refuses a path too long for sun_path with its terminating null.
  if (static_cast<size_t>(native.size()) >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, native.constData(), native.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace tessaline::testing
