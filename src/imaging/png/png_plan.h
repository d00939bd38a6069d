// How the encoder turns a picture into its compressed rows, decided in one
// place: the whole picture at once or in stripes, which coder at which
// level, filtered or not, and how stripes are cut and shared out.
#ifndef TESSALINE_IMAGING_PNG_PNG_PLAN_H_
#define TESSALINE_IMAGING_PNG_PNG_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/image.h"
#include "imaging/png/png_encoder.h"
#include "imaging/png/png_filter.h"

namespace tessaline::imaging::png {

struct EncodePlan {
  enum class Path {
    kWhole,    // every filtered row in one buffer, compressed in one piece
    kStripes,  // stripes of rows through bounded memory, compressed in
               // parallel into one stream
  };

  // The whole-picture path. Every coder set here runs on the filtered rows
  // and the smallest output is written.
  struct Whole {
    // Our cost-driven deflater (CostDrivenDeflater): not run, run with shallow
    // search, or run as trial pieces choose (ChooseParserDepth), which may
    // also leave the picture to the run-length deflater alone.
    enum class Parser { kNo, kShallow, kBySample };

    bool run_length = false;  // the run-length deflater
    int matcher_level = 0;    // libdeflate's string matcher; 0: not run
    Parser parser = Parser::kNo;
    // When not 0, this many filtered bytes (the whole picture) go to
    // ChooseCoderFromSample before any coder runs.
    size_t sample_bytes = 0;
    // The rows are filtered by the classic rule too, and the matcher codes
    // them as ChooseMatcherFilter says.
    bool classic_filter_trial = false;
    // zlib at this level too, on the rows the matcher codes; 0: not run.
    int zlib_level = 0;
    bool operator==(const Whole&) const = default;
  };

  // The stripe path, and the one a sample may send the picture to. Every
  // coder set here codes each stripe, and the smallest piece is written.
  struct Stripes {
    // The run-length deflater, whose stripes need nothing of each other.
    bool run_length = false;
    // The run-length deflater weighs runs by their cost (RunLengthDeflater::
    // Compress's `thorough`) wherever it is not looking for strings quickly.
    bool thorough = false;
    // Where the first stripe says strings pay, they are looked for in every
    // stripe: kQuick by RunLengthDeflater::StringsPay's search, kThorough by
    // ThoroughStringsPay's.
    enum class Strings { kNone, kQuick, kThorough };
    Strings strings = Strings::kNone;
    // A sample of the picture has already found that strings pay: the first
    // stripe is not asked again.
    bool strings_pay = false;
    // Stripes without strings are coded in one pass with one Huffman code
    // each, taken from a sample (RunLengthDeflater::CompressWithOneCode).
    bool one_code = false;
    // zlib at these levels (0: not run), each stripe primed with the last
    // 32 KiB of the one before.
    int zlib_level = 0;
    int second_zlib_level = 0;
    uint32_t rows = 0;  // per stripe; the last may have fewer
    int threads = 0;    // at work on stripes, the caller's included
    bool operator==(const Stripes&) const = default;
  };

  Path path = Path::kWhole;
  FilterMode filter = FilterMode::kAdaptive;
  Whole whole;      // set on the whole path
  Stripes stripes;  // set on the stripe path, and where a sample is taken
  bool operator==(const EncodePlan&) const = default;
};

// The plan for a picture of `info`, which must be one PNG can hold, written
// with `options`, its rows filtered by the mode its layout wants, or by
// `filter` where given (see ChooseGreyFilter).
EncodePlan ChoosePlan(const ImageInfo& info, const PngOptions& options);
EncodePlan ChoosePlan(const ImageInfo& info, const PngOptions& options,
                      FilterMode filter);

// Whether the filter for a picture of `info` is chosen by a trial of its
// rows (ChooseGreyFilter): grey pictures of 8 bits a sample are scans and
// photographs, which filters flatten, or line art and text, which they
// scramble.
bool FilterIsTried(const ImageInfo& info);

// The filter for such a picture, judged on rows of it coded both ways:
// `unfiltered` (each row its filter byte 0 and its samples) and `filtered`
// (the same rows as FilterMode::kAdaptive filters them). Filtered rows
// count as coded by the matcher or the run-length deflater, whichever is
// smaller, as the plan would code them.
FilterMode ChooseGreyFilter(std::span<const uint8_t> unfiltered,
                            std::span<const uint8_t> filtered);

// The second step of a plan with whole.sample_bytes, given that many
// filtered bytes in `sample`: trial encodes of parts of it keep the whole
// picture with the string matcher where that codes them smaller (screenshots,
// line art, upscaled or repeated content, some photographs), or else send
// the picture to run-length stripes, as most photographs and renders want;
// those stripes look for strings only where the trials found them paying.
// `far` is how far back the run-length deflater looks for repeats besides
// runs.
EncodePlan ChooseCoderFromSample(const EncodePlan& plan,
                                 std::span<const uint8_t> sample, int far = 1);

// Whether the run-length deflater's thorough string search pays on these
// filtered bytes (a stripe): coded with and without it, with it must come
// out smaller by the margin png_plan.cpp's kStringsPay sets, as the search
// costs time where strings do not pay.
bool ThoroughStringsPay(std::span<const uint8_t> data, int far);

// Which rows the matcher at `level` codes, given the picture's rows filtered
// by each row's estimated best filter (`adaptive`) and by the classic rule
// (`classic`): both where the picture is small enough for a trial to cost
// as much, or else those whose trial pieces code smaller, the classic ones
// only where clearly so. `classic` need hold only the bytes that
// InMatcherFilterTrial names (all of them where the picture is small).
enum class MatcherFilter { kAdaptive, kClassic, kBoth };
MatcherFilter ChooseMatcherFilter(std::span<const uint8_t> adaptive,
                                  std::span<const uint8_t> classic, int level);

// Whether bytes [from, to) of a picture of `size` filtered bytes overlap
// ChooseMatcherFilter's trial.
bool InMatcherFilterTrial(size_t size, size_t from, size_t to);

// The search depth for the cost-driven deflater on these filtered bytes, as a
// plan's Parser::kBySample asks, judged against the run-length deflater on a
// few parts spread over them: deep where repeats pay much, shallow where
// they pay some or where little output is at stake, and 0 where the parser
// would not pay for its time.
int ChooseParserDepth(std::span<const uint8_t> data, int far);

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_PLAN_H_
