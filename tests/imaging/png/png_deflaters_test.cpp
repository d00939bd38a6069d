// The run-length deflater and the cost-driven deflater on their own: whatever
// the bytes, raw inflate must give them back, whether the run-length stream
// is made in one piece or several, and whatever the search depth.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "imaging/png/png_cost_driven_deflater.h"
#include "imaging/png/png_run_length_deflater.h"

namespace tessaline::imaging::png {
namespace {

// `dictionary`: the bytes before the stream's, which it may repeat.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream,
                             size_t expected,
                             const std::vector<uint8_t>& dictionary = {}) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  if (!dictionary.empty())
    EXPECT_EQ(inflateSetDictionary(&z, dictionary.data(),
                                   static_cast<uInt>(dictionary.size())),
              Z_OK);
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

TEST(RunLengthDeflaterTest, AnyBytesComeBack) {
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
  RunLengthDeflater deflater;
  for (const Mode& mode : modes) {
    deflater.set_code_path(mode.plain ? CodePath::kPlain : CodePath::kFastest);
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
  }
}

// One code taken from a sample must still code what the sample missed: a
// burst of every byte value and of runs of every length, in the middle of
// zeros that the sampled pieces fall into.
TEST(RunLengthDeflaterTest, OneCodeCodesWhatItsSampleMissed) {
  std::vector<uint8_t> data(600000, 0);
  size_t at = 301000;
  for (int v = 0; v < 256; ++v) data[at++] = static_cast<uint8_t>(v);
  for (int run = 3; run <= 300; ++run) {
    data[at++] = 7;
    for (int k = 0; k < run; ++k) data[at++] = static_cast<uint8_t>(run);
  }
  for (const int far : {1, 3}) {
    RunLengthDeflater deflater;
    std::vector<uint8_t> out;
    deflater.CompressWithOneCode(data.data(), data.size(), true, out, far);
    EXPECT_EQ(Inflate(out, data.size()), data);
    EXPECT_LT(out.size(), data.size() / 20);
  }
}

// Repeats of a pattern longer than a run: the string search must find them
// (a stripe of them shrinks to a fraction), and the vector and plain run
// searches must parse alike.
TEST(RunLengthDeflaterTest, FindsRepeatsAndParsesAlikeOnEveryProcessor) {
  std::vector<uint8_t> data = Bytes(40000, 256, 9);
  for (size_t i = 0; i < data.size(); ++i)
    if ((i / 40) % 3 != 0) data[i] = data[i % 40];
  RunLengthDeflater deflater;
  std::vector<uint8_t> runs, strings, plain;
  deflater.Compress(data.data(), data.size(), true, runs, 4, false);
  deflater.Compress(data.data(), data.size(), true, strings, 4, true);
  EXPECT_TRUE(RunLengthDeflater::StringsPay(data.data(), data.size(), 4));
  EXPECT_LT(strings.size() * 2, runs.size());
  EXPECT_EQ(Inflate(strings, data.size()), data);
  deflater.set_code_path(CodePath::kPlain);
  deflater.Compress(data.data(), data.size(), true, plain, 4, false);
  EXPECT_EQ(plain, runs);
}

// The strings trial answers as the real coding does. Short repeats from far
// back save a little in symbols but carry 13 extra bits of distance each:
// there strings do not pay, though their symbols alone say they do. A flat
// stretch in the middle (the blank between lines of text) says nothing of
// the repeats around it.
TEST(RunLengthDeflaterTest, StringsTrialAgreesWithTheRealSizes) {
  struct Case {
    const char* name;
    int alphabet;
    size_t copy_every;  // bytes; 0: none
    size_t copy_length;
    size_t copy_from;    // bytes back
    size_t flat_middle;  // bytes of one value in the middle
    bool pays;
  };
  const Case cases[] = {
      {"long repeats near by", 16, 50, 40, 300, 0, true},
      {"short repeats from far back", 16, 48, 8, 20000, 0, false},
      {"shorter repeats from far back", 64, 48, 6, 20000, 0, false},
      {"no repeats", 16, 0, 0, 0, 0, false},
      {"long repeats around a flat middle", 16, 50, 40, 300, 12000, true},
      {"no repeats around a flat middle", 16, 0, 0, 0, 12000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = Bytes(65536, c.alphabet, 5);
    for (size_t at = c.copy_from;
         c.copy_every > 0 && at + c.copy_length < data.size();
         at += c.copy_every) {
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at - c.copy_from),
                  c.copy_length,
                  data.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(
                                   (data.size() - c.flat_middle) / 2),
                c.flat_middle, uint8_t{7});
    RunLengthDeflater deflater;
    std::vector<uint8_t> runs, strings;
    deflater.Compress(data.data(), data.size(), true, runs, 1, false);
    deflater.Compress(data.data(), data.size(), true, strings, 1, true);
    const double ratio =
        static_cast<double>(strings.size()) / static_cast<double>(runs.size());
    SCOPED_TRACE(::testing::Message() << "strings/runs " << ratio);
    EXPECT_EQ(RunLengthDeflater::StringsPay(data.data(), data.size(), 1),
              c.pays);
    // What the trial stands for: strings at least 4% smaller.
    EXPECT_EQ(ratio < 0.96, c.pays);
  }
}

// The thorough search finds the repeats too, and its output depends on the
// bytes alone: a deflater whose table holds places in other data (a stripe
// another picture left in the thread) writes what a fresh one writes, so
// stripes come out alike whichever thread takes them.
TEST(RunLengthDeflaterTest, ThoroughSearchFindsRepeatsAndIgnoresEarlierData) {
  std::vector<uint8_t> data = Bytes(40000, 256, 9);
  for (size_t i = 0; i < data.size(); ++i)
    if ((i / 40) % 3 != 0) data[i] = data[i % 40];
  std::vector<uint8_t> runs, fresh, used;
  RunLengthDeflater first;
  first.Compress(data.data(), data.size(), true, runs, 4, false);
  first.Compress(data.data(), data.size(), true, fresh, 4, true, true);
  EXPECT_LT(fresh.size() * 2, runs.size());
  EXPECT_EQ(Inflate(fresh, data.size()), data);

  // The other data are these bytes a little shifted, so that the table
  // holds places of the same bytes that are wrong for these.
  RunLengthDeflater second;
  const std::vector<uint8_t> other(data.begin() + 7, data.begin() + 20007);
  std::vector<uint8_t> ignored;
  second.Compress(other.data(), other.size(), true, ignored, 4, true, true);
  second.Compress(data.data(), data.size(), true, used, 4, true, true);
  EXPECT_EQ(used, fresh);
}

// The thorough search chooses how to parse a group of chunks on its first
// chunk. A flat chunk (a screenshot's margin) says runs alone will do; the
// text after it says otherwise, and must be looked at again rather than
// coded in runs to the group's end.
TEST(RunLengthDeflaterTest, ThoroughSearchLooksAgainWhenTheDataChange) {
  constexpr size_t kChunk = size_t{1} << 14;
  // Chunk 0 is searched without a trial; chunk 1, the first trial, is flat;
  // then "text": words of a small vocabulary in a random order.
  std::vector<uint8_t> data(kChunk, 'a');
  data.resize(2 * kChunk, 0);
  const std::vector<uint8_t> letters = Bytes(32 * 24, 256, 5);
  uint32_t seed = 11;
  while (data.size() < 16 * kChunk) {
    seed = seed * 1103515245 + 12345;
    const size_t word = (seed >> 16) % 32;
    data.insert(data.end(), letters.begin() + 24 * word,
                letters.begin() + 24 * (word + 1));
  }
  std::vector<uint8_t> thorough, quick;
  RunLengthDeflater deflater;
  deflater.Compress(data.data(), data.size(), true, thorough, 1, true, true);
  deflater.Compress(data.data(), data.size(), true, quick, 1, true, false);
  EXPECT_EQ(Inflate(thorough, data.size()), data);
  // The thorough search is never much larger than the quick one.
  EXPECT_LT(thorough.size(), quick.size() + quick.size() / 10);
}

// The quick search looks up eight places at a time on processors with
// vectors, one at a time elsewhere; each place must see every place before
// it either way, those of its own eight included (pixels of two to seven
// bytes repeat inside them). Stretches of short repeats, where places are
// looked up ahead of the parse, alternate with long repeats, where the
// parse looks them up as it goes. What it writes depends on the bytes
// alone, not on data a deflater took before.
TEST(RunLengthDeflaterTest, QuickSearchParsesAlikeEverywhere) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  for (const size_t period : {2, 3, 4, 5, 6, 7, 9}) {
    // Stretches of 9 bytes of a few values, each followed by 6 repeating the
    // bytes `period` back.
    std::vector<uint8_t> data = Bytes(200000, 5, period);
    for (size_t i = 12; i < data.size(); ++i)
      if (i % 15 >= 9) data[i] = data[i - period];
    cases.push_back({"short repeats", std::move(data)});
  }
  {
    // Stretches of 20000 bytes copied from far back, past 65536 places
    // (the table keeps their low 16 bits), and others of short repeats, by
    // turns.
    std::vector<uint8_t> data = Bytes(300000, 256, 7);
    const std::vector<uint8_t> small = Bytes(data.size(), 5, 8);
    for (size_t i = 40000; i < data.size(); ++i) {
      if ((i / 20000) % 2 == 0) {
        data[i] = data[i - 30001];
      } else {
        data[i] = i % 15 >= 9 ? data[i - 3] : small[i];
      }
    }
    cases.push_back({"long and short repeats by turns", std::move(data)});
  }
  // The quick search alone, and as the thorough coder runs it where it
  // codes a group of chunks smaller than the lazy search.
  for (const bool thorough : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << (thorough ? ", thorough" : ", quick"));
      const std::vector<uint8_t>& data = c.data;
      RunLengthDeflater deflater;
      std::vector<uint8_t> vector, plain, runs, used;
      deflater.Compress(data.data(), data.size(), true, vector, 1, true,
                        thorough);
      deflater.Compress(data.data(), data.size(), true, runs, 1, false);
      // (The thorough coder may find runs cheaper for a whole group.)
      if (!thorough) {
        EXPECT_LT(vector.size(), runs.size());
      }
      EXPECT_EQ(Inflate(vector, data.size()), data);
      deflater.set_code_path(CodePath::kPlain);
      deflater.Compress(data.data(), data.size(), true, plain, 1, true,
                        thorough);
      EXPECT_EQ(plain, vector);
      // The same bytes shifted, so that a table kept from them would hold
      // places that are wrong for these.
      RunLengthDeflater second;
      const std::vector<uint8_t> other(data.begin() + 5, data.end());
      std::vector<uint8_t> ignored;
      second.Compress(other.data(), other.size(), true, ignored, 1, true,
                      thorough);
      second.Compress(data.data(), data.size(), true, used, 1, true, thorough);
      EXPECT_EQ(used, vector);
    }
  }
}

