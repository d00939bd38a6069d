// The run-length deflater: a deflate encoder for filtered image data. Runs
// of one byte become distance-1 matches, everything else literals, coded
// with per-block dynamic Huffman tables (stored blocks where those would be
// larger). In filtered photographs matches elsewhere mostly cost more than
// the literals they replace, so this gives output as small as a full
// matcher's, or smaller, at many times its speed. Where a trial shows
// repeats further back paying (alpha, repeating patterns), they are looked
// for too, and taken only where estimated cheaper than the literals and runs
// they replace: taken blindly, they cost renders more than they save.
#ifndef TESSALINE_IMAGING_PNG_PNG_RUN_LENGTH_DEFLATER_H_
#define TESSALINE_IMAGING_PNG_PNG_RUN_LENGTH_DEFLATER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/cpu_features.h"
#include "imaging/png/png_deflate_match.h"

namespace tessaline::imaging::png {

class RunLengthDeflater {
 public:
  // The code the search for runs takes from now on (the fastest at first).
  void set_code_path(CodePath path) { path_ = path; }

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
  // places inside repeats, one step of lazy matching), or quickly where
  // that codes smaller (photographs), but only where a look at a chunk
  // finds them paying.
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

 private:
  std::vector<DeflateMatch> matches_;  // of the chunks being parsed
  std::vector<uint32_t> table_;        // where four bytes were last seen
  std::vector<uint32_t> quick_table_;  // the same for the quick search
  uint32_t base_ = 0;                  // positions of earlier calls end here
  CodePath path_ = CodePath::kFastest;
};

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_RUN_LENGTH_DEFLATER_H_
