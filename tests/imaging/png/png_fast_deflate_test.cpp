// The run-length deflater on its own: whatever the bytes, raw inflate must
// give them back, whether the stream is made in one piece or several.
#include "imaging/png/png_fast_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace tessaline::imaging::png {
namespace {

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream,
                             size_t expected) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::vector<uint8_t> out(expected + 16);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// Bytes from a small alphabet hold runs of every length at every offset,
// which is where the eight-at-a-time run search can go wrong.
std::vector<uint8_t> Bytes(size_t n, int alphabet, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>((seed >> 16) % alphabet);
  }
  return v;
}

TEST(FastDeflaterTest, AnyBytesComeBack) {
  struct Case {
    size_t size;
    int alphabet;
  };
  const Case cases[] = {{0, 2},      {1, 2},      {3, 1},      {9, 1},
                        {10, 2},     {11, 2},     {17, 3},     {100, 2},
                        {1000, 1},   {5000, 256}, {300000, 2}, {600000, 4},
                        {70000, 256}};
  // Every way of parsing: runs alone, runs and repeats a pixel back, and
  // strings at any distance, quickly or thoroughly; runs with one code from
  // a sample; the vector search and the plain one.
  struct Mode {
    int far;
    bool strings;
    bool plain;
    bool thorough = false;
    bool one_code = false;
  };
  const Mode modes[] = {{1, false, false},
                        {4, false, false},
                        {3, false, true},
                        {1, true, false},
                        {4, true, false},
                        {4, true, true},
                        {1, true, false, true},
                        {3, true, false, true},
                        {3, true, true, true},
                        {1, false, false, false, true},
                        {4, false, false, false, true},
                        {3, false, true, false, true}};
  FastDeflater deflater;
  for (const Mode& mode : modes) {
    const bool was = FastDeflater::ForcePlainCodeForTests(mode.plain);
    for (const Case& c : cases) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(::testing::Message()
                     << c.size << " bytes of " << c.alphabet << " values, seed "
                     << seed << ", far " << mode.far
                     << (mode.strings ? ", strings" : "")
                     << (mode.thorough ? ", thorough" : "")
                     << (mode.one_code ? ", one code" : "")
                     << (mode.plain ? ", plain" : ""));
        const std::vector<uint8_t> data = Bytes(c.size, c.alphabet, seed);
        const auto compress = [&](const uint8_t* d, size_t n, bool final,
                                  std::vector<uint8_t>& out) {
          if (mode.one_code) {
            deflater.CompressWithOneCode(d, n, final, out, mode.far);
          } else {
            deflater.Compress(d, n, final, out, mode.far, mode.strings,
                              mode.thorough);
          }
        };
        std::vector<uint8_t> whole;
        compress(data.data(), data.size(), true, whole);
        EXPECT_EQ(Inflate(whole, data.size()), data);
        // Pieces made separately join into one stream; the string table
        // kept from the piece before must not reach into it.
        std::vector<uint8_t> pieces;
        const size_t half = c.size / 2;
        compress(data.data(), half, false, pieces);
        compress(data.data() + half, c.size - half, true, pieces);
        EXPECT_EQ(Inflate(pieces, data.size()), data);
      }
    }
    FastDeflater::ForcePlainCodeForTests(was);
  }
}

// One code taken from a sample must still code what the sample missed: a
// burst of every byte value and of runs of every length, in the middle of
// zeros that the sampled pieces fall into.
TEST(FastDeflaterTest, OneCodeCodesWhatItsSampleMissed) {
  std::vector<uint8_t> data(600000, 0);
  size_t at = 301000;
  for (int v = 0; v < 256; ++v) data[at++] = static_cast<uint8_t>(v);
  for (int run = 3; run <= 300; ++run) {
    data[at++] = 7;
    for (int k = 0; k < run; ++k) data[at++] = static_cast<uint8_t>(run);
  }
  for (const int far : {1, 3}) {
    FastDeflater deflater;
    std::vector<uint8_t> out;
    deflater.CompressWithOneCode(data.data(), data.size(), true, out, far);
    EXPECT_EQ(Inflate(out, data.size()), data);
    EXPECT_LT(out.size(), data.size() / 20);
  }
}

