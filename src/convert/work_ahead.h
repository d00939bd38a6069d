// The window's run, worked on ahead of its turns: sources loaded and encoded
// on worker threads, in the order queued, so that both cores are busy as
// tessaline-convert's workers keep them. Only what depends on the source
// alone is done ahead: where the PNG goes is decided at the item's turn, and
// it is written there, so the run's steps and account keep their order.
// Qt-free.
#ifndef TESSALINE_CONVERT_WORK_AHEAD_H_
#define TESSALINE_CONVERT_WORK_AHEAD_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert/conversion_job.h"
#include "imaging/png/png_encoder.h"
#include "platform/native_files.h"

namespace tessaline {

class WorkAhead {
 public:
  // One queued source.
  class Item {
   public:
    const std::string& source() const { return source_; }
    // The bytes of the source when it was queued.
    uint64_t size() const { return stamp_.size; }
    // Stops its encoding at the next row, or its work before it starts; a
    // load runs to its end.
    void Cancel() { cancel_.store(true); }
    std::atomic<bool>& cancel() { return cancel_; }

    // Block until the load, or all the item's work, is over.
    void WaitLoaded();
    void WaitDone();
    bool Loaded();
    bool Done();

    // After WaitLoaded: what the load gave, when the file is still the one
    // that was read (an earlier item's output may have replaced it);
    // otherwise nothing, and the caller loads at the turn.
    std::optional<LoadedSource> TakeLoaded();
    // After WaitDone: the PNG's bytes, when they were made and the file is
    // still the one that was read.
    std::optional<std::vector<uint8_t>> TakeEncoded();

   private:
    friend class WorkAhead;
    enum class Stage { kQueued, kLoaded, kDone };
    Item(std::string source, native::FileStamp stamp)
        : source_(std::move(source)), stamp_(stamp) {}
    void Reach(Stage stage);
    void WaitFor(Stage stage);
    bool StillAsRead() const;

    const std::string source_;
    const native::FileStamp stamp_;
    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::condition_variable reached_;
    Stage stage_ = Stage::kQueued;
    std::optional<LoadedSource> loaded_;
    std::optional<std::vector<uint8_t>> encoded_;
  };

  // `png` is every item's options but the cancel, which is each item's own.
  // `workers` threads at most; none when no thread can be had, and then
  // every item is left to its turn.
  WorkAhead(PictureLoader load, imaging::PngOptions png, int workers);
  // Cancels what is queued and waits for the workers: call once Idle(), or
  // the wait is as long as the loads in hand.
  ~WorkAhead();
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;

  // Queues `source` (native). Nothing for sources that cannot be examined
  // and those above the options' whole_image_limit bytes, which the encoder
  // streams in stripes on every thread at their turn without holding much
  // memory, and nothing without workers. A source whose picture turns out
  // that large is left to its turn too.
  std::shared_ptr<Item> Queue(std::string source);

  void CancelAll();
  bool Idle();
  void WaitIdle();
  bool WaitIdleFor(std::chrono::milliseconds time);

 private:
  void Work();
  void Run(Item& item);
  bool FitsWhole(const imaging::ImageInfo& info) const;

  const PictureLoader load_;
  const imaging::PngOptions png_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Item>> queued_;
  std::vector<std::shared_ptr<Item>> in_hand_;
  bool ending_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tessaline

#endif  // TESSALINE_CONVERT_WORK_AHEAD_H_
