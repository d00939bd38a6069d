// The encoder's plan for each kind of picture: which path, which coders at
// which levels, filtered or not, how stripes are cut and how many threads
// share them; and the second step that a sample of the first rows settles.
#include "imaging/png/png_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/png/png_cost_driven_deflater.h"
#include "imaging/png/png_run_length_deflater.h"
#include "png_test_util.h"

namespace tessaline::imaging::png {

void PrintTo(const EncodePlan& p, std::ostream* os) {
  *os << (p.path == EncodePlan::Path::kWhole ? "whole" : "stripes")
      << (p.filter == FilterMode::kAdaptive ? ", filtered" : ", unfiltered")
      << "; whole: run_length " << p.whole.run_length << " matcher_level "
      << p.whole.matcher_level << " parser " << static_cast<int>(p.whole.parser)
      << " sample_bytes " << p.whole.sample_bytes << " classic_filter_trial "
      << p.whole.classic_filter_trial << " zlib_level " << p.whole.zlib_level
      << "; stripes: run_length " << p.stripes.run_length << " thorough "
      << p.stripes.thorough << " strings "
      << static_cast<int>(p.stripes.strings) << " zlib_level "
      << p.stripes.zlib_level << " and " << p.stripes.second_zlib_level
      << " rows " << p.stripes.rows << " threads " << p.stripes.threads;
}

namespace {

using Path = EncodePlan::Path;
constexpr FilterMode kFiltered = FilterMode::kAdaptive;
constexpr FilterMode kUnfiltered = FilterMode::kNone;
constexpr auto kNoStrings = EncodePlan::Stripes::Strings::kNone;
constexpr auto kQuickStrings = EncodePlan::Stripes::Strings::kQuick;
constexpr auto kThoroughStrings = EncodePlan::Stripes::Strings::kThorough;

ImageInfo Layout(PixelFormat format, uint32_t width, uint32_t height) {
  ImageInfo info;
  info.format = format;
  info.width = width;
  info.height = height;
  return info;
}

struct Options {
  PngEffort effort = PngEffort::kDefault;
  size_t whole_image_limit = size_t{64} << 20;
  size_t stripe_bytes = size_t{2} << 20;
  int threads = 1;

