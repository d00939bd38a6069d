// One source converted to one PNG, as the window and tessaline-convert both
// do it: the source loaded, its output checked against it, the PNG written,
// and how it ended, typed. Nothing here throws and nothing here speaks to
// the user: each front end brings its own loader (the window reads any
// picture Qt can, tessaline-convert only bitmaps) and its own words.
// Qt-free; paths are native.
#ifndef TESSALINE_CONVERT_CONVERSION_JOB_H_
#define TESSALINE_CONVERT_CONVERSION_JOB_H_

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/conversion_outcome.h"
#include "imaging/image.h"
#include "imaging/png/png_encoder.h"

namespace tessaline {

// Reads the picture at a native path; throws Error (or any exception) when
// it cannot.
using PictureLoader = std::function<std::shared_ptr<const imaging::Picture>(
    const std::string& native_path)>;

// The first half of a job: the source's picture, or why there is none.
struct LoadedSource {
  std::shared_ptr<const imaging::Picture> picture;  // null when not loaded
  JobResult failure;                                // when not loaded
  // What the loader threw, for a front end that reports failures as thrown.
  std::exception_ptr error;
};
LoadedSource LoadSource(const PictureLoader& load, const std::string& source);

struct JobOptions {
  imaging::PngOptions png;
  // The output takes the source's modification time.
  bool keep_source_time = false;
  // Folders missing on the way to the output are made.
  bool make_folders = false;
};

// The second half: `picture`, loaded from `source`, written to `output`
// atomically. Refused when the output is the source itself.
JobResult WriteOutput(const imaging::Picture& picture,
                      const std::string& source, const std::string& output,
                      const JobOptions& options);

// The PNG of `picture` in memory, made before its turn: its bytes depend on
// the picture and `png` alone, not on where they go. Nothing when it cannot
// be made (or `png.cancel` stops it); the write then encodes afresh and
// says why.
std::optional<std::vector<uint8_t>> EncodeAhead(const imaging::Picture& picture,
                                                const imaging::PngOptions& png);

// WriteOutput for a PNG that EncodeAhead made from the picture loaded from
// `source`, with the same PNG options.
JobResult WriteEncodedOutput(std::span<const uint8_t> png,
                             const std::string& source,
                             const std::string& output,
                             const JobOptions& options);

// Both halves.
JobResult ConvertFile(const PictureLoader& load, const std::string& source,
                      const std::string& output, const JobOptions& options);

}  // namespace tessaline

#endif  // TESSALINE_CONVERT_CONVERSION_JOB_H_