// Where strings do not pay, the thorough coder parses for runs weighed by
// their cost; the vector and plain run searches must parse alike there too.
TEST(RunLengthDeflaterTest, ThoroughRunsParseAlikeOnEveryProcessor) {
  // Small values with runs of every length, as filters leave in renders.
  std::vector<uint8_t> data = Bytes(300000, 256, 4);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = (i / 5) % 3 == 0 ? 0 : static_cast<uint8_t>(data[i] % 5);
  RunLengthDeflater deflater;
  std::vector<uint8_t> vector, plain;
  deflater.Compress(data.data(), data.size(), true, vector, 3, true, true);
  deflater.set_code_path(CodePath::kPlain);
  deflater.Compress(data.data(), data.size(), true, plain, 3, true, true);
  EXPECT_EQ(plain, vector);
  EXPECT_EQ(Inflate(vector, data.size()), data);
}

// Mostly zeros, in runs of every length from 1 to 40 at every offset,
// between small values: so cheap are zeros here that short runs of them do
// not pay, which the vector search passes over without testing them. Every
// coder that parses runs of one byte must come out as the plain search
// makes it, whole or in pieces that end inside such runs.
TEST(RunLengthDeflaterTest, ShortZeroRunsParseAlikeOnEveryProcessor) {
  std::vector<uint8_t> data;
  const std::vector<uint8_t> noise = Bytes(400000, 4, 11);
  for (size_t i = 0, run = 1; data.size() < 300000; ++i, run = run % 40 + 1) {
    data.insert(data.end(), run + i % 7, 0);
    data.push_back(static_cast<uint8_t>(1 + noise[i]));
    if (i % 3 == 0) data.push_back(static_cast<uint8_t>(1 + noise[i + 1]));
  }
  struct Coder {
    const char* name;
    bool one_code;
    bool thorough;
  };
  const Coder coders[] = {{"runs", false, false},
                          {"runs weighed by cost", false, true},
                          {"one code", true, false}};
  RunLengthDeflater deflater;
  for (const Coder& coder : coders) {
    SCOPED_TRACE(coder.name);
    const auto compress = [&](bool plain, size_t cut) {
      deflater.set_code_path(plain ? CodePath::kPlain : CodePath::kFastest);
      std::vector<uint8_t> out;
      for (const auto [from, to] :
           {std::pair{size_t{0}, cut}, std::pair{cut, data.size()}}) {
        if (coder.one_code) {
          deflater.CompressWithOneCode(data.data() + from, to - from,
                                       to == data.size(), out, 1);
        } else {
          deflater.Compress(data.data() + from, to - from, to == data.size(),
                            out, 1, false, coder.thorough);
        }
      }
      return out;
    };
    // Cuts inside runs of zeros, and none.
    for (const size_t cut : {size_t{0}, size_t{100003}, size_t{150017}}) {
      SCOPED_TRACE(cut);
      const std::vector<uint8_t> vector = compress(false, cut);
      EXPECT_EQ(compress(true, cut), vector);
      EXPECT_EQ(Inflate(vector, data.size()), data);
    }
  }
}

