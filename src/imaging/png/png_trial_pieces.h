// Where the trials of the encoder's choices look: a few pieces spread over
// the data, not its start alone, whose first rows (a sky, a flat bar) may
// want another choice than the rest. Not for callers.
#ifndef TESSALINE_IMAGING_PNG_PNG_TRIAL_PIECES_H_
#define TESSALINE_IMAGING_PNG_PNG_TRIAL_PIECES_H_

#include <cstddef>

namespace tessaline::imaging::png {

// Where piece k of `count` pieces of `piece` units starts in `total` units
// (piece at most total): each in the middle of its share of the room the
// pieces leave.
inline size_t TrialPieceAt(size_t total, size_t piece, size_t k, size_t count) {
  return (total - piece) * (2 * k + 1) / (2 * count);
}

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_TRIAL_PIECES_H_
