// What the deflaters' parsers hand to the block writer.
#ifndef TESSALINE_IMAGING_PNG_PNG_DEFLATE_MATCH_H_
#define TESSALINE_IMAGING_PNG_PNG_DEFLATE_MATCH_H_

#include <cstddef>
#include <cstdint>

namespace tessaline::imaging::png {

// A repeat a parser found: `length` bytes at `pos` equal to those
// `distance` bytes before.
struct DeflateMatch {
  size_t pos;
  uint16_t length;
  uint16_t distance;
};

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_DEFLATE_MATCH_H_