// Bytes whose stretches repeat those `distance` back: at the window's edge
// (32768 back, the farthest deflate reaches, whose tree slot the newest
// position takes over) and nearer.
std::vector<uint8_t> Repeating(size_t n, size_t distance, uint32_t seed) {
  std::vector<uint8_t> v = Bytes(n, 256, seed);
  for (size_t i = distance; i < n; ++i)
    if ((i / 300) % 2 == 0) v[i] = v[i - distance];
  return v;
}

TEST(CostDrivenDeflaterTest, AnyBytesComeBack) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {7}},
      {"three equal", {5, 5, 5}},
      {"short, two values", Bytes(300, 2, 1)},
      {"runs of every length", Bytes(70000, 2, 2)},
      {"noise", Bytes(100000, 256, 3)},
      {"few values, several segments", Bytes(700000, 4, 4)},
      {"one value, long", std::vector<uint8_t>(300000, 9)},
      {"repeats at the window's edge", Repeating(200000, 32768, 5)},
      {"repeats just inside it", Repeating(200000, 32767, 6)},
      {"repeats a pixel back", Repeating(100000, 4, 7)},
  };
  const int depths[] = {1, CostDrivenDeflater::kShallow,
                        CostDrivenDeflater::kDeep};
  CostDrivenDeflater deflater;
  for (const Case& c : cases) {
    for (const int far : {1, 3, 4}) {
      for (const int depth : depths) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << ", far " << far << ", depth " << depth);
        std::vector<uint8_t> out;
        deflater.Compress(c.data.data(), c.data.size(), out, far, depth);
        EXPECT_EQ(Inflate(out, c.data.size()), c.data);
      }
    }
  }
}

