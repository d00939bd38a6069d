// Why the BMP decoder refused a file, for callers and tests that act on the
// kind of failure rather than on the sentence shown to the user.
#ifndef TESSALINE_IMAGING_BMP_BMP_ERROR_H_
#define TESSALINE_IMAGING_BMP_BMP_ERROR_H_

#include <string>
#include <utility>

#include "platform/error.h"

namespace tessaline::imaging {

enum class BmpStatus {
  kNotBmp,             // no "BM" or "BA" signature, or too short to hold one
  kBadHeader,          // impossible values: planes, size, offsets, masks
  kUnsupported,        // a header size, depth or compression not handled
  kTruncated,          // the file ends before the data it declares
  kTooLarge,           // over the caller's pixel or memory limit
  kBadCompressedData,  // RLE, Huffman, PNG or JPEG data that cannot decode
};

// "kTruncated" and so on, for test output and logs.
const char* BmpStatusName(BmpStatus status);

// Every failure the decoder reports about a file's contents. To users it is
// the usual "Invalid picture" (481) with its description; the status says
// which kind of failure the sentence describes.
class BmpError : public Error {
 public:
  BmpError(BmpStatus status, std::string description)
      : Error(errnum::kInvalidPicture, std::move(description)),
        status_(status) {}

  BmpStatus status() const { return status_; }

 private:
  BmpStatus status_;
};

}  // namespace tessaline::imaging

#endif  // TESSALINE_IMAGING_BMP_BMP_ERROR_H_
