// The cost-driven deflater: a deflate encoder that spends time for size.
// Repeats at any distance are found in binary trees of the positions before,
// and the parse is the cheapest path through literals and repeats under
// costs learnt from the parse of the bytes before (filtered pictures are
// full of short repeats that cost more than the literals they would
// replace; a greedy matcher takes them anyway).
#ifndef TESSALINE_IMAGING_PNG_PNG_COST_DRIVEN_DEFLATER_H_
#define TESSALINE_IMAGING_PNG_PNG_COST_DRIVEN_DEFLATER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/png/png_deflate_match.h"

namespace tessaline::imaging::png {

struct Chunk;

class CostDrivenDeflater {
 public:
  // Tree nodes looked at per position, for pictures where repeats pay much
  // and for the others.
  static constexpr int kDeep = 24;
  static constexpr int kShallow = 12;

  CostDrivenDeflater();
  ~CostDrivenDeflater();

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

  // The phases of Compress: the trees primed with the history before the
  // data, room for a segment, then per segment its repeats (FindRepeats),
  // its cheapest parse, and the parse cut into chunks for the blocks.
  void PrimeWindow(const uint8_t* data, size_t size, size_t history);
  void MakeRoom(size_t segment);
  void ParseSegment(const uint8_t* data, size_t n, bool first, Costs& costs);
  void CutIntoChunks(const uint8_t* data, size_t begin,
                     std::vector<Chunk>& chunks);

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

#endif  // TESSALINE_IMAGING_PNG_PNG_COST_DRIVEN_DEFLATER_H_
