// Work done ahead of an item's turn: what it hands over, when the file it
// read has changed since, what it leaves to the turn, and how it stops.
#include "convert/work_ahead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A one-row grey picture of the file's bytes, so that each version of a
// file is a picture of its own.
std::shared_ptr<const imaging::Picture> GreyRowOf(const std::string& path) {
  const std::string bytes = Read(path);
  if (bytes.empty()) throw Error(errnum::kInvalidPicture, "empty file");
  imaging::ImageInfo info;
  info.width = static_cast<uint32_t>(bytes.size());
  info.height = 1;
  info.format = imaging::PixelFormat::kGray8;
  return std::make_shared<imaging::MemoryPicture>(
      info, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

class WorkAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (fs::temp_directory_path() / "ahead-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    Write(path, bytes);
    return path;
  }

  // The loader, counting the sources it was asked for.
  PictureLoader CountingLoader() {
    return [this](const std::string& path) {
      {
        std::lock_guard lock(mutex_);
        loads_.push_back(path);
      }
      return GreyRowOf(path);
    };
  }
  std::vector<std::string> Loads() {
    std::lock_guard lock(mutex_);
    return loads_;
  }

  std::string dir_;
  std::mutex mutex_;
  std::vector<std::string> loads_;
};

TEST_F(WorkAheadTest, HandsOverThePictureAndThePngTheTurnWouldMake) {
  imaging::PngOptions png;
  png.effort = imaging::PngEffort::kSmallest;
  WorkAhead ahead(CountingLoader(), png, 2);
  std::vector<std::shared_ptr<WorkAhead::Item>> items;
  for (const std::string& bytes : {"abcabcabc", "zzzzzzzzzzzzzzzz", "x"})
    items.push_back(ahead.Queue(File(bytes.substr(0, 1) + ".bmp", bytes)));
  for (const auto& item : items) {
    ASSERT_NE(item, nullptr);
    SCOPED_TRACE(item->source());
    item->WaitDone();
    const std::optional<LoadedSource> loaded = item->TakeLoaded();
    ASSERT_TRUE(loaded && loaded->picture);
    const std::optional<std::vector<uint8_t>> encoded = item->TakeEncoded();
    ASSERT_TRUE(encoded);

    // Its bytes, written at the turn, are the file the turn would write.
    JobOptions options;
    options.png = png;
    ASSERT_TRUE(WriteOutput(*loaded->picture, item->source(),
                            item->source() + ".turn.png", options)
                    .converted());
    ASSERT_TRUE(WriteEncodedOutput(*encoded, item->source(),
                                   item->source() + ".ahead.png", options)
                    .converted());
    EXPECT_EQ(Read(item->source() + ".ahead.png"),
              Read(item->source() + ".turn.png"));
    // And the output checks still hold for them.
    EXPECT_EQ(
        WriteEncodedOutput(*encoded, item->source(), item->source(), options)
            .outcome,
        Outcome::kOutputIsSource);
  }
  EXPECT_EQ(Loads().size(), 3u);
}

TEST_F(WorkAheadTest, AFileChangedSinceItWasReadIsLeftToItsTurn) {
  const struct {
    const char* name;
    void (*change)(const std::string& path, const std::string& dir);
  } cases[] = {
      {"replaced, as an earlier item's output replaces its file",
       [](const std::string& path, const std::string& dir) {
         Write(dir + "/new", "the new bytes");
         fs::rename(dir + "/new", path);
       }},
      {"rewritten in place",
       [](const std::string& path, const std::string&) {
         Write(path, "other bytes, more of them");
       }},
      {"removed",
       [](const std::string& path, const std::string&) { fs::remove(path); }},
  };
  WorkAhead ahead(CountingLoader(), {}, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File("a.bmp", "the old bytes");
    const auto item = ahead.Queue(path);
    ASSERT_NE(item, nullptr);
    item->WaitDone();
    c.change(path, dir_);
    EXPECT_FALSE(item->TakeLoaded());
    EXPECT_FALSE(item->TakeEncoded());
  }
}

TEST_F(WorkAheadTest, LeavesToTheTurnWhatItCannotOrShouldNotHold) {
  const std::string small = File("small.bmp", "abc");
  const std::string large = File("large.bmp", std::string(100, 'L'));
  imaging::PngOptions png;
  png.whole_image_limit = 64;
  {
    WorkAhead ahead(CountingLoader(), png, 1);
    EXPECT_EQ(ahead.Queue(dir_ + "/missing.bmp"), nullptr);
    EXPECT_EQ(ahead.Queue(large), nullptr);  // above the limit
    const auto item = ahead.Queue(small);
    ASSERT_NE(item, nullptr);
    item->WaitDone();
    EXPECT_TRUE(item->TakeLoaded());
  }
  {
    WorkAhead no_workers(CountingLoader(), png, 0);
    EXPECT_EQ(no_workers.Queue(small), nullptr);
  }
  {
    // A small file whose picture is large (as compressed formats decode)
    // is not held until its turn.
    const PictureLoader decodes_large = [](const std::string& path) {
      const std::shared_ptr<const imaging::Picture> row = GreyRowOf(path);
      imaging::ImageInfo info = row->info();
      info.height = 100;
      return std::make_shared<imaging::MemoryPicture>(
          info, std::vector<uint8_t>(size_t{info.width} * info.height, 1));
    };
    WorkAhead ahead(decodes_large, png, 1);
    const auto item = ahead.Queue(small);
    ASSERT_NE(item, nullptr);
    item->WaitDone();
    EXPECT_FALSE(item->TakeLoaded());
    EXPECT_FALSE(item->TakeEncoded());
  }
  EXPECT_EQ(Loads(), std::vector<std::string>{small});
}

TEST_F(WorkAheadTest, AFailedLoadIsKeptForItsTurn) {
  WorkAhead ahead(CountingLoader(), {}, 1);
  const auto item = ahead.Queue(File("empty.bmp", ""));
  ASSERT_NE(item, nullptr);
  item->WaitDone();
  const std::optional<LoadedSource> loaded = item->TakeLoaded();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->picture, nullptr);
  EXPECT_EQ(loaded->failure.outcome, Outcome::kNotRead);
  EXPECT_EQ(loaded->failure.detail, "empty file");
  EXPECT_TRUE(loaded->error);
  EXPECT_FALSE(item->TakeEncoded());
}

