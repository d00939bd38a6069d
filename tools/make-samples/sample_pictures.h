// The sample bitmaps shipped in Samples/: small pictures drawn here with
// integer arithmetic only, so every build of the generator writes the same
// bytes.
#ifndef TESSALINE_TOOLS_MAKE_SAMPLES_SAMPLE_PICTURES_H_
#define TESSALINE_TOOLS_MAKE_SAMPLES_SAMPLE_PICTURES_H_

#include <string>
#include <vector>

#include "sample_bitmaps.h"

namespace tessaline::samples {

struct SampleFile {
  std::string name;     // file name in Samples/
  std::string variant;  // the bitmap variant it shows, in words
  Bytes bytes;          // the whole file
  Picture expected;     // what a decoder should show, the top row first
  // 16-bit channels widen differently in different decoders.
  bool widened_565 = false;
};

std::vector<SampleFile> MakeSampleFiles();

}  // namespace tessaline::samples

#endif  // TESSALINE_TOOLS_MAKE_SAMPLES_SAMPLE_PICTURES_H_