// Repeats of a pattern longer than a run: the string search must find them
// (a stripe of them shrinks to a fraction), and the vector and plain run
// searches must parse alike.
TEST(FastDeflaterTest, FindsRepeatsAndParsesAlikeOnEveryProcessor) {
  std::vector<uint8_t> data = Bytes(40000, 256, 9);
  for (size_t i = 0; i < data.size(); ++i)
    if ((i / 40) % 3 != 0) data[i] = data[i % 40];
  FastDeflater deflater;
  std::vector<uint8_t> runs, strings, plain;
  deflater.Compress(data.data(), data.size(), true, runs, 4, false);
  deflater.Compress(data.data(), data.size(), true, strings, 4, true);
  EXPECT_TRUE(FastDeflater::StringsPay(data.data(), data.size(), 4));
  EXPECT_LT(strings.size() * 2, runs.size());
  EXPECT_EQ(Inflate(strings, data.size()), data);
  const bool was = FastDeflater::ForcePlainCodeForTests(true);
  deflater.Compress(data.data(), data.size(), true, plain, 4, false);
  FastDeflater::ForcePlainCodeForTests(was);
  EXPECT_EQ(plain, runs);
}

// The thorough search finds the repeats too, and its output depends on the
// bytes alone: a deflater whose table holds places in other data (a stripe
// another picture left in the thread) writes what a fresh one writes, so
// stripes come out alike whichever thread takes them.
TEST(FastDeflaterTest, ThoroughSearchFindsRepeatsAndIgnoresEarlierData) {
  std::vector<uint8_t> data = Bytes(40000, 256, 9);
  for (size_t i = 0; i < data.size(); ++i)
    if ((i / 40) % 3 != 0) data[i] = data[i % 40];
  std::vector<uint8_t> runs, fresh, used;
  FastDeflater first;
  first.Compress(data.data(), data.size(), true, runs, 4, false);
  first.Compress(data.data(), data.size(), true, fresh, 4, true, true);
  EXPECT_LT(fresh.size() * 2, runs.size());
  EXPECT_EQ(Inflate(fresh, data.size()), data);

  // The other data are these bytes a little shifted, so that the table
  // holds places of the same bytes that are wrong for these.
  FastDeflater second;
  const std::vector<uint8_t> other(data.begin() + 7, data.begin() + 20007);
  std::vector<uint8_t> ignored;
  second.Compress(other.data(), other.size(), true, ignored, 4, true, true);
  second.Compress(data.data(), data.size(), true, used, 4, true, true);
  EXPECT_EQ(used, fresh);
}

// Where strings do not pay, the thorough coder parses for runs weighed by
// their cost; the vector and plain run searches must parse alike there too.
TEST(FastDeflaterTest, ThoroughRunsParseAlikeOnEveryProcessor) {
  // Small values with runs of every length, as filters leave in renders.
  std::vector<uint8_t> data = Bytes(300000, 256, 4);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = (i / 5) % 3 == 0 ? 0 : static_cast<uint8_t>(data[i] % 5);
  FastDeflater deflater;
  std::vector<uint8_t> vector, plain;
  deflater.Compress(data.data(), data.size(), true, vector, 3, true, true);
  const bool was = FastDeflater::ForcePlainCodeForTests(true);
  deflater.Compress(data.data(), data.size(), true, plain, 3, true, true);
  FastDeflater::ForcePlainCodeForTests(was);
  EXPECT_EQ(plain, vector);
  EXPECT_EQ(Inflate(vector, data.size()), data);
}

}  // namespace
}  // namespace tessaline::imaging::png
