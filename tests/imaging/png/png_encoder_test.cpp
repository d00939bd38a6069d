// The encoder's promises: exact pixels in every layout, only the chunks the
// source justifies, identical bytes for identical input, and valid streams
// on both the whole-image and the striped path.
#include "imaging/png/png_encoder.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/error.h"
#include "png_test_util.h"

namespace tessaline::imaging {
namespace {

using testing::Chunk;
using testing::ListChunks;
using testing::MakePicture;
using testing::ReadPng;

class VectorSink : public ByteSink {
 public:
  void Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Encode(const Picture& picture,
                            const PngOptions& options = {}) {
  VectorSink sink;
  EncodePng(picture, sink, options);
  return sink.bytes;
}

// The bytes of a PNG's image data, all its IDAT chunks together.
size_t IdatBytes(const std::vector<uint8_t>& png) {
  size_t idat = 0;
  for (const Chunk& chunk : ListChunks(png))
    if (chunk.type == "IDAT") idat += chunk.data.size();
  return idat;
}

// The size of the zlib stream libdeflate makes of `rows` at `level`.
size_t LibdeflateZlibSize(const std::vector<uint8_t>& rows, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, rows.size()));
  const size_t n = libdeflate_zlib_compress(c, rows.data(), rows.size(),
                                            out.data(), out.size());
  libdeflate_free_compressor(c);
  return n;
}

std::vector<std::string> ChunkTypes(const std::vector<uint8_t>& png) {
  std::vector<std::string> types;
  for (const Chunk& c : ListChunks(png))
    if (types.empty() || types.back() != c.type) types.push_back(c.type);
  return types;
}

struct LayoutCase {
  PixelFormat format;
  int bit_depth;
  int color_type;
};

const LayoutCase kLayouts[] = {
    {PixelFormat::kIndexed1, 1, 3}, {PixelFormat::kIndexed2, 2, 3},
    {PixelFormat::kIndexed4, 4, 3}, {PixelFormat::kIndexed8, 8, 3},
    {PixelFormat::kGray8, 8, 0},    {PixelFormat::kGray16, 16, 0},
    {PixelFormat::kRgb8, 8, 2},     {PixelFormat::kRgba8, 8, 6},
    {PixelFormat::kRgb16, 16, 2},   {PixelFormat::kRgba16, 16, 6},
};

struct PathCase {
  const char* name;
  PngOptions options;
};

std::vector<PathCase> Paths() {
  PngOptions striped;  // tiny stripes so one small picture spans many
  striped.whole_image_limit = 0;
  striped.stripe_bytes = 7000;
  PngOptions striped_threads = striped;
  striped_threads.threads = 3;
  PngOptions fast;
  fast.effort = PngEffort::kFast;
  PngOptions smallest;
  smallest.effort = PngEffort::kSmallest;
  PngOptions striped_smallest = striped;
  striped_smallest.effort = PngEffort::kSmallest;
  return {{"whole", {}},
          {"fast", fast},
          {"smallest", smallest},
          {"striped", striped},
          {"striped-3-threads", striped_threads},
          {"striped-smallest", striped_smallest}};
}

TEST(PngEncoderTest, EveryLayoutRoundTripsExactlyOnEveryPath) {
  for (const PathCase& path : Paths()) {
    for (const LayoutCase& layout : kLayouts) {
      // Odd widths leave padding bits in packed rows.
      for (uint32_t width : {1u, 13u, 75u}) {
        SCOPED_TRACE(std::string(path.name) + " format " +
                     std::to_string(static_cast<int>(layout.format)) +
                     " width " + std::to_string(width));
        const MemoryPicture picture =
            MakePicture(layout.format, width, 37, width);
        const testing::DecodedPng png = ReadPng(Encode(picture, path.options));
        EXPECT_EQ(png.width, width);
        EXPECT_EQ(png.height, 37u);
        EXPECT_EQ(png.bit_depth, layout.bit_depth);
        EXPECT_EQ(png.color_type, layout.color_type);
        EXPECT_EQ(png.pixels, picture.pixels());
        EXPECT_EQ(png.palette, picture.info().palette);
      }
    }
  }
}

// Pictures large enough for many deflate blocks, long repeats and stripes,
// with flat areas, repeats and noise side by side.
TEST(PngEncoderTest, LargePicturesRoundTripOnEveryPath) {
  ImageInfo info;
  info.width = 700;
  info.height = 300;
  info.format = PixelFormat::kRgba8;
  std::vector<uint8_t> pixels(info.row_bytes() * info.height);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < info.height; ++y) {
    for (size_t i = 0; i < info.row_bytes(); ++i) {
      uint8_t& p = pixels[y * info.row_bytes() + i];
      noise = noise * 1103515245 + 12345;
      if (y < 50) {
        p = 200;  // flat
      } else if (y < 150) {
        p = static_cast<uint8_t>((i % 96) * 3);  // repeats at a long distance
      } else if (y < 250) {
        p = static_cast<uint8_t>(noise >> 24);
      } else {
        p = static_cast<uint8_t>(i / 7 + y);  // gradient
      }
    }
  }
  const MemoryPicture picture(info, pixels);
  for (const PathCase& path : Paths()) {
    SCOPED_TRACE(path.name);
    EXPECT_EQ(ReadPng(Encode(picture, path.options)).pixels, pixels);
  }
}

