// One file's job as both front ends run it: how a failed load counts, the
// output that is the source itself, a write that cannot happen, and a write
// that replaces what was there, under names in any script.
#include "convert/conversion_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/error.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// Runs one file's job in a fresh temporary folder that holds only in.bmp, with loaders that return
// a fixed picture or fail on purpose. Each load failure must become an outcome and detail while
// the thrown exception is kept. Writing must refuse every spelling of the source path, including a
// link to it. A missing folder or a cancelled write must leave no file behind. Existing outputs
// under names in many scripts must be replaced by a PNG, and keep_source_time decides whether the
// output takes the source's modification time.
std::shared_ptr<const imaging::Picture> SmallPicture() {
  imaging::ImageInfo info;
  info.width = 3;
  info.height = 2;
  info.format = imaging::PixelFormat::kRgb8;
  // Three by two pixels of three bytes each need 18 bytes, which is the vector's length.
  return std::make_shared<imaging::MemoryPicture>(
      info, std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5,
                                 6, 7, 8, 9});
}

PictureLoader Loads(std::shared_ptr<const imaging::Picture> picture) {
  // The loader ignores the path and returns the same shared picture on every call.
  return [picture](const std::string&) { return picture; };
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ConversionJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (fs::temp_directory_path() / "job-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    source_ = dir_ + "/in.bmp";
    // The contents are not a bitmap. The loaders here never read the file, so only its path
    // matters.
    std::ofstream(source_) << "the source's bytes";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every entry of the folder but the source.
  int OtherEntries() const {
    int n = 0;
    // Adding a bool counts each entry other than the source. The iterator skips . and .., so zero
    // means no output or temporary file was left.
    for (const auto& e : fs::directory_iterator(dir_)) n += e.path() != source_;
    return n;
  }

  std::string dir_;
  std::string source_;
};

TEST_F(ConversionJobTest, FailedLoadsCountAsTheirCauseAndWriteNothing) {
  using Throw = void (*)();
  // An Error with kPathFileAccess counts as kNotRegularFile and every other failure as kNotRead.
  // The detail is the Error's description or the exception's message. bad_alloc and a thrown
  // non-exception get fixed wording, and a loader that returns null gets a note that the picture
  // is empty.
  const struct {
    const char* name;
    Throw raise;  // null: the loader gives no picture
    Outcome outcome;
    const char* detail;
  } cases[] = {
      {"not a picture",
       [] { throw Error(errnum::kInvalidPicture, "not a bitmap file"); },
       Outcome::kNotRead, "not a bitmap file"},
      {"a pipe", [] { throw Error(errnum::kPathFileAccess, "a pipe"); },
       Outcome::kNotRegularFile, "a pipe"},
      {"out of memory", [] { throw std::bad_alloc(); }, Outcome::kNotRead,
       "not enough memory"},
      {"another exception", [] { throw std::runtime_error("odd header"); },
       Outcome::kNotRead, "odd header"},
      {"something else", [] { throw 7; }, Outcome::kNotRead,
       "unexpected failure"},
      {"no picture", nullptr, Outcome::kNotRead, "the picture is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureLoader load =
        [&](const std::string&) -> std::shared_ptr<const imaging::Picture> {
      if (c.raise) c.raise();
      return nullptr;
    };
    const LoadedSource loaded = LoadSource(load, source_);
    EXPECT_EQ(loaded.picture, nullptr);
    EXPECT_EQ(loaded.failure.outcome, c.outcome);
    EXPECT_EQ(loaded.failure.detail, c.detail);
    // The front end that reports failures as thrown gets the original.
    ASSERT_TRUE(loaded.error);
    try {
      // Only an Error's description can be compared; for other types the check is that an
      // exception was stored.
      std::rethrow_exception(loaded.error);
    } catch (const Error& e) {
      EXPECT_STREQ(e.description(), c.detail);
    } catch (...) {
    }

    // ConvertFile with the same loader must report the same outcome and detail and write nothing.
    const JobResult result =
        ConvertFile(load, source_, dir_ + "/out.png", JobOptions{});
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.detail, c.detail);
    EXPECT_EQ(OtherEntries(), 0);
  }
}

TEST_F(ConversionJobTest, NeverWritesOverItsSource) {
  // The relative target resolves from the link's own folder, so link.bmp names in.bmp.
  fs::create_symlink("in.bmp", dir_ + "/link.bmp");
  for (const std::string& output :
       {source_, dir_ + "/./in.bmp", dir_ + "//in.bmp", dir_ + "/link.bmp"}) {
    SCOPED_TRACE(output);
    const JobResult r = WriteOutput(*SmallPicture(), source_, output, {});
    EXPECT_EQ(r.outcome, Outcome::kOutputIsSource);
    EXPECT_EQ(Read(source_), "the source's bytes");
  }
}

TEST_F(ConversionJobTest, AWriteThatCannotHappenLeavesNoTrace) {
  // The flag is set before the write starts, so that case can only end as cancelled.
  std::atomic<bool> cancelled{true};
  JobOptions cancel;
  cancel.png.cancel = &cancelled;
  const struct {
    const char* name;
    std::string output;
    JobOptions options;
    Outcome outcome;
  } cases[] = {
      {"missing folder", dir_ + "/missing/out.png", {}, Outcome::kNotWritten},
      {"cancelled", dir_ + "/out.png", cancel, Outcome::kCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JobResult r =
        ConvertFile(Loads(SmallPicture()), source_, c.output, c.options);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(OtherEntries(), 0);
  }
}

TEST_F(ConversionJobTest, WritesAndReplacesUnderNamesInAnyScript) {
  for (const char* name : {"plain.png", "Ελληνικά.png", "日本語 名前.png",
                           "עברית.png", "emoji 🎨.png", "caf\xE9.png"}) {
    SCOPED_TRACE(name);
    const std::string output = dir_ + "/" + name;
    // Each output exists first with other contents, so the job must replace it rather than skip
    // it.
    std::ofstream(output) << "old contents";
    const JobResult r =
        ConvertFile(Loads(SmallPicture()), source_, output, JobOptions{});
    EXPECT_TRUE(r.converted()) << r.detail;
    // The first eight bytes must be the PNG signature and not the old text.
    EXPECT_EQ(Read(output).substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
  EXPECT_EQ(OtherEntries(), 6);  // no temporary file left beside them
}

TEST_F(ConversionJobTest, KeepsTheSourcesTimeWhenAsked) {
  // Sets both times to one fixed second, so only a time copied from the source can match it.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source_.c_str(), times, 0), 0);
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    JobOptions options;
    options.keep_source_time = keep;
    const std::string output = dir_ + "/out.png";
    ASSERT_TRUE(ConvertFile(Loads(SmallPicture()), source_, output, options)
                    .converted());
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    // out.png is rewritten on each pass; only with keep does it carry the source's second.
    EXPECT_EQ(st.st_mtim.tv_sec == 1000000000, keep);
  }
}

}  // namespace
}  // namespace tessaline
