// The row filters and their cost estimates: the vector code and the plain
// code must agree byte for byte (or files would differ between processors),
// and both must compute what PNG decoders undo.
#include "imaging/png/png_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/png/png_encoder.h"
#include "png_test_util.h"

namespace tessaline::imaging::png {
namespace {

// Filtered byte i of `row` by the textbook definition, as decoders undo it.
uint8_t Reference(int type, const std::vector<uint8_t>& row,
                  const std::vector<uint8_t>& prev, size_t i, size_t bpp) {
  const int a = i >= bpp ? row[i - bpp] : 0;
  const int b = prev[i];
  const int c = i >= bpp ? prev[i - bpp] : 0;
  int pred = 0;
  if (type == 1) pred = a;
  if (type == 2) pred = b;
  if (type == 3) pred = (a + b) / 2;
  if (type == 4) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
  }
  return static_cast<uint8_t>(row[i] - pred);
}

// Rows mixing the extremes (where Paeth's distances and the average
// overflow a byte) with noise and smooth stretches.
std::vector<uint8_t> Row(size_t n, uint32_t seed) {
  std::vector<uint8_t> row(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    const uint32_t r = seed >> 16;
    row[i] = (r % 5 == 0)   ? 0
             : (r % 5 == 1) ? 255
             : (r % 5 == 2) ? static_cast<uint8_t>(i * 3)
                            : static_cast<uint8_t>(r >> 3);
  }
  return row;
}

TEST(PngFilterTest, VectorAndPlainCodeAgreeWithTheDefinition) {
  // Lengths below, at and around the 32-byte steps, for every pixel size.
  for (int bpp : {1, 2, 3, 4, 6, 8}) {
    for (size_t n : {size_t{1}, size_t{5}, size_t{31}, size_t{32}, size_t{33},
                     size_t{40}, size_t{97}, size_t{1000}}) {
      if (n < static_cast<size_t>(bpp) || n % bpp != 0) continue;
      SCOPED_TRACE("bpp " + std::to_string(bpp) + " bytes " +
                   std::to_string(n));
      const std::vector<uint8_t> row = Row(n, 7 * n + bpp);
      const std::vector<uint8_t> prev = Row(n, 11 * n + bpp);
      uint32_t cost[2][5];
      std::vector<uint8_t> out[2][5];
      for (int plain = 0; plain < 2; ++plain) {
        const CodePath path =
            plain == 1 ? CodePath::kPlain : CodePath::kFastest;
        EstimateFilterCosts(row.data(), prev.data(), n, bpp, cost[plain], path);
        for (int t = 1; t <= 4; ++t) {
          out[plain][t].assign(n, 0);
          ApplyFilter(t, row.data(), prev.data(), n, bpp, out[plain][t].data(),
                      path);
        }
      }
      for (int t = 1; t <= 4; ++t) {
        SCOPED_TRACE("type " + std::to_string(t));
        EXPECT_EQ(cost[0][t], cost[1][t]);
        EXPECT_EQ(out[0][t], out[1][t]);
        for (size_t i = 0; i < n; ++i)
          ASSERT_EQ(out[1][t][i], Reference(t, row, prev, i, bpp)) << i;
      }
    }
  }
}

// The classic rule picks, row by row, the filter whose bytes taken as
// signed sum to the least, the first of equal sums; rows built to favour
// each filter in turn, and a first row (nothing above).
TEST(PngFilterTest, ClassicRuleTakesTheLeastSumOfMagnitudes) {
  const size_t n = 60;
  const int bpp = 3;
  struct Case {
    const char* name;
    std::vector<uint8_t> row, prev;
    bool first;
    int type;
  };
  std::vector<uint8_t> ramp(n), same(n, 200), zeros(n, 0), noise = Row(n, 3);
  for (size_t i = 0; i < n; ++i) ramp[i] = static_cast<uint8_t>(i / 3 * 7);
  std::vector<uint8_t> noise_up = noise;
  for (uint8_t& b : noise_up) b = static_cast<uint8_t>(b + 1);
  const Case cases[] = {
      {"zeros: none, the first of equal sums", zeros, zeros, false, 0},
      {"a ramp along the row: sub", ramp, noise, false, 1},
      {"the row above again, nearly: up", noise_up, noise, false, 2},
      {"a flat row under noise: sub", same, noise, false, 1},
      {"a first row of noise: what the sums say", noise, zeros, true, -1},
  };
  RowFilter filter(n, bpp, FilterMode::kClassic);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(n + 1);
    filter.Filter(c.row.data(), c.first ? nullptr : c.prev.data(), out.data());
    // The least sum over the five filters, each by the definition.
    int best = -1;
    long best_sum = 0;
    for (int t = 0; t < 5; ++t) {
      long sum = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint8_t v =
            t == 0 ? c.row[i] : Reference(t, c.row, c.prev, i, bpp);
        sum += std::abs(static_cast<int8_t>(v));
      }
      if (best < 0 || sum < best_sum) {
        best = t;
        best_sum = sum;
      }
    }
    EXPECT_EQ(out[0], best);
    if (c.type >= 0) EXPECT_EQ(out[0], c.type);
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(out[1 + i],
                best == 0 ? c.row[i] : Reference(best, c.row, c.prev, i, bpp))
          << i;
  }
}

