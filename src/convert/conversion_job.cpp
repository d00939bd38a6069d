/*
 * A job runs in two halves. LoadSource calls the front end's loader and turns anything it throws
 * into a typed JobResult through ReadFailureOf; on the write side, WriteOutput and
 * WriteEncodedOutput both go through WriteChecked, which refuses an output that is the source,
 * makes folders when asked, runs the write and copies the source's times. ConvertFile chains the
 * two halves, and EncodeAhead lets a caller encode a PNG early and hand its bytes to
 * WriteEncodedOutput later.
 */
#include "convert/conversion_job.h"

#include <cstring>
#include <new>

#include "convert/output_paths.h"
#include "imaging/atomic_file.h"
#include "platform/error.h"
#include "platform/native_files.h"

namespace tessaline {

namespace {

// How a load that threw `error` counts in the run's account.
JobResult ReadFailureOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    // Only an Error carries a number: kPathFileAccess becomes kNotRegularFile, any other number
    // kNotRead.
    return {OutcomeOfReadFailure(e.number()), e.description()};
  } catch (const std::bad_alloc&) {
    return {Outcome::kNotRead, "not enough memory"};
  } catch (const std::exception& e) {
    return {Outcome::kNotRead, e.what()};
  } catch (...) {
    return {Outcome::kNotRead, "unexpected failure"};
  }
}

}  // namespace

LoadedSource LoadSource(const PictureLoader& load, const std::string& source) {
  LoadedSource loaded;
  try {
    loaded.picture = load(source);
    if (loaded.picture) return loaded;
    // A null picture is thrown as an Error so that it takes the same catch path as a failed load.
    throw Error(errnum::kInvalidPicture, "the picture is empty");
  } catch (...) {
    loaded.error = std::current_exception();
  }
  loaded.picture.reset();
  loaded.failure = ReadFailureOf(loaded.error);
  return loaded;
}

namespace {

// The checks and steps around the PNG's write: `write` puts the bytes at
// `output`.
template <typename Write>
JobResult WriteChecked(const std::string& source, const std::string& output,
                       const JobOptions& options, Write write) {
  // Checked before any folder is made or byte is written, so a source is never overwritten by its
  // own PNG.
  if (SameFile(output, source)) return {Outcome::kOutputIsSource, {}};
  if (options.make_folders) {
    try {
      imaging::MakeFoldersFor(output);
    } catch (const imaging::FileFailure& failure) {
      return {Outcome::kNotWritten,
              "its folder could not be made: " +
                  (failure.description.empty()
                       ? std::string(std::strerror(failure.system_error))
                       : failure.description)};
    }
  }
  const imaging::WriteResult written = write();
  if (!written.written()) return {OutcomeOf(written), written.description};
  if (options.keep_source_time) {
    // A nonzero result is an errno value; the PNG is already in place, yet the job counts as not
    // written.
    if (const int err = native::CopyFileTimes(source, output))
      return {Outcome::kNotWritten,
              std::string("its modification time could not be set: ") +
                  std::strerror(err)};
  }
  return {};
}

}  // namespace

JobResult WriteOutput(const imaging::Picture& picture,
                      const std::string& source, const std::string& output,
                      const JobOptions& options) {
  return WriteChecked(source, output, options, [&] {
    return imaging::WritePngFile(picture, output, options.png);
  });
}

std::optional<std::vector<uint8_t>> EncodeAhead(
    const imaging::Picture& picture, const imaging::PngOptions& png) {
  try {
    imaging::MemorySink sink;
    imaging::EncodePng(picture, sink, png);
    return std::move(sink.bytes);
  } catch (...) {
    return std::nullopt;
  }
}

JobResult WriteEncodedOutput(std::span<const uint8_t> png,
                             const std::string& source,
                             const std::string& output,
                             const JobOptions& options) {
  return WriteChecked(source, output, options, [&] {
    return imaging::WritePngBytes(png, output, options.png);
  });
}

JobResult ConvertFile(const PictureLoader& load, const std::string& source,
                      const std::string& output, const JobOptions& options) {
  const LoadedSource loaded = LoadSource(load, source);
  if (!loaded.picture) return loaded.failure;
  return WriteOutput(*loaded.picture, source, output, options);
}

}  // namespace tessaline
