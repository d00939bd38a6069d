#include "imaging/png/png_run_length_deflater.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/png/png_bit_writer.h"
#include "imaging/png/png_byte_compare.h"
#include "imaging/png/png_deflate_blocks.h"
#include "imaging/png/png_deflate_format.h"
#include "imaging/png/png_huffman.h"
#include "imaging/png/png_run_finder.h"
#include "imaging/png/png_string_search.h"
#include "imaging/png/png_symbol_costs.h"
#include "imaging/png/png_trial_pieces.h"

namespace tessaline::imaging::png {
namespace {

// Chunks parsed before their blocks are written (see kChunkBytes).
constexpr size_t kMaxChunks = 8;
// The thorough search is kept for a group of kGroupChunks chunks where, on
// the group's first chunk, it is estimated to code in this share of the
// bits of runs alone; elsewhere runs alone save its time.
constexpr double kThoroughPays = 0.97;
constexpr size_t kGroupChunks = 16;
// A chunk coded in runs alone that takes this many times the bits per byte
// of the chunk that chose runs alone (and a block header's worth more) is
// unlike it: the choice is made again, on that chunk.
constexpr double kUnlike = 4;
// Strings are worth looking for when trial pieces come out this much
// smaller with them: the search costs several times as much as runs alone
// and pays only in some pictures (repeating patterns, alpha).
constexpr double kStringsPay = 0.96;
constexpr size_t kTrialBytes = 8192;

// Parses data[ch.raw_begin..] into `ch` with ParseRuns until `bytes` are
// covered or the data end; matches go to `matches`.
void ParseChunk(const uint8_t* data, size_t size, size_t far, CodePath path,
                const SymbolCosts* costs, std::vector<Match>& matches,
                LiteralCounts& counts, Chunk& ch, size_t bytes = kChunkBytes) {
  struct Tally {
    const uint8_t* data;
    std::vector<Match>& matches;
    LiteralCounts& counts;
    Chunk& ch;
    void Literals(size_t from, size_t to) { counts.Count(data, from, to); }
    void Repeat(size_t pos, size_t length, size_t distance) {
      matches.push_back({pos, static_cast<uint16_t>(length),
                         static_cast<uint16_t>(distance)});
      ++ch.lit[kLength[length].symbol];
      ++ch.dist[DistCode(static_cast<uint32_t>(distance))];
    }
  } tally{data, matches, counts, ch};
  counts.Clear();
  ch.raw_end = ParseRuns(data, size, far, path, costs, ch.raw_begin,
                         std::min(size, ch.raw_begin + bytes), tally);
  counts.AddTo(ch.lit);
  ch.match_end = matches.size();
}

// Where the thorough search stands in the data: groups of kGroupChunks
// chunks are parsed alike, as a look at the group's first chunk chose. The
// data's first chunk is searched for strings without a look: with nothing
// before it to repeat, a look there would miss repeats from further back
// than a chunk, which the table then holds for the next.
struct ThoroughGroup {
  // The lazy search, the quick one (quicker by far, and as small where
  // most bytes are literals between short repeats: photographs), or runs
  // alone.
  enum class Parse { kLazy, kQuick, kRuns };
  size_t left = 1;             // chunks of the group still to parse
  Parse parse = Parse::kLazy;  // how the group's chunks are parsed
  bool ahead = true;           // how the quick search parses the next chunk
  // The bits per byte the group's first chunk took, beyond a block header.
  double trial_density = 0;
  // The first chunk's matches as the quick search and as runs alone parse
  // it.
  std::vector<Match> quick, runs;
};

// A chunk's estimated bits per byte beyond its block header.
double Density(const Chunk& ch) {
  const size_t bytes = ch.raw_end - ch.raw_begin;
  return bytes == 0 ? 0 : (ch.EstimatedBits() - kBlockHeaderBits) / bytes;
}

// Parses data[ch.raw_begin..] into `ch` with the lazy search, the quick one
// or for runs alone, whichever the group's first chunk found cheapest:
// parsed every way, it keeps the smallest estimate.
void ParseChunkThorough(const uint8_t* data, size_t size, size_t far,
                        CodePath path, uint32_t* table, uint32_t base,
                        uint32_t* quick_table, SymbolCosts& costs,
                        LiteralCostSums& sums, std::vector<Match>& matches,
                        LiteralCounts& counts, ThoroughGroup& group,
                        Chunk& ch) {
  using Parse = ThoroughGroup::Parse;
  const auto parse_quick = [&](std::vector<Match>& into, Chunk& chunk) {
    ParseChunkStrings(data, size, quick_table, path, group.ahead, costs, into,
                      counts, chunk);
    group.ahead = LooksAhead(chunk);
  };
  // Puts a trial's parse of the first chunk in place of ch's.
  const auto take_trial = [&](Chunk& trial, const std::vector<Match>& found) {
    matches.resize(ch.match_begin);
    matches.insert(matches.end(), found.begin(), found.end());
    trial.match_begin = ch.match_begin;
    trial.match_end = matches.size();
    ch = trial;
  };
  if (group.left == 0) {
    group.left = kGroupChunks;
    ParseChunkLazy(data, size, table, base, costs, sums, matches, counts, ch);
    costs.Learn(ch);
    const double lazy = ch.EstimatedBits();
    Chunk runs, quick;
    for (Chunk* trial : {&runs, &quick}) {
      trial->Clear();
      trial->raw_begin = ch.raw_begin;
    }
    // The quick search is tried only where the lazy one left most bytes as
    // literals, as in photographs; elsewhere the lazy search wins, and the
    // trial would cost its time for nothing.
    const bool try_quick = LooksAhead(ch);
    group.quick.clear();
    if (try_quick) parse_quick(group.quick, quick);
    group.runs.clear();
    ParseChunk(data, size, far, path, &costs, group.runs, counts, runs);
    const double strings =
        try_quick ? std::min(lazy, quick.EstimatedBits()) : lazy;
    if (strings >= kThoroughPays * runs.EstimatedBits()) {
      group.parse = Parse::kRuns;
      take_trial(runs, group.runs);
      group.trial_density = Density(runs);
    } else if (try_quick && quick.EstimatedBits() < lazy && LooksAhead(quick)) {
      group.parse = Parse::kQuick;
      take_trial(quick, group.quick);
    } else {
      group.parse = Parse::kLazy;
    }
  } else if (group.parse == Parse::kLazy) {
    ParseChunkLazy(data, size, table, base, costs, sums, matches, counts, ch);
    costs.Learn(ch);
  } else if (group.parse == Parse::kQuick) {
    parse_quick(matches, ch);
    costs.Learn(ch);
  } else {
    ParseChunk(data, size, far, path, &costs, matches, counts, ch);
    // Runs alone were chosen on a chunk unlike this one (a flat margin
    // before text): this chunk is tried afresh and starts a group.
    if (Density(ch) > kUnlike * group.trial_density +
                          kBlockHeaderBits / static_cast<double>(kChunkBytes)) {
      matches.resize(ch.match_begin);
      ch.Clear();
      group.left = 0;
      ParseChunkThorough(data, size, far, path, table, base, quick_table, costs,
                         sums, matches, counts, group, ch);
      return;
    }
    costs.Learn(ch);
  }
  --group.left;
}

}  // namespace

void RunLengthDeflater::CompressWithOneCode(const uint8_t* data, size_t size,
                                            bool final,
                                            std::vector<uint8_t>& out,
                                            int far) {
  BitWriter w(out);
  const size_t distance = far > 1 ? static_cast<size_t>(far) : 1;
  // The code from a few pieces spread over the data, parsed as the whole
  // will be; every symbol the parse may use gets a code.
  constexpr int kPieces = 8;
  constexpr size_t kPieceBytes = 2048;
  Chunk sample;
  sample.Clear();
  SymbolCosts costs;
  LiteralCounts counts;
  const size_t piece = std::min(size, kPieceBytes);
  const int pieces = size > kPieces * kPieceBytes ? kPieces : 1;
  for (int k = 0; k < pieces; ++k) {
    Chunk ch;
    ch.Clear();
    ch.raw_begin = pieces == 1 ? 0 : TrialPieceAt(size, piece, k, kPieces);
    matches_.clear();
    ParseChunk(data, size, distance, path_, &costs, matches_, counts, ch,
               pieces == 1 ? size : piece);
    costs.Learn(ch);
    for (int s = 0; s < 286; ++s) sample.lit[s] += ch.lit[s];
    for (int d = 0; d < 30; ++d) sample.dist[d] += ch.dist[d];
  }
  for (int s = 0; s < 286; ++s) sample.lit[s] = 2 * sample.lit[s] + 1;
  sample.dist[0] = 2 * sample.dist[0] + 1;
  if (distance > 1) {
    uint32_t& d = sample.dist[DistCode(static_cast<uint32_t>(distance))];
    d = 2 * d + 1;
  }
  BlockCode code;
  BuildBlockCode(sample.lit, sample.dist, code);
  costs.Take(code);
  // Where the sample says the code would not beat the bytes as they are
  // (noise), they are stored.
  const uint64_t sampled = pieces == 1 ? size : kPieces * piece;
  if (size == 0 ||
      DynamicBlockBits(code, sample.lit, sample.dist) / 2 >= 8 * sampled) {
    if (size == 0 && final) {
      WriteEmptyFinalBlock(w);
    } else if (size > 0) {
      WriteStored(w, data, size, final);
    }
    if (final) {
      w.AlignToByte();
    } else {
      WriteEmptyStoredBlock(w);
    }
    return;
  }
  w.Reserve(1024);
  WriteBlockHeader(w, code, final);
  const SymbolWriter symbols(code);
  struct Emit {
    const uint8_t* data;
    const SymbolWriter& symbols;
    WideBits b;
    void Literals(size_t from, size_t to) {
      if (from < to) symbols.Literals(b, data, from, to);
    }
    void Repeat(size_t, size_t length, size_t distance) {
      symbols.Repeat(b, length, distance);
    }
  };
  // In steps, each with room for its bytes as the longest literals, and
  // for the run that may reach past it.
  constexpr size_t kStep = size_t{1} << 14;
  size_t pos = 0;
  while (pos < size) {
    const size_t end = std::min(size, pos + kStep);
    w.Reserve(2 * (end - pos + 258) + 64);
    Emit emit{data, symbols, w.Begin()};
    emit.b.Flush();
    pos = ParseRuns(data, size, distance, path_, &costs, pos, end, emit);
    w.End(emit.b);
  }
  w.Reserve(16);
  WideBits b = w.Begin();
  symbols.End(b);
  w.End(b);
  if (final) {
    w.AlignToByte();
  } else {
    WriteEmptyStoredBlock(w);
  }
}

bool RunLengthDeflater::StringsPay(const uint8_t* data, size_t size, int far) {
  const size_t distance = far > 1 ? static_cast<size_t>(far) : 1;
  // Kept by each thread: the fast effort asks once a stripe.
  thread_local std::vector<uint32_t> table;
  table.resize(kQuickTableEntries);
  std::vector<Match> matches;
  LiteralCounts counts;
  SymbolCosts costs;
  const size_t piece = std::min(size, kTrialBytes);
  if (piece == 0) return false;
  struct Bits {
    double with = 0, without = 0;
  };
  // The piece at `at` coded both ways.
  const auto code_piece = [&](size_t at) {
    Chunk trial[2];
    for (Chunk& t : trial) {
      t.Clear();
      t.raw_begin = at;
    }
    // The window before the piece goes into the table first, so that
    // repeats from further back than the piece count too.
    std::fill(table.begin(), table.end(), 0);
    RememberStrings(data, at + piece, at > 32768 ? at - 32768 : 0, at,
                    table.data(), CodePath::kFastest);
    ParseChunkStrings(data, at + piece, table.data(), CodePath::kFastest,
                      /*ahead=*/true, costs, matches, counts, trial[0], piece);
    ParseChunk(data, at + piece, distance, CodePath::kFastest, nullptr, matches,
               counts, trial[1], piece);
    matches.clear();
    // With the extra bits of lengths and distances: strings carry many
    // (a distance across rows, 10 to 13), runs next to none, and without
    // them the trial says strings pay where they save little.
    return Bits{trial[0].EstimatedBits() + trial[0].ExtraBits(),
                trial[1].EstimatedBits() + trial[1].ExtraBits()};
  };
  Bits sum;
  if (size >= (size_t{1} << 20)) {
    // A few pieces spread over larger data.
    constexpr int kTrials = 3;
    for (int k = 0; k < kTrials; ++k) {
      const Bits bits = code_piece(TrialPieceAt(size, piece, k, kTrials));
      sum.with += bits.with;
      sum.without += bits.without;
    }
  } else {
    // One piece for a stripe, in its middle, or a quarter in from either
    // end where that piece is flat: a blank stretch between the lines of a
    // screenshot's text codes to next to nothing either way and says
    // nothing of the text.
    for (const size_t at :
         {(size - piece) / 2, (size - piece) / 4, (size - piece) * 3 / 4}) {
      sum = code_piece(at);
      if (sum.without > kBlockHeaderBits + static_cast<double>(piece) / 8)
        break;
    }
  }
  return sum.with < kStringsPay * sum.without;
}

void RunLengthDeflater::Compress(const uint8_t* data, size_t size, bool final,
                                 std::vector<uint8_t>& out, int far,
                                 bool strings, bool thorough) {
  BitWriter w(out);
  if (size == 0 && final) WriteEmptyFinalBlock(w);
  const size_t distance = far > 1 ? static_cast<size_t>(far) : 1;
  if (strings) {
    // The quick search's table holds places of this data only.
    quick_table_.assign(kQuickTableEntries, 0);
  }
  if (strings && thorough) {
    // The table is kept from call to call; positions are counted on from
    // the last call's, and it is cleared only when the count would wrap.
    if (table_.empty() || size >= UINT32_MAX - 1 - base_) {
      table_.assign(kTableEntries, 0);
      base_ = 0;
    }
  }
  LiteralCounts counts;
  SymbolCosts costs;
  LiteralCostSums sums;
  ThoroughGroup group;
  bool ahead = true;  // how the quick search parses the next chunk
  Chunk chunks[kMaxChunks];
  size_t pos = 0;
  while (pos < size) {
    matches_.clear();
    size_t n = 0;
    while (pos < size && n < kMaxChunks) {
      Chunk& ch = chunks[n++];
      ch.Clear();
      ch.raw_begin = pos;
      ch.match_begin = matches_.size();
      if (strings && thorough) {
        ParseChunkThorough(data, size, distance, path_, table_.data(), base_,
                           quick_table_.data(), costs, sums, matches_, counts,
                           group, ch);
      } else if (thorough) {
        ParseChunk(data, size, distance, path_, &costs, matches_, counts, ch);
        costs.Learn(ch);
      } else if (strings) {
        ParseChunkStrings(data, size, quick_table_.data(), path_, ahead, costs,
                          matches_, counts, ch);
        ahead = LooksAhead(ch);
        costs.Learn(ch);
      } else {
        ParseChunk(data, size, distance, path_, nullptr, matches_, counts, ch);
      }
      pos = ch.raw_end;
    }
    for (size_t i = 0; i < n;) {
      Chunk block;
      const size_t j = MergeChunks(chunks, i, n, block);
      WriteBlock(w, data, block.raw_begin, block.raw_end,
                 matches_.data() + block.match_begin,
                 block.match_end - block.match_begin,
                 final && j == n && pos == size, block.lit, block.dist);
      i = j;
    }
  }
  if (strings && thorough) base_ += static_cast<uint32_t>(size);
  if (final) {
    w.AlignToByte();
  } else {
    WriteEmptyStoredBlock(w);
  }
}

}  // namespace tessaline::imaging::png