TEST_F(WorkAheadTest, CancelledWorkStopsInOrderAndTheQueueGoesIdle) {
  // The first load waits until the test lets it go, so that the second item
  // is still queued when everything is cancelled.
  std::promise<void> go;
  std::shared_future<void> gone = go.get_future().share();
  std::promise<void> started;
  const PictureLoader load = [&](const std::string& path) {
    if (path.ends_with("first.bmp")) {
      started.set_value();
      gone.wait();
    }
    return CountingLoader()(path);
  };
  WorkAhead ahead(load, {}, 1);
  const auto first = ahead.Queue(File("first.bmp", "one"));
  const auto second = ahead.Queue(File("second.bmp", "two"));
  ASSERT_TRUE(first && second);
  started.get_future().wait();
  EXPECT_FALSE(ahead.Idle());
  ahead.CancelAll();
  go.set_value();
  ahead.WaitIdle();
  EXPECT_TRUE(first->Done() && second->Done());
  // The load in hand ran to its end; its encoding and the queued item's
  // work did not start.
  EXPECT_TRUE(first->TakeLoaded());
  EXPECT_FALSE(first->TakeEncoded());
  EXPECT_FALSE(second->TakeLoaded());
  EXPECT_EQ(Loads(), std::vector<std::string>{first->source()});
}

}  // namespace
}  // namespace tessaline