// Above a megabyte the default effort picks its coder from the first rows:
// grainy photographs, with or without some repeats, go to the run-length
// deflater (zlib level hint 0), text and rows repeated whole to the string
// matcher (hint 2, level 6). Either way
// every row must come back, including the ones filtered before the choice.
TEST(PngEncoderTest, DefaultEffortChoosesTheCoderAndKeepsEveryRow) {
  struct Case {
    const char* name;
    MemoryPicture (*make)();
    int level_hint;
  };
  const Case cases[] = {
      {"grainy", [] { return testing::MakeLargeRgbPicture(false); }, 0},
      {"repeating", [] { return testing::MakeLargeRgbPicture(true); }, 2},
      {"grainy with repeats", testing::MakeGrainyPictureWithRepeats, 0},
      {"text", [] { return testing::MakeScreenshotPicture(1100, 1000); }, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryPicture picture = c.make();
    const std::vector<uint8_t>& pixels = picture.pixels();
    const std::vector<uint8_t> png = Encode(picture);
    EXPECT_EQ(ReadPng(png).pixels, pixels);
    for (const Chunk& chunk : ListChunks(png)) {
      if (chunk.type != "IDAT") continue;
      ASSERT_GE(chunk.data.size(), 2u);
      EXPECT_EQ(chunk.data[1] >> 6, c.level_hint);
      break;
    }
  }
}

TEST(PngEncoderTest, PaletteAlphaOnlyWhenSomeEntryIsTranslucent) {
  MemoryPicture translucent = MakePicture(PixelFormat::kIndexed4, 8, 8);
  std::vector<PaletteEntry> opaque_palette = translucent.info().palette;
  for (auto& e : opaque_palette) e.a = 255;
  ImageInfo info = translucent.info();
  info.palette = opaque_palette;
  const MemoryPicture opaque(info, translucent.pixels());

  EXPECT_EQ(ChunkTypes(Encode(translucent)),
            (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
  EXPECT_EQ(ChunkTypes(Encode(opaque)),
            (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
  // tRNS stops at the last translucent entry.
  size_t last_translucent = 0;
  for (size_t i = 0; i < translucent.info().palette.size(); ++i)
    if (translucent.info().palette[i].a != 255) last_translucent = i;
  const auto chunks = ListChunks(Encode(translucent));
  EXPECT_EQ(chunks[2].data.size(), last_translucent + 1);
}

std::vector<uint8_t> FakeIccProfile() {
  std::vector<uint8_t> profile(200);
  for (size_t i = 0; i < profile.size(); ++i)
    profile[i] = static_cast<uint8_t>(i * 7);
  return profile;
}

// The first `count` grey levels of the depth of `format`, in order and
// opaque.
std::vector<PaletteEntry> GreyLevels(PixelFormat format, size_t count) {
  const uint32_t top = (1u << BitDepth(format)) - 1;
  std::vector<PaletteEntry> palette;
  for (size_t i = 0; i < count; ++i) {
    const auto v = static_cast<uint8_t>(i * 255 / top);
    palette.push_back({v, v, v, 255});
  }
  return palette;
}

// A palette of nothing but the grey levels of its depth, in order, is
// written as grey samples of that depth and no palette: the same pixels in
// fewer bytes. Any other palette stays.
TEST(PngEncoderTest, PaletteOfGreyLevelsIsWrittenAsGrey) {
  struct Case {
    const char* name;
    PixelFormat format;
    std::vector<PaletteEntry> palette;
    bool icc = false;
    int color_type;
  };
  std::vector<PaletteEntry> reversed = GreyLevels(PixelFormat::kIndexed1, 2);
  std::swap(reversed[0], reversed[1]);
  std::vector<PaletteEntry> one_off = GreyLevels(PixelFormat::kIndexed4, 16);
  one_off[9].g ^= 1;
  std::vector<PaletteEntry> translucent =
      GreyLevels(PixelFormat::kIndexed8, 256);
  translucent[200].a = 254;
  const Case cases[] = {
      {"black and white", PixelFormat::kIndexed1,
       GreyLevels(PixelFormat::kIndexed1, 2), false, 0},
      {"four levels", PixelFormat::kIndexed2,
       GreyLevels(PixelFormat::kIndexed2, 4), false, 0},
      {"sixteen levels", PixelFormat::kIndexed4,
       GreyLevels(PixelFormat::kIndexed4, 16), false, 0},
      {"256 levels", PixelFormat::kIndexed8,
       GreyLevels(PixelFormat::kIndexed8, 256), false, 0},
      {"the first levels only", PixelFormat::kIndexed8,
       GreyLevels(PixelFormat::kIndexed8, 100), false, 0},
      {"white first", PixelFormat::kIndexed1, reversed, false, 3},
      {"one level off", PixelFormat::kIndexed4, one_off, false, 3},
      {"a translucent level", PixelFormat::kIndexed8, translucent, false, 3},
      {"8-bit levels at depth 4", PixelFormat::kIndexed4,
       GreyLevels(PixelFormat::kIndexed8, 16), false, 3},
      {"a colour profile", PixelFormat::kIndexed8,
       GreyLevels(PixelFormat::kIndexed8, 256), true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryPicture made = MakePicture(c.format, 21, 9);
    ImageInfo info = made.info();
    info.palette = c.palette;
    if (c.icc) {
      info.color_space = ColorSpace::kIccProfile;
      info.icc_profile = FakeIccProfile();
    }
    // Indices past the palette do not occur in a picture's rows.
    std::vector<uint8_t> pixels = made.pixels();
    const int depth = BitDepth(c.format);
    for (uint8_t& byte : pixels) {
      uint8_t kept = 0;
      for (int shift = 8 - depth; shift >= 0; shift -= depth) {
        const uint32_t index = (byte >> shift) & ((1u << depth) - 1);
        kept |= static_cast<uint8_t>((index % c.palette.size()) << shift);
      }
      byte = kept;
    }
    const MemoryPicture picture(info, pixels);
    const std::vector<uint8_t> bytes = Encode(picture);
    const std::vector<Chunk> chunks = ListChunks(bytes);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].data[8], depth);
    EXPECT_EQ(chunks[0].data[9], c.color_type);
    const bool has_palette =
        std::any_of(chunks.begin(), chunks.end(),
                    [](const Chunk& chunk) { return chunk.type == "PLTE"; });
    EXPECT_EQ(has_palette, c.color_type == 3);
    // libpng reads no made-up colour profile.
    if (c.icc) continue;
    const testing::DecodedPng png = ReadPng(bytes);
    EXPECT_EQ(png.pixels, pixels);
    EXPECT_EQ(png.palette,
              c.color_type == 3 ? c.palette : std::vector<PaletteEntry>{});
  }
}

// The filter byte of each row of a PNG's image data.
std::vector<uint8_t> RowFilters(const std::vector<uint8_t>& png,
                                size_t row_bytes, uint32_t height) {
  std::vector<uint8_t> idat;
  for (const Chunk& chunk : ListChunks(png))
    if (chunk.type == "IDAT")
      idat.insert(idat.end(), chunk.data.begin(), chunk.data.end());
  std::vector<uint8_t> rows((row_bytes + 1) * height);
  uLongf size = rows.size();
  EXPECT_EQ(uncompress(rows.data(), &size, idat.data(), idat.size()), Z_OK);
  std::vector<uint8_t> filters;
  for (uint32_t y = 0; y < height; ++y)
    filters.push_back(rows[y * (row_bytes + 1)]);
  return filters;
}

// One channel of an RGB picture as the indices of an 8-bit palette of grey
// levels, as grey scans and drawings come.
MemoryPicture AsGreyLevels(const MemoryPicture& rgb) {
  ImageInfo info = rgb.info();
  info.format = PixelFormat::kIndexed8;
  info.palette = GreyLevels(PixelFormat::kIndexed8, 256);
  std::vector<uint8_t> pixels;
  for (size_t i = 1; i < rgb.pixels().size(); i += 3)
    pixels.push_back(rgb.pixels()[i]);
  return MemoryPicture(info, std::move(pixels));
}

// Grey text on white whose glyphs' pixels take any level, as antialiased
// line art does: filters flatten nothing in the glyphs and, chosen row by
// row, code the same glyph differently from line to line, while unfiltered
// every glyph repeats exactly.
MemoryPicture MakeGreyText(uint32_t width, uint32_t height) {
  std::mt19937 rng(11);
  uint8_t glyphs[24][12][8];
  for (auto& glyph : glyphs)
    for (auto& row : glyph)
      for (uint8_t& v : row) v = static_cast<uint8_t>(rng());
  std::vector<uint32_t> text(static_cast<size_t>(width / 8 + 1) *
                             (height / 14 + 1));
  for (uint32_t& g : text) g = rng() % 32;  // 24 and above: a space
  ImageInfo info;
  info.width = width;
  info.height = height;
  info.format = PixelFormat::kIndexed8;
  info.palette = GreyLevels(PixelFormat::kIndexed8, 256);
  std::vector<uint8_t> pixels(size_t{width} * height, 255);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t g = text[(y / 14) * (width / 8 + 1) + x / 8];
      if (y % 14 < 12 && g < 24)
        pixels[size_t{y} * width + x] = glyphs[g][y % 14][x % 8];
    }
  }
  return MemoryPicture(info, std::move(pixels));
}

// 8-bit grey levels are coded as grey samples, filtered where rows of the
// picture code smaller so (scans, photographs) and not where they code
// smaller unfiltered (text, line art), whether the picture is small enough
// to be tried whole or tried in pieces.
TEST(PngEncoderTest, GreyLevelsAreFilteredWhereFilteringCodesSmaller) {
  const MemoryPicture grain = AsGreyLevels(testing::MakeLargeRgbPicture(false));
  const MemoryPicture text = MakeGreyText(1100, 1000);
  const MemoryPicture small_grain =
      AsGreyLevels(MakePicture(PixelFormat::kRgb8, 300, 200));
  const MemoryPicture small_text = MakeGreyText(300, 200);
  struct Case {
    const char* name;
    const MemoryPicture& picture;
    bool filtered;
  };
  const Case cases[] = {{"grain", grain, true},
                        {"text", text, false},
                        {"small grain", small_grain, true},
                        {"small text", small_text, false}};
  for (const Case& c : cases) {
    for (const PngEffort effort : {PngEffort::kFast, PngEffort::kDefault}) {
      SCOPED_TRACE(std::string(c.name) + " effort " +
                   std::to_string(static_cast<int>(effort)));
      PngOptions options;
      options.effort = effort;
      const std::vector<uint8_t> png = Encode(c.picture, options);
      const testing::DecodedPng decoded = ReadPng(png);
      EXPECT_EQ(decoded.color_type, 0);
      EXPECT_EQ(decoded.pixels, c.picture.pixels());
      const std::vector<uint8_t> filters = RowFilters(
          png, c.picture.info().row_bytes(), c.picture.info().height);
      const bool filtered = std::any_of(filters.begin(), filters.end(),
                                        [](uint8_t f) { return f != 0; });
      EXPECT_EQ(filtered, c.filtered);
    }
  }
}

TEST(PngEncoderTest, KeepsResolutionAndColourSpaceAndNothingElse) {
  struct Case {
    const char* name;
    ColorSpace space;
    uint32_t xppm, yppm;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {"plain", ColorSpace::kUnknown, 0, 0, {"IHDR", "IDAT", "IEND"}},
      {"calibrated is not sayable",
       ColorSpace::kCalibrated,
       0,
       0,
       {"IHDR", "IDAT", "IEND"}},
      {"one resolution missing",
       ColorSpace::kUnknown,
       2835,
       0,
       {"IHDR", "IDAT", "IEND"}},
      {"resolution",
       ColorSpace::kUnknown,
       2835,
       3780,
       {"IHDR", "pHYs", "IDAT", "IEND"}},
      {"srgb", ColorSpace::kSrgb, 0, 0, {"IHDR", "sRGB", "IDAT", "IEND"}},
      {"icc",
       ColorSpace::kIccProfile,
       2835,
       3780,
       {"IHDR", "iCCP", "pHYs", "IDAT", "IEND"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageInfo info = MakePicture(PixelFormat::kRgb8, 4, 4).info();
    info.color_space = c.space;
    info.x_pixels_per_metre = c.xppm;
    info.y_pixels_per_metre = c.yppm;
    if (c.space == ColorSpace::kIccProfile) info.icc_profile = FakeIccProfile();
    const MemoryPicture picture(info,
                                MakePicture(PixelFormat::kRgb8, 4, 4).pixels());
    const std::vector<uint8_t> png = Encode(picture);
    EXPECT_EQ(ChunkTypes(png), c.chunks);
    for (const Chunk& chunk : ListChunks(png)) {
      if (chunk.type == "pHYs") {
        EXPECT_EQ(chunk.data, (std::vector<uint8_t>{0, 0, 0x0B, 0x13, 0, 0,
                                                    0x0E, 0xC4, 1}));
      } else if (chunk.type == "sRGB") {
        EXPECT_EQ(chunk.data, std::vector<uint8_t>{0});
      } else if (chunk.type == "iCCP") {
        const std::string name = "ICC Profile";
        ASSERT_GT(chunk.data.size(), name.size() + 2);
        EXPECT_EQ(
            std::string(chunk.data.begin(), chunk.data.begin() + name.size()),
            name);
        EXPECT_EQ(chunk.data[name.size()], 0);      // end of name
        EXPECT_EQ(chunk.data[name.size() + 1], 0);  // deflate
        std::vector<uint8_t> profile(1000);
        uLongf size = profile.size();
        ASSERT_EQ(uncompress(profile.data(), &size,
                             chunk.data.data() + name.size() + 2,
                             chunk.data.size() - name.size() - 2),
                  Z_OK);
        profile.resize(size);
        EXPECT_EQ(profile, FakeIccProfile());
      }
    }
  }
}

TEST(PngEncoderTest, EqualInputGivesEqualBytesWhateverTheThreads) {
  const MemoryPicture picture = MakePicture(PixelFormat::kRgb8, 301, 97);
  PngOptions one;
  one.whole_image_limit = 0;
  one.stripe_bytes = 5000;
  PngOptions four = one;
  four.threads = 4;
  EXPECT_EQ(Encode(picture), Encode(picture));
  EXPECT_EQ(Encode(picture, one), Encode(picture, four));
  // Repeats the run-length deflater finds through its table of strings, which
  // each thread keeps from stripe to stripe.
  const MemoryPicture repeats = testing::MakeLargeRgbPicture(true);
  PngOptions fast_one;
  fast_one.effort = PngEffort::kFast;
  PngOptions fast_two = fast_one;
  fast_two.threads = 2;
  // The default effort's stripes, searched thoroughly where a look at a
  // chunk finds strings paying.
  PngOptions default_one;
  default_one.whole_image_limit = 0;
  PngOptions default_three = default_one;
  default_three.threads = 3;
  for (const auto& [one_thread, more] :
       {std::pair{fast_one, fast_two}, std::pair{default_one, default_three}}) {
    SCOPED_TRACE(one_thread.effort == PngEffort::kFast ? "fast" : "default");
    const std::vector<uint8_t> bytes = Encode(repeats, one_thread);
    EXPECT_LT(bytes.size(), repeats.pixels().size() / 4);  // strings were used
    EXPECT_EQ(bytes, Encode(repeats, more));
    EXPECT_EQ(ReadPng(bytes).pixels, repeats.pixels());
  }
}

// A picture whose first rows are flat and whose rest has repeats, as a
// screenshot below a flat bar: the first stripe alone would say strings do
// not pay. The default effort's sample of its first rows finds that they do,
// and every stripe looks for them; with the fast effort each stripe finds it
// out for itself.
TEST(PngEncoderTest, StringsFoundBelowAFlatFirstStripeServeTheRest) {
  const MemoryPicture repeats = testing::MakeGrainyPictureWithRepeats();
  const ImageInfo& info = repeats.info();
  const size_t rb = info.row_bytes();
  // 200 flat rows: most of the first stripe (256 KiB), a small part of the
  // sample.
  ImageInfo taller = info;
  taller.height = info.height + 200;
  std::vector<uint8_t> pixels(rb * 200, uint8_t{90});
  pixels.insert(pixels.end(), repeats.pixels().begin(), repeats.pixels().end());
  const MemoryPicture flat_first(taller, pixels);
  PngOptions fast;
  fast.effort = PngEffort::kFast;
  for (const PngOptions& options : {PngOptions{}, fast}) {
    SCOPED_TRACE(options.effort == PngEffort::kFast ? "fast" : "default");
    const std::vector<uint8_t> png = Encode(flat_first, options);
    EXPECT_EQ(ReadPng(png).pixels, pixels);
    // The flat rows cost next to nothing; the repeats as much as alone.
    EXPECT_LT(png.size(), Encode(repeats, options).size() * 11 / 10);
  }
}

// On a picture of a few pixels the smallest effort's stream is no longer
// than libdeflate's strongest level or zlib's makes of the same filtered
// rows: a fixed-code block is a few bytes shorter than a stored one, zlib
// sometimes finds a byte or two more, and a few bytes are much of such a
// file.
TEST(PngEncoderTest, SmallestEffortOnATinyPictureMatchesTheStrongestCoders) {
  PngOptions smallest;
  smallest.effort = PngEffort::kSmallest;
  // Width, height and the picture's seed; zlib wins on the 8 x 2 one.
  for (const auto& [width, height, seed] :
       {std::tuple{3u, 2u, 1u}, std::tuple{300u, 2u, 1u},
        std::tuple{16u, 16u, 1u}, std::tuple{8u, 2u, 0u},
        std::tuple{40u, 30u, 1u}}) {
    const MemoryPicture picture =
        MakePicture(PixelFormat::kRgb8, width, height, seed);
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const std::vector<uint8_t> filtered = testing::FilteredRows(picture);
    const size_t strongest = LibdeflateZlibSize(filtered, 12);
    uLongf zlib = compressBound(static_cast<uLong>(filtered.size()));
    std::vector<uint8_t> zlib_out(zlib);
    ASSERT_EQ(compress2(zlib_out.data(), &zlib, filtered.data(),
                        static_cast<uLong>(filtered.size()), 9),
              Z_OK);
    const size_t idat = IdatBytes(Encode(picture, smallest));
    EXPECT_LE(idat, strongest);
    EXPECT_LE(idat, zlib);
  }
}

// The default effort's image data is at most 1% larger than a plain
// encoder's (each row filtered by the classic rule, libdeflate's level 6),
// on pictures whose first rows mislead (grain above text), on pictures where
// the classic rule beats the encoder's estimate (the synthetic ones, large
// and small), as on plain ones.
TEST(PngEncoderTest, DefaultEffortIsHeldToAPlainEncoder) {
  const struct {
    const char* name;
    MemoryPicture picture;
  } cases[] = {
      {"grain above text", testing::MakeGrainAboveText()},
      {"grain", testing::MakeLargeRgbPicture(false)},
      {"text", testing::MakeScreenshotPicture(1100, 1000)},
      {"classic rule, sampled", MakePicture(PixelFormat::kRgba8, 700, 520)},
      {"classic rule, small", MakePicture(PixelFormat::kRgb8, 40, 30)},
  };
  for (const auto& [name, picture] : cases) {
    SCOPED_TRACE(name);
    const size_t reference = LibdeflateZlibSize(
        testing::FilteredRows(picture, SIZE_MAX, png::FilterMode::kClassic), 6);
    EXPECT_LE(IdatBytes(Encode(picture, {})), reference * 101 / 100);
  }
}

// Whatever the picture, the smallest effort writes no more than the default
// one: on some (palette and grey pictures among them) the default effort's
// coders beat the smallest effort's own searches, and then its file is kept.
// Pictures too large to hold whole are coded in stripes, where the same
// holds stripe by stripe.
TEST(PngEncoderTest, SmallestEffortIsNoLargerThanDefaultAndFastNoSmaller) {
  PngOptions fast;
  fast.effort = PngEffort::kFast;
  PngOptions striped;  // small stripes, so that each picture spans many
  striped.whole_image_limit = 0;
  striped.stripe_bytes = 7000;
  std::vector<MemoryPicture> pictures;
  for (const LayoutCase& layout : kLayouts) {
    pictures.push_back(MakePicture(layout.format, 75, 37, 3));
    pictures.push_back(MakePicture(layout.format, 200, 150));
  }
  pictures.push_back(testing::MakeScreenshotPicture(640, 400));
  pictures.push_back(testing::MakeLargeRgbPicture(false));
  for (const PngOptions& path : {PngOptions{}, striped}) {
    PngOptions smallest = path;
    smallest.effort = PngEffort::kSmallest;
    for (const MemoryPicture& picture : pictures) {
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(picture.info().format) << ", "
                   << picture.info().width << "x" << picture.info().height
                   << (path.whole_image_limit == 0 ? ", striped" : ""));
      const size_t default_size = Encode(picture, path).size();
      const std::vector<uint8_t> smallest_png = Encode(picture, smallest);
      EXPECT_LE(smallest_png.size(), default_size);
      EXPECT_EQ(ReadPng(smallest_png).pixels, picture.pixels());
    }
  }
  const MemoryPicture picture = MakePicture(PixelFormat::kRgba8, 200, 150);
  EXPECT_GE(Encode(picture, fast).size(), Encode(picture).size());
}

// Pixel art (tiles of a few palette colours, repeated with changes) is
// where libdeflate's parses beat our own by much. The default effort's image
// data are never larger than libdeflate's level 6 (the reference it is held
// to) of the same rows, and on a picture this small the smallest effort's
// never larger than libdeflate's strongest level, 12.
TEST(PngEncoderTest, EffortsAreNoLargerThanLibdeflatesParseTheyAreHeldTo) {
  ImageInfo info = MakePicture(PixelFormat::kIndexed8, 1, 1).info();
  info.width = 320;
  info.height = 240;
  std::vector<uint8_t> pixels(size_t{info.width} * info.height);
  uint32_t seed = 3;
  std::vector<uint8_t> tiles(8 * 8 * 6);
  for (uint8_t& t : tiles) {
    seed = seed * 1103515245 + 12345;
    t = static_cast<uint8_t>((seed >> 16) % 5);
  }
  for (uint32_t y = 0; y < info.height; ++y) {
    for (uint32_t x = 0; x < info.width; ++x) {
      const uint32_t tile = (x / 8 * 7 + y / 8 * 3) % 6;
      seed = seed * 1103515245 + 12345;
      const bool speck = (seed >> 16) % 61 == 0;
      pixels[size_t{y} * info.width + x] =
          speck ? static_cast<uint8_t>(5 + (seed >> 24) % 4)
                : tiles[tile * 64 + (y % 8) * 8 + x % 8];
    }
  }
  const MemoryPicture picture(info, pixels);

  // The rows as the PNG holds them: unfiltered, each after a filter byte.
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < info.height; ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), pixels.begin() + size_t{y} * info.width,
                pixels.begin() + size_t{y + 1} * info.width);
  }
  const struct {
    PngEffort effort;
    int level;
  } cases[] = {{PngEffort::kDefault, 6}, {PngEffort::kSmallest, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const size_t reference = LibdeflateZlibSize(rows, c.level);

    PngOptions options;
    options.effort = c.effort;
    const std::vector<uint8_t> png = Encode(picture, options);
    EXPECT_EQ(ReadPng(png).pixels, pixels);
    EXPECT_LE(IdatBytes(png), reference);
  }
}

class ThrowingPicture : public Picture {
 public:
  explicit ThrowingPicture(uint32_t fail_at) : fail_at_(fail_at) {
    info_.width = 10;
    info_.height = 20;
    info_.format = PixelFormat::kRgb8;
  }
  const ImageInfo& info() const override { return info_; }
  std::unique_ptr<RowReader> OpenRows() const override {
    struct Reader : RowReader {
      uint32_t row = 0, fail_at = 0;
      void ReadRow(std::span<uint8_t> out) override {
        if (row++ == fail_at)
          throw Error(errnum::kInvalidPicture, "the file ends early");
        std::fill(out.begin(), out.end(), uint8_t{7});
      }
    };
    auto r = std::make_unique<Reader>();
    r->fail_at = fail_at_;
    return r;
  }

 private:
  ImageInfo info_;
  uint32_t fail_at_;
};

TEST(PngEncoderTest, RejectsPicturesPngCannotHoldAndPassesOnRowFailures) {
  ImageInfo empty;
  empty.width = 0;
  empty.height = 5;
  ImageInfo no_palette;
  no_palette.width = no_palette.height = 2;
  no_palette.format = PixelFormat::kIndexed8;
  ImageInfo big_palette = MakePicture(PixelFormat::kIndexed1, 2, 2).info();
  big_palette.palette.resize(3);
  for (const ImageInfo& info : {empty, no_palette, big_palette}) {
    const MemoryPicture picture(info, std::vector<uint8_t>(16));
    VectorSink sink;
    try {
      EncodePng(picture, sink);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errnum::kInvalidPicture);
    }
  }
  PngOptions striped;
  striped.whole_image_limit = 0;
  striped.stripe_bytes = 40;
  striped.threads = 2;
  for (const PngOptions& options : {PngOptions{}, striped}) {
    VectorSink sink;
    EXPECT_THROW(EncodePng(ThrowingPicture(11), sink, options), Error);
  }
}

TEST(PngEncoderTest, CancelStopsBothPaths) {
  const MemoryPicture picture = MakePicture(PixelFormat::kRgb8, 50, 50);
  std::atomic<bool> cancel{true};
  PngOptions whole;
  whole.cancel = &cancel;
  PngOptions striped = whole;
  striped.whole_image_limit = 0;
  striped.threads = 2;
  for (const PngOptions& options : {whole, striped}) {
    VectorSink sink;
    EXPECT_THROW(EncodePng(picture, sink, options), PngCancelled);
  }
}

}  // namespace
}  // namespace tessaline::imaging
