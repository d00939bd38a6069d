// A deflate encoder for filtered image data: runs of one byte become
// distance-1 matches, everything else literals, coded with per-block dynamic
// Huffman tables (stored blocks where those would be larger). In filtered
// photographs matches elsewhere mostly cost more than the literals they
// replace, so this gives output as small as a full matcher's, or smaller, at
// many times its speed. Where a trial shows repeats further back paying
// (alpha, repeating patterns), they are looked for too, and taken only where
// estimated cheaper than the literals and runs they replace: taken blindly,
// they made renders 12% larger.
#ifndef TESSALINE_IMAGING_PNG_PNG_FAST_DEFLATE_H_
#define TESSALINE_IMAGING_PNG_PNG_FAST_DEFLATE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaline::imaging::png {

// A repeat the parser found: `length` bytes at `pos` equal to those
// `distance` bytes before.
struct DeflateMatch {
  size_t pos;
  uint16_t length;
  uint16_t distance;
};

class FastDeflater {
 public:
  // Appends a raw deflate stream piece for `data` to `out`. With `final` the
  // last block is marked final; otherwise the piece ends byte-aligned with an
  // empty stored block, so pieces made independently concatenate into one
  // valid stream.
  // With `far` above 1, repeats that many bytes back (one pixel of the
  // filtered rows) are coded too: runs of equal pixels with some channels
  // flat, as alpha pictures have.
  // With `strings`, repeats at any distance are looked for as well. With
  // `thorough`, runs are taken only where estimated cheaper than their
  // bytes as literals, and strings, if asked for, are searched harder (the
  // places inside repeats, one step of lazy matching) but only where a look
  // at a chunk finds them paying.
  void Compress(const uint8_t* data, size_t size, bool final,
                std::vector<uint8_t>& out, int far = 1, bool strings = false,
                bool thorough = false);

  // As Compress with `thorough` and no strings, but with one Huffman code for
  // all of `data`, taken from a sample of it, so that the bytes are parsed
  // and written in one pass instead of parsed, counted and written again.
  void CompressWithOneCode(const uint8_t* data, size_t size, bool final,
                           std::vector<uint8_t>& out, int far = 1);

  // Whether `strings` pays for these bytes, judged on a few pieces of them.
  static bool StringsPay(const uint8_t* data, size_t size, int far);

  // Runs the plain code even where the processor has vector instructions, so
  // tests reach both; returns the previous setting. For tests.
  static bool ForcePlainCodeForTests(bool plain);

 private:
  std::vector<DeflateMatch> matches_;  // of the chunks being parsed
  std::vector<uint32_t> table_;        // where four bytes were last seen
  uint32_t base_ = 0;                  // positions of earlier calls end here
};

// A deflate encoder that spends time for size: repeats at any distance are
// found in binary trees of the positions before, and the parse is the
// cheapest path through literals and repeats under costs learnt from the
// parse of the bytes before (filtered pictures are full of short repeats
// that cost more than the literals they would replace; a greedy matcher
// takes them anyway).
class OptimalDeflater {
 public:
  // Tree nodes looked at per position, for pictures where repeats pay much
  // and for the others.
  static constexpr int kDeep = 24;
  static constexpr int kShallow = 12;

  OptimalDeflater();
  ~OptimalDeflater();

  // Appends a complete raw deflate stream for `data` to `out`. With `far`
  // above 1, repeats one pixel of that many bytes back are looked for too.
  // `depth`: tree nodes looked at per position; more finds longer repeats,
  // in more time. The `history` bytes before `data` (at most a window's
  // worth are used) may be repeated, as in a piece cut from larger data:
  // the stream then needs them as its dictionary. For trials of the size.
  // Returns false, the stream unfinished, when `stop` was found raised
  // (it is looked at every 256 KiB).
  bool Compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                int far = 1, int depth = kDeep, size_t history = 0,
                const std::atomic<bool>* stop = nullptr);

 private:
  struct Costs;
  void FindRepeats(const uint8_t* data, size_t size, size_t begin, size_t end,
                   size_t pixel);
  // Looks for repeats of data[pos..] up to `most` long among the earlier
  // positions of hash `h`, and adds `pos` to them; those longer than `best`
  // go to list[count++] (when `list` is not null). Returns the longest.
  size_t SearchTree(const uint8_t* data, size_t pos, uint32_t h, size_t most,
                    size_t best, uint32_t* list, int& count);
  void Parse(const uint8_t* data, size_t n, const Costs& costs);

  int depth_ = kDeep;
  std::vector<uint32_t> head_;  // per hash: the last position seen, plus 1
  // Per position in the window: its two subtrees (plus 1; 0: none), bytes
  // less than its, then greater.
  std::vector<uint32_t> tree_;
  // Per position of the segment, one after the other: up to kMaxFound
  // repeats (length << 16 | distance), longer ones later, and how many.
  std::vector<uint32_t> found_;
  std::vector<uint8_t> found_count_;
  size_t found_used_ = 0;       // entries of found_ in use
  std::vector<uint32_t> cost_;  // of the cheapest way from each position on
  std::vector<uint32_t> step_;  // the first step of that way (0: a literal)
  std::vector<uint32_t> path_;  // the steps of the cheapest way
  std::vector<DeflateMatch> matches_;
};

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_FAST_DEFLATE_H_