  PngOptions Get() const {
    return testing::OptionsWith(effort, whole_image_limit, stripe_bytes,
                                threads);
  }
};

constexpr PngEffort kFast = PngEffort::kFast;
constexpr PngEffort kSmallest = PngEffort::kSmallest;
constexpr size_t kMiB = size_t{1} << 20;
constexpr auto kBySample = EncodePlan::Whole::Parser::kBySample;
constexpr auto kShallow = EncodePlan::Whole::Parser::kShallow;

EncodePlan WholePlan(FilterMode filter, EncodePlan::Whole whole,
                     EncodePlan::Stripes stripes = {}) {
  EncodePlan plan;
  plan.path = Path::kWhole;
  plan.filter = filter;
  plan.whole = whole;
  plan.stripes = stripes;
  return plan;
}

EncodePlan StripePlan(FilterMode filter, EncodePlan::Stripes stripes) {
  EncodePlan plan;
  plan.path = Path::kStripes;
  plan.filter = filter;
  plan.stripes = stripes;
  return plan;
}

TEST(EncodePlanTest, ChoosePlanForEachLayoutAndEffort) {
  // Filtered bytes (row bytes + 1, times height), for reading the cases:
  const ImageInfo small = Layout(PixelFormat::kRgb8, 100, 100);    // 30100
  const ImageInfo large = Layout(PixelFormat::kRgb8, 2000, 1000);  // 6.0 M
  const ImageInfo huge = Layout(PixelFormat::kRgb8, 6000, 4000);   // 72 M
  const ImageInfo palette = Layout(PixelFormat::kIndexed8, 2000, 1000);
  const ImageInfo packed = Layout(PixelFormat::kIndexed1, 999, 50);
  const ImageInfo deep = Layout(PixelFormat::kRgb16, 1000, 1000);  // 6.0 M
  // 1 MiB exactly, and one row of 1024 bytes less.
  const ImageInfo one_mib = Layout(PixelFormat::kGray8, 1023, 1024);
  const ImageInfo under_one_mib = Layout(PixelFormat::kGray8, 1023, 1023);
  struct Case {
    const char* name;
    ImageInfo info;
    Options options;
    EncodePlan plan;
  };
  const Case cases[] = {
      // Smooth pictures: filtered, run-length deflater and/or matcher.
      {"small, fast: streamed",
       small,
       {.effort = kFast},
       StripePlan(kFiltered, {.run_length = true,
                              .thorough = true,
                              .strings = kQuickStrings,
                              .one_code = true,
                              .rows = 100,
                              .threads = 1})},
      {"small, default: both coders",
       small,
       {},
       WholePlan(kFiltered, {.run_length = true,
                             .matcher_level = 6,
                             .classic_filter_trial = true})},
      {"small, smallest: run-length, the parser as trials say, the strongest "
       "matcher and zlib",
       small,
       {.effort = kSmallest},
       WholePlan(kFiltered, {.run_length = true,
                             .matcher_level = 12,
                             .parser = kBySample,
                             .classic_filter_trial = true,
                             .zlib_level = 9})},
      {"under 1 MiB, default: both coders",
       under_one_mib,
       {},
       WholePlan(kFiltered, {.run_length = true,
                             .matcher_level = 6,
                             .classic_filter_trial = true})},
      // A sample of trial pieces spread over the whole picture chooses the
      // coder.
      {"1 MiB, default: sampled",
       one_mib,
       {},
       WholePlan(kFiltered,
                 {.matcher_level = 6,
                  .sample_bytes = kMiB,
                  .classic_filter_trial = true},
                 {.run_length = true,
                  .thorough = true,
                  .strings = kThoroughStrings,
                  .rows = 256,
                  .threads = 1})},
      {"large, default: sampled",
       large,
       {.threads = 4},
       WholePlan(kFiltered,
                 {.matcher_level = 6,
                  .sample_bytes = 6001000,
                  .classic_filter_trial = true},
                 {.run_length = true,
                  .thorough = true,
                  .strings = kThoroughStrings,
                  .rows = 43,
                  .threads = 4})},
      {"large, smallest: run-length, the parser as trials say, the matcher",
       large,
       {.effort = kSmallest},
       WholePlan(kFiltered, {.run_length = true,
                             .matcher_level = 10,
                             .parser = kBySample,
                             .classic_filter_trial = true})},
      {"large, fast: streamed in cache-sized stripes",
       large,
       {.effort = kFast, .threads = 2},
       StripePlan(kFiltered, {.run_length = true,
                              .thorough = true,
                              .strings = kQuickStrings,
                              .one_code = true,
                              .rows = 43,
                              .threads = 2})},
      {"huge, default: run-length stripes",
       huge,
       {.threads = 8},
       StripePlan(kFiltered, {.run_length = true,
                              .thorough = true,
                              .strings = kThoroughStrings,
                              .rows = 14,
                              .threads = 8})},
      // Over the limit, the smallest effort codes the default effort's
      // stripes with zlib's strongest level too, and keeps the smaller.
      {"huge, smallest: the default effort's stripes, by zlib too",
       huge,
       {.effort = kSmallest},
       StripePlan(kFiltered, {.run_length = true,
                              .thorough = true,
                              .strings = kThoroughStrings,
                              .zlib_level = 9,
                              .rows = 14,
                              .threads = 1})},
      {"16-bit, default: sampled",
       deep,
       {},
       WholePlan(kFiltered,
                 {.matcher_level = 6,
                  .sample_bytes = 6001000,
                  .classic_filter_trial = true},
                 {.run_length = true,
                  .thorough = true,
                  .strings = kThoroughStrings,
                  .rows = 43,
                  .threads = 1})},
      {"16-bit, fast: streamed",
       deep,
       {.effort = kFast},
       StripePlan(kFiltered, {.run_length = true,
                              .thorough = true,
                              .strings = kQuickStrings,
                              .one_code = true,
                              .rows = 43,
                              .threads = 1})},
      // Palette and packed pictures: unfiltered, matcher only, also fast.
      {"palette, fast",
       palette,
       {.effort = kFast},
       WholePlan(kUnfiltered, {.matcher_level = 1})},
      {"palette, default",
       palette,
       {},
       WholePlan(kUnfiltered, {.matcher_level = 6})},
      {"palette, smallest: the parser, shallow, and the matcher",
       palette,
       {.effort = kSmallest},
       WholePlan(kUnfiltered, {.matcher_level = 10, .parser = kShallow})},
      {"packed 1-bit, fast",
       packed,
       {.effort = kFast},
       WholePlan(kUnfiltered, {.matcher_level = 1})},
      {"palette over the limit: zlib stripes",
       palette,
       {.whole_image_limit = kMiB, .stripe_bytes = 200000, .threads = 3},
       StripePlan(kUnfiltered, {.zlib_level = 6, .rows = 99, .threads = 3})},
      {"palette over the limit, fast: one stripe",
       palette,
       {.effort = kFast, .whole_image_limit = kMiB},
       StripePlan(kUnfiltered, {.zlib_level = 1, .rows = 1000, .threads = 1})},
      // whole_image_limit: pictures up to it stay whole.
      {"at the limit: whole",
       small,
       {.whole_image_limit = 30100},
       WholePlan(kFiltered, {.run_length = true,
                             .matcher_level = 6,
                             .classic_filter_trial = true})},
      {"a byte over the limit: stripes",
       small,
       {.whole_image_limit = 30099},
       StripePlan(kFiltered, {.run_length = true,
                              .thorough = true,
                              .strings = kThoroughStrings,
                              .rows = 100,
                              .threads = 1})},
      // stripe_bytes: whole rows per stripe, at least one; run-length
      // stripes at most 256 KiB; no more threads than stripes.
      {"stripes of one row",
       huge,
       {.whole_image_limit = 0, .stripe_bytes = 1},
       StripePlan(kFiltered, {.run_length = true,
                              .thorough = true,
                              .strings = kThoroughStrings,
                              .rows = 1,
                              .threads = 1})},
      {"run-length stripes capped",
       large,
       {.whole_image_limit = 0, .stripe_bytes = 10 * kMiB},
       StripePlan(kFiltered, {.run_length = true,
                              .thorough = true,
                              .strings = kThoroughStrings,
                              .rows = 43,
                              .threads = 1})},
      {"palette over the limit, smallest: zlib stripes at two levels",
       palette,
       {.effort = kSmallest,
        .whole_image_limit = kMiB,
        .stripe_bytes = 200000,
        .threads = 3},
       StripePlan(kUnfiltered, {.zlib_level = 9,
                                .second_zlib_level = 6,
                                .rows = 99,
                                .threads = 3})},
      {"5 stripes for 8 threads",
       small,
       {.whole_image_limit = 0, .stripe_bytes = 7000, .threads = 8},
       StripePlan(kFiltered, {.run_length = true,
                              .thorough = true,
                              .strings = kThoroughStrings,
                              .rows = 23,
                              .threads = 5})},
      {"no threads asked for",
       small,
       {.whole_image_limit = 0, .stripe_bytes = 7000, .threads = 0},
       StripePlan(kFiltered, {.run_length = true,
                              .thorough = true,
                              .strings = kThoroughStrings,
                              .rows = 23,
                              .threads = 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChoosePlan(c.info, c.options.Get()), c.plan);
  }
}

// Every filtered row of a picture, as the encoder samples them.
std::vector<uint8_t> Filtered(const MemoryPicture& picture) {
  return testing::FilteredRows(picture);
}

TEST(EncodePlanTest, SampleKeepsTheMatcherWhereItCodesSmaller) {
  const MemoryPicture grainy = testing::MakeLargeRgbPicture(false);
  const EncodePlan sampled = ChoosePlan(grainy.info(), {});
  ASSERT_GT(sampled.whole.sample_bytes, 0u);

  // A grainy photograph: run-length stripes that look for no strings.
  EncodePlan::Stripes runs = sampled.stripes;
  runs.strings = kNoStrings;
  const EncodePlan photo = ChooseCoderFromSample(sampled, Filtered(grainy));
  EXPECT_EQ(photo, StripePlan(kFiltered, runs));

  // Long repeats of whole rows: the matcher codes them a little smaller
  // than the run-length deflater's thorough search, so it stays.
  const EncodePlan repeats = ChooseCoderFromSample(
      sampled, Filtered(testing::MakeLargeRgbPicture(true)));
  EXPECT_EQ(repeats, WholePlan(kFiltered, {.matcher_level = 6,
                                           .classic_filter_trial = true}));

  // A grainy photograph with some stretches of rows repeated: the thorough
  // search codes it smaller than the matcher, and the sample has found that
  // strings pay, so the first stripe is not asked again.
  const EncodePlan some_repeats = ChooseCoderFromSample(
      sampled, Filtered(testing::MakeGrainyPictureWithRepeats()));
  ASSERT_EQ(sampled.stripes.strings, kThoroughStrings);
  EncodePlan::Stripes strings = sampled.stripes;
  strings.strings_pay = true;
  EXPECT_EQ(some_repeats, StripePlan(kFiltered, strings));

  // Text, whose glyphs recur in many places, wants the matcher's chains.
  const EncodePlan text = ChooseCoderFromSample(
      sampled, Filtered(testing::MakeScreenshotPicture(1100, 1000)));
  EXPECT_EQ(text, WholePlan(kFiltered, {.matcher_level = 6,
                                        .classic_filter_trial = true}));

  // Grain above text: the first rows alone would send the picture to runs,
  // which lose to the matcher on the text below; the sample sees it all.
  const std::vector<uint8_t> grain_above_text =
      Filtered(testing::MakeGrainAboveText());
  ASSERT_EQ(ChooseCoderFromSample(sampled,
                                  {grain_above_text.data(), size_t{2} * kMiB}),
            StripePlan(kFiltered, runs));
  EXPECT_EQ(
      ChooseCoderFromSample(sampled, grain_above_text),
      WholePlan(kFiltered, {.matcher_level = 6, .classic_filter_trial = true}));
}

// Trial pieces send pictures whose repeats the run-length deflater misses to
// the parser, deep where it saves most unless the output is tiny anyway, and
// leave noise to the run-length deflater.
TEST(EncodePlanTest, ParserDepthFollowsWhatTrialsSave) {
  std::vector<uint8_t> noise(2 * kMiB);
  uint32_t seed = 5;
  for (auto& b : noise) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 24);
  }
  // Words of 40 bytes drawn from 256, two bytes of each changed: the last
  // place four bytes were seen, all the run-length deflater looks at, seldom
  // starts the longest repeat; the parser's search finds it.
  std::vector<uint8_t> words(noise.begin(), noise.begin() + 256 * 40);
  std::vector<uint8_t> some_repeats(noise.size());
  for (size_t i = 0; i + 40 <= some_repeats.size(); i += 40) {
    seed = seed * 1103515245 + 12345;
    const size_t word = (seed >> 16) % 256 * 40;
    std::copy_n(words.begin() + word, 40, some_repeats.begin() + i);
    for (int k = 0; k < 2; ++k) {
      seed = seed * 1103515245 + 12345;
      some_repeats[i + (seed >> 16) % 40] = static_cast<uint8_t>(seed >> 24);
    }
  }
  // A screenshot with one line of text in eight, the rest blank.
  const MemoryPicture text = testing::MakeScreenshotPicture(1200, 700);
  std::vector<uint8_t> sparse = text.pixels();
  const size_t rb = text.info().row_bytes();
  for (uint32_t y = 24; y < text.info().height; ++y)
    if ((y / 14) % 8 != 0) std::fill_n(sparse.begin() + y * rb, rb, 250);
  const std::vector<uint8_t> flat = testing::FilteredRows(
      MemoryPicture(text.info(), std::move(sparse)), 2 * kMiB);
  // Small inputs skip the trials and go deep.
  const std::vector<uint8_t> small(noise.begin(), noise.begin() + 100000);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& data;
    int depth;
  };
  const Case cases[] = {
      {"noise", noise, 0},
      {"repeats far back", some_repeats, CostDrivenDeflater::kDeep},
      {"screenshot", flat, CostDrivenDeflater::kShallow},
      {"small", small, CostDrivenDeflater::kDeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseParserDepth(c.data, 3), c.depth);
  }
}

}  // namespace
}  // namespace tessaline::imaging::png