// Paeth's prediction on every (left, up, up-left) triple: with eight bytes
// to a pixel each byte of a block of eight sees the block before as left
// and up-left, so the previous row alternates up-left and up values to give
// every pair, and the row's earlier block gives eight lefts at a time.
TEST(PngFilterTest, PaethAgreesOnEveryTriple) {
  constexpr size_t kBpp = 8;
  std::vector<uint8_t> prev;
  for (int c = 0; c < 256; ++c) {
    for (int b = 0; b < 256; ++b) {
      prev.insert(prev.end(), kBpp, static_cast<uint8_t>(c));
      prev.insert(prev.end(), kBpp, static_cast<uint8_t>(b));
    }
  }
  const size_t n = prev.size();
  std::vector<uint8_t> row(n), out(n);
  for (size_t first_left = 0; first_left < 256; first_left += kBpp) {
    SCOPED_TRACE(first_left);
    for (size_t i = 0; i < n; ++i)
      row[i] = static_cast<uint8_t>(first_left + i % kBpp + i / kBpp * 37);
    ApplyFilter(4, row.data(), prev.data(), n, kBpp, out.data());
    for (size_t i = 0; i < n; ++i) {
      if (out[i] != Reference(4, row, prev, i, kBpp)) {
        FAIL() << "left " << int{row[i - kBpp]} << " up " << int{prev[i]}
               << " up-left " << int{prev[i - kBpp]};
      }
    }
  }
}

class VectorSink : public ByteSink {
 public:
  void Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  std::vector<uint8_t> bytes;
};

TEST(PngFilterTest, FilesAreTheSameWithoutVectorCode) {
  for (PixelFormat format : {PixelFormat::kGray8, PixelFormat::kRgb8,
                             PixelFormat::kRgba8, PixelFormat::kRgba16}) {
    SCOPED_TRACE(static_cast<int>(format));
    const MemoryPicture picture =
        imaging::testing::MakePicture(format, 211, 53);
    VectorSink vector_sink, plain_sink;
    EncodePng(picture, vector_sink);
    PngOptions plain;
    plain.filter_code = CodePath::kPlain;
    EncodePng(picture, plain_sink, plain);
    EXPECT_EQ(vector_sink.bytes, plain_sink.bytes);
    EXPECT_EQ(imaging::testing::ReadPng(plain_sink.bytes).pixels,
              picture.pixels());
  }
}

}  // namespace
}  // namespace tessaline::imaging::png
