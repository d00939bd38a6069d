// The encoder's exact output, pinned: hashes of whole encoded files, taken
// from a build known to be right, over every layout, effort and path (whole,
// sampled, striped, helper threads, the unfiltered trial, metadata chunks).
// Reworking the encoder's insides must leave every one of them as it is; a
// deliberate change of output updates them in a commit that says why.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "imaging/png/png_encoder.h"
#include "png_test_util.h"

namespace tessaline::imaging {
namespace {

using testing::MakeLargeRgbPicture;
using testing::MakePicture;
using testing::MakeScreenshotPicture;

// A ByteSink that keeps no bytes and folds each Write into one running hash instead. The state
// carries across calls, so the result depends only on the bytes in order, not on how the encoder
// splits its writes.
class HashSink : public ByteSink {
 public:
  // FNV-1a over every byte, and the length.
  void Write(const uint8_t* data, size_t size) override {
    // Each byte is XORed in before the multiply, which is FNV-1a's order. The uint64_t product
    // wraps modulo 2^64, as unsigned arithmetic is defined to do.
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3;
    length += size;
  }
  // FNV-1a's 64-bit starting value. EncodedHash makes a fresh sink for each encode, so no case's
  // bytes leak into another's hash.
  uint64_t hash = 0xCBF29CE484222325;
  size_t length = 0;
};

// Always 0x followed by 16 uppercase digits: 19 chars is 2 + 16 + the terminator. For example,
// 0x1F prints as 0x000000000000001F. A failing EXPECT_EQ therefore shows both values in the
// tables' own form, ready to paste.
std::string Hex(uint64_t v) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016" PRIX64, v);
  return text;
}

// The byte count is XORed into the content hash, so output whose length changes also changes the
// pinned value.
uint64_t EncodedHash(const Picture& picture, const PngOptions& options) {
  HashSink sink;
  EncodePng(picture, sink, options);
  return sink.hash ^ sink.length;
}

// Defaults are a 64 MiB whole-image limit (64 << 20 = 67108864), 2 MiB stripes and one thread.
// Passing 0 as the limit puts every picture over it, forcing stripes.
PngOptions With(PngEffort effort, size_t whole_image_limit = size_t{64} << 20,
                size_t stripe_bytes = size_t{2} << 20, int threads = 1) {
  return testing::OptionsWith(effort, whole_image_limit, stripe_bytes, threads);
}

// Row f of kSmallWhole and kSmallStriped holds the pins for kFormats[f]. Adding or reordering
// formats means reordering both tables to match.
constexpr PixelFormat kFormats[] = {
    PixelFormat::kIndexed1, PixelFormat::kIndexed2, PixelFormat::kIndexed4,
    PixelFormat::kIndexed8, PixelFormat::kGray8,    PixelFormat::kGray16,
    PixelFormat::kRgb8,     PixelFormat::kRgba8,    PixelFormat::kRgb16,
    PixelFormat::kRgba16};
// Column e of both tables is the pin for kEfforts[e].
constexpr PngEffort kEfforts[] = {PngEffort::kFast, PngEffort::kDefault,
                                  PngEffort::kSmallest};

// Small pictures, whole path (streamed for fast smooth ones), per layout and
// effort (fast, default, smallest).
constexpr uint64_t kSmallWhole[10][3] = {
    {0xA6EBC3C89C87DE4F, 0x830C82655FE31B04, 0x976F43B10C64F73D},
    {0x587696C6C2B75865, 0xB517E04666135102, 0x572E130CA78CB0A5},
    {0x2775CA04BB2ED97C, 0x32BBBCB1BDC502C2, 0xF26F4D644F2B24A3},
    {0x91CEACEBFA72BDDE, 0xC0FC838D8141FDBF, 0x248927217F434639},
    {0x4462044F23AC69C2, 0xFE904E1B36D98A0A, 0x8E98F25BFC2B5309},
    {0x79651BF599E875D2, 0xA49ECD851F0AB0CA, 0xA75A91EB19126827},
    {0xAF3578BDA0633F65, 0x78395B046D53881B, 0x138210C39BA12F16},
    {0x1C0BDB1A6AD03914, 0x87AA218F8715489B, 0xD95C4D294E32F9DB},
    {0xC974C6F4CCD1714E, 0x69728C1B0A7F9EB2, 0x6E7BEDA027C8B92F},
    {0x27872D56EEFFFB59, 0x331508F91F5D6190, 0xCC4EB1ACE131BB4A},
};

// The same layouts in stripes of 7000 bytes, so that each spans many.
constexpr uint64_t kSmallStriped[10][3] = {
    {0xE71AD054B94FCE08, 0xCE7C30E4755C57CB, 0x70C6358F558FE3D4},
    {0x0B9636B411BD0912, 0xD7AF092F8BCB3E8F, 0x0980DD1DC08C294A},
    {0x74674DD63B1E48AA, 0x36043C6F580ED0A5, 0x43A723299AB7340E},
    {0x60B432F3CA4D8604, 0xD879353FE98EEEEB, 0x0C13B53C369388B2},
    {0x4462044F23AC69C2, 0x626CB01EF6F54ED0, 0xB4C7D129392498D0},
    {0x79651BF599E875D2, 0x2B1219A5CC10D956, 0xB3885E5A4C198D3A},
    {0x3046D3F36F73AB9F, 0x714AAA2E9E9C7F8C, 0xE62F733840D00DA4},
    {0xE40EB4952C91AF4C, 0x27D3A938C703A15B, 0x64288349E06E43E0},
    {0xF5F51A382F423204, 0xF7A8E678F0BD924B, 0x95948B625B5C3BBF},
    {0x3A26D4DC8079F99D, 0xC3EE7C153C68E521, 0x342078D87CD699EE},
};

// 10 layouts × 3 efforts × 2 paths give 60 pins. Each layout's picture is made once and reused for
// all six encodes.
TEST(PngOutputPinTest, SmallPicturesOfEveryLayoutAndEffort) {
  for (size_t f = 0; f < std::size(kFormats); ++f) {
    // Odd sizes leave padding bits and short last stripes.
    const MemoryPicture picture = MakePicture(kFormats[f], 75, 37, 3);
    for (size_t e = 0; e < std::size(kEfforts); ++e) {
      // The indices name the table row and column that a failure refers to.
      SCOPED_TRACE(::testing::Message() << "format " << f << " effort " << e);
      EXPECT_EQ(Hex(EncodedHash(picture, With(kEfforts[e]))),
                Hex(kSmallWhole[f][e]));
      // A limit of 0 sends even this small picture to the stripe path. Stripes of 7000 bytes are
      // cut into whole rows, so the 75-pixel width leaves a short last stripe.
      EXPECT_EQ(Hex(EncodedHash(picture, With(kEfforts[e], 0, 7000))),
                Hex(kSmallStriped[f][e]));
    }
  }
}

// Returns a copy of the picture with the same pixels, a chosen colour space and fixed resolution
// values. Only the ICC case gets a profile: 300 bytes from i * 7 % 23, each in 0..22. The sRGB
// case therefore pins output with resolution but without a profile.
MemoryPicture WithMetadata(MemoryPicture picture, ColorSpace space) {
  ImageInfo info = picture.info();
  info.color_space = space;
  info.x_pixels_per_metre = 2835;
  info.y_pixels_per_metre = 3780;
  if (space == ColorSpace::kIccProfile) {
    for (int i = 0; i < 300; ++i)
      info.icc_profile.push_back(static_cast<uint8_t>(i * 7 % 23));
  }
  return MemoryPicture(std::move(info), picture.pixels());
}

// Each case pairs a picture builder with options and the pinned hash of the whole encoded file.
TEST(PngOutputPinTest, EveryPathOfTheEncoder) {
  struct Case {
    const char* name;
    // A builder rather than a picture, so each large picture is made only when its case runs and
    // is dropped afterwards.
    std::function<MemoryPicture()> picture;
    PngOptions options;
    uint64_t hash;
  };
  using E = PngEffort;
  const auto large_grainy = [] { return MakeLargeRgbPicture(false); };
  const auto large_repeating = [] { return MakeLargeRgbPicture(true); };
  const auto photo = [] { return MakePicture(PixelFormat::kRgb8, 700, 520); };
  const auto flat = [] { return MakeScreenshotPicture(640, 400); };
  const auto palette = [] {
    return MakePicture(PixelFormat::kIndexed8, 1500, 900, 5);
  };
  const auto deep = [] { return MakePicture(PixelFormat::kRgba16, 400, 300); };
  // "grainy, 3 threads" shares its pin with the first case. Three threads with 1 MiB limits and
  // stripes must produce the very same bytes as the single-threaded default.
  const Case cases[] = {
      // Default effort above a megabyte: the first rows pick the coder.
      {"grainy, sampled into run-length stripes", large_grainy,
       With(E::kDefault), 0xF9C51625ED4323C5},
      {"repeating, sampled to the matcher", large_repeating, With(E::kDefault),
       0x8C59B3E6F615557B},
      {"grainy with repeats, sampled into thorough run-length stripes",
       testing::MakeGrainyPictureWithRepeats, With(E::kDefault),
       0x6B2659590ECA449F},
      {"photo-like, sampled", photo, With(E::kDefault), 0xFDC3C5F66C7A56CB},
      {"grainy, fast", large_grainy, With(E::kFast), 0x5A634FB711BAF887},
      {"grainy, smallest", large_grainy, With(E::kSmallest),
       0x73EA9910F77029EC},
      {"grainy, 3 threads", large_grainy,
       With(E::kDefault, 1 << 20, 1 << 20, 3), 0xF9C51625ED4323C5},
      {"repeating, smallest in stripes of zlib and run-length", large_repeating,
       With(E::kSmallest, 0, 300000, 2), 0x4CC3DB9D5BBCD663},
      // Smallest effort: the cost-driven parser, shallow on flat pictures.
      {"screenshot, smallest", flat, With(E::kSmallest), 0xC58243AC73D879FD},
      {"screenshot, default", flat, With(E::kDefault), 0xBF58A7A76231A8EC},
      {"screenshot, fast", flat, With(E::kFast), 0xDC71C45E317F02C3},
      {"palette, default", palette, With(E::kDefault), 0x65566EE71E180158},
      {"palette, fast", palette, With(E::kFast), 0xCE79C9F04622D914},
      {"palette, zlib stripes", palette, With(E::kDefault, 1 << 20, 100000, 2),
       0x1650C5F52DD0B49F},
      {"16-bit, smallest", deep, With(E::kSmallest), 0x6A335C2FC1B0936B},
      {"16-bit, default stripes", deep, With(E::kDefault, 0, 50000),
       0xD580F540D7C5E63E},
      {"16-bit, fast, one-row stripes", deep, With(E::kFast, 0, 1),
       0x3B8F7FDFEF485905},
      {"icc and resolution",
       [] {
         return WithMetadata(MakePicture(PixelFormat::kRgb8, 40, 30),
                             ColorSpace::kIccProfile);
       },
       With(E::kDefault), 0xDCAF75FB194A7E23},
      {"srgb and resolution",
       [] {
         return WithMetadata(MakePicture(PixelFormat::kRgb8, 40, 30),
                             ColorSpace::kSrgb);
       },
       With(E::kDefault), 0xA3A60B3D89B8CDDE},
  };
  // The case name in the trace identifies which pin to update.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The picture is rebuilt on each call, so no case depends on another case's picture.
    EXPECT_EQ(Hex(EncodedHash(c.picture(), c.options)), Hex(c.hash));
  }
}

}  // namespace
}  // namespace tessaline::imaging
