// Helpers for the encoder tests: synthetic pictures, an independent PNG
// reader (libpng, no transformations) and a chunk lister.
#ifndef TESSALINE_TESTS_IMAGING_PNG_PNG_TEST_UTIL_H_
#define TESSALINE_TESTS_IMAGING_PNG_PNG_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "imaging/png/png_encoder.h"
#include "imaging/png/png_filter.h"
#include "support/written_files.h"

namespace tessaline::imaging::testing {

// A picture of `format` whose pixels mix smooth gradients (so filters have
// work) with noise; indexed pictures get a palette with some alpha.
MemoryPicture MakePicture(PixelFormat format, uint32_t width, uint32_t height,
                          uint32_t seed = 1);

// An RGB picture of 1100 x 1000 pixels (3.3 MB of filtered rows): with
// `repeats`, seven rows of noise over and over, which no filter flattens but
// a string matcher finds one window back; without, a grainy gradient, as in
// photographs.
MemoryPicture MakeLargeRgbPicture(bool repeats);

// The grainy gradient of MakeLargeRgbPicture(false) with three rows of every
// four repeated from seven rows up: strings pay, but the picture stays a
// photograph, which the run-length deflater codes smaller than the matcher.
MemoryPicture MakeGrainyPictureWithRepeats();

// 700 rows of MakeLargeRgbPicture(false) above 1300 of
// MakeScreenshotPicture(1100, 2000): the first 2 MiB of filtered rows are
// all grain, which runs code best, while the text below, most of the
// picture, wants the matcher.
MemoryPicture MakeGrainAboveText();

// The first rows of `picture`, filtered as the encoder filters smooth
// pictures (by default each row's filter chosen by its estimate), until
// `most` bytes are reached.
std::vector<uint8_t> FilteredRows(
    const MemoryPicture& picture, size_t most = SIZE_MAX,
    png::FilterMode mode = png::FilterMode::kAdaptive);

// An RGB screenshot: a title bar and lines of text in a few glyphs on white.
// Filters scramble the glyphs; unfiltered, a string matcher finds every one
// again, so this compresses best with no filter at all.
MemoryPicture MakeScreenshotPicture(uint32_t width, uint32_t height);

struct DecodedPng {
  uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  std::vector<PaletteEntry> palette;  // alpha from tRNS
  std::vector<uint8_t> pixels;        // rows as stored, packed, top first
};

// Decodes with libpng exactly as stored; throws std::runtime_error on any
// libpng error or warning-level CRC fault.
DecodedPng ReadPng(const std::vector<uint8_t>& bytes);

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};
std::vector<Chunk> ListChunks(const std::vector<uint8_t>& bytes);

using tessaline::testing::ReadFile;
using tessaline::testing::WriteFile;

// Encoder options with the given effort, limits and threads; the defaults
// are PngOptions' own.
PngOptions OptionsWith(PngEffort effort,
                       size_t whole_image_limit = size_t{64} << 20,
                       size_t stripe_bytes = size_t{2} << 20, int threads = 1);

// A fresh empty folder under the test's temporary directory.
std::string MakeTempFolder();

}  // namespace tessaline::imaging::testing

#endif  // TESSALINE_TESTS_IMAGING_PNG_PNG_TEST_UTIL_H_