// A piece coded with the bytes before it as history may repeat them; it
// inflates with them as the dictionary, and comes out smaller than alone.
TEST(CostDrivenDeflaterTest, PieceRepeatsItsHistory) {
  const std::vector<uint8_t> data = Repeating(120000, 20000, 8);
  const size_t at = 60000, size = 30000;
  CostDrivenDeflater deflater;
  std::vector<uint8_t> with, alone;
  deflater.Compress(data.data() + at, size, with, 1, CostDrivenDeflater::kDeep,
                    at);
  deflater.Compress(data.data() + at, size, alone, 1,
                    CostDrivenDeflater::kDeep);
  const std::vector<uint8_t> piece(data.begin() + at, data.begin() + at + size);
  // Only the last window's worth of history counts.
  const std::vector<uint8_t> window(data.begin() + at - 32768,
                                    data.begin() + at);
  EXPECT_EQ(Inflate(with, size, window), piece);
  EXPECT_LT(with.size() * 10, alone.size() * 8);
}

// A raised stop flag ends the parse before the next 256 KiB.
TEST(CostDrivenDeflaterTest, StopsWhenAsked) {
  const std::vector<uint8_t> data = Bytes(600000, 4, 11);
  CostDrivenDeflater deflater;
  std::atomic<bool> stop{false};
  std::vector<uint8_t> out;
  EXPECT_TRUE(deflater.Compress(data.data(), data.size(), out, 1,
                                CostDrivenDeflater::kShallow, 0, &stop));
  EXPECT_EQ(Inflate(out, data.size()), data);
  stop = true;
  out.clear();
  EXPECT_FALSE(deflater.Compress(data.data(), data.size(), out, 1,
                                 CostDrivenDeflater::kShallow, 0, &stop));
}

// Where repeats pay, the parser finds them far back; where they barely do,
// it takes only those cheaper than their literals, so noise with a few
// short repeats codes no larger than with runs alone.
TEST(CostDrivenDeflaterTest, TakesRepeatsOnlyWhereTheyPay) {
  CostDrivenDeflater parser;
  RunLengthDeflater runs;
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    double most;  // the parser's size over the run-length deflater's
  };
  const Case cases[] = {
      {"repeats 30000 back", Repeating(300000, 30000, 9), 0.6},
      {"noise of 16 values", Bytes(300000, 16, 10), 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> parsed, ran;
    parser.Compress(c.data.data(), c.data.size(), parsed, 1,
                    CostDrivenDeflater::kDeep);
    runs.Compress(c.data.data(), c.data.size(), true, ran, 1, false);
    EXPECT_EQ(Inflate(parsed, c.data.size()), c.data);
    EXPECT_LE(static_cast<double>(parsed.size()),
              c.most * static_cast<double>(ran.size()));
  }
}

}  // namespace
}  // namespace tessaline::imaging::png
