#include "convert/work_ahead.h"

#include <system_error>
#include <utility>

#include "platform/freed_memory.h"

namespace tessaline {

void WorkAhead::Item::Reach(Stage stage) {
  {
    std::lock_guard lock(mutex_);
    stage_ = stage;
  }
  reached_.notify_all();
}

void WorkAhead::Item::WaitFor(Stage stage) {
  std::unique_lock lock(mutex_);
  reached_.wait(lock, [&] { return stage_ >= stage; });
}

void WorkAhead::Item::WaitLoaded() { WaitFor(Stage::kLoaded); }
void WorkAhead::Item::WaitDone() { WaitFor(Stage::kDone); }

bool WorkAhead::Item::Loaded() {
  std::lock_guard lock(mutex_);
  return stage_ >= Stage::kLoaded;
}

bool WorkAhead::Item::Done() {
  std::lock_guard lock(mutex_);
  return stage_ == Stage::kDone;
}

bool WorkAhead::Item::StillAsRead() const {
  return native::StampOf(source_) == stamp_;
}

std::optional<LoadedSource> WorkAhead::Item::TakeLoaded() {
  std::lock_guard lock(mutex_);
  if (!loaded_ || !StillAsRead()) return std::nullopt;
  return std::exchange(loaded_, std::nullopt);
}

std::optional<std::vector<uint8_t>> WorkAhead::Item::TakeEncoded() {
  std::lock_guard lock(mutex_);
  // A bitmap's rows are read as it is encoded, after its load.
  if (!encoded_ || !StillAsRead()) return std::nullopt;
  return std::exchange(encoded_, std::nullopt);
}

WorkAhead::WorkAhead(PictureLoader load, imaging::PngOptions png, int workers)
    : load_(std::move(load)), png_(std::move(png)) {
  native::KeepFreedMemory();
  for (int i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

WorkAhead::~WorkAhead() {
  CancelAll();
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // What the run freed goes back to the system once it is over.
  native::ReturnFreedMemory();
}

std::shared_ptr<WorkAhead::Item> WorkAhead::Queue(std::string source) {
  if (workers_.empty()) return nullptr;
  const std::optional<native::FileStamp> stamp = native::StampOf(source);
  if (!stamp || stamp->size > png_.whole_image_limit) return nullptr;
  std::shared_ptr<Item> item(new Item(std::move(source), *stamp));
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(item);
  }
  changed_.notify_all();
  return item;
}

void WorkAhead::CancelAll() {
  std::lock_guard lock(mutex_);
  for (const auto& item : queued_) item->Cancel();
  for (const auto& item : in_hand_) item->Cancel();
}

bool WorkAhead::Idle() {
  std::lock_guard lock(mutex_);
  return queued_.empty() && in_hand_.empty();
}

void WorkAhead::WaitIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queued_.empty() && in_hand_.empty(); });
}

bool WorkAhead::WaitIdleFor(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, time,
                           [&] { return queued_.empty() && in_hand_.empty(); });
}

void WorkAhead::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !queued_.empty(); });
    if (queued_.empty()) return;
    const std::shared_ptr<Item> item = std::move(queued_.front());
    queued_.pop_front();
    in_hand_.push_back(item);
    lock.unlock();
    Run(*item);
    lock.lock();
    std::erase(in_hand_, item);
    changed_.notify_all();
  }
}

// Whether the encoder codes `info` in one piece, holding its PNG in memory,
// rather than streaming it in stripes.
bool WorkAhead::FitsWhole(const imaging::ImageInfo& info) const {
  return uint64_t{info.row_bytes() + 1} * info.height <= png_.whole_image_limit;
}

void WorkAhead::Run(Item& item) {
  std::shared_ptr<const imaging::Picture> picture;
  if (!item.cancel_.load()) {
    LoadedSource loaded = LoadSource(load_, item.source_);
    // A picture the encoder streams is left to its turn, which holds no PNG
    // in memory; a small compressed source may decode to much more than its
    // size, which would otherwise wait here for its turn.
    if (loaded.picture && !FitsWhole(loaded.picture->info())) {
      item.Reach(Item::Stage::kDone);
      return;
    }
    picture = loaded.picture;
    std::lock_guard lock(item.mutex_);
    item.loaded_ = std::move(loaded);
  }
  item.Reach(Item::Stage::kLoaded);
  std::optional<std::vector<uint8_t>> encoded;
  if (picture && !item.cancel_.load()) {
    imaging::PngOptions png = png_;
    png.cancel = &item.cancel_;
    encoded = EncodeAhead(*picture, png);
  }
  {
    std::lock_guard lock(item.mutex_);
    item.encoded_ = std::move(encoded);
  }
  item.Reach(Item::Stage::kDone);
}

}  // namespace tessaline
