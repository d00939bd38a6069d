// Where the PNG writer's time goes, stage by stage, for bitmaps given on the
// command line: reading the rows (decoder), filtering them, coding them,
// and writing the file. Each stage is timed as the difference of runs that
// stop after it, in CPU time of the one thread (steadier than wall time on a
// shared machine), best of the rounds; files in the page cache.
//
// Usage: png_stage_bench [--effort=fast|default|smallest] [--rounds=N]
//                        OUT_DIR FILE.bmp...
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/bmp/bmp_decoder.h"
#include "imaging/png/png_encoder.h"
#include "imaging/png/png_filter.h"
#include "imaging/png/png_plan.h"

namespace {

using tessaline::imaging::ByteSink;
using tessaline::imaging::PngEffort;
using tessaline::imaging::PngOptions;

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class CountingSink : public ByteSink {
 public:
  void Write(const uint8_t*, size_t size) override { bytes += size; }
  size_t bytes = 0;
};

struct Stages {
  double read = 1e9, filter = 1e9, encode = 1e9, write = 1e9;
};

int FilterDistance(tessaline::imaging::PixelFormat format) {
  return std::max(1, tessaline::imaging::BitsPerPixel(format) / 8);
}

}  // namespace

int main(int argc, char** argv) {
  PngOptions options;
  int rounds = 3;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--effort=fast") {
      options.effort = PngEffort::kFast;
    } else if (a == "--effort=smallest") {
      options.effort = PngEffort::kSmallest;
    } else if (a == "--effort=default") {
      options.effort = PngEffort::kDefault;
    } else if (a.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(a.c_str() + 9));
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: png_stage_bench [--effort=...] [--rounds=N] OUT_DIR "
                 "FILE.bmp...\n");
    return 2;
  }
  const std::filesystem::path out_dir = args[0];
  std::printf("%-34s %8s %8s %8s %8s %8s %9s\n", "file (ms of CPU)", "read",
              "filter", "code", "write", "total", "MB in");
  Stages sum;
  sum.read = sum.filter = sum.encode = sum.write = 0;
  double megabytes = 0;
  for (size_t f = 1; f < args.size(); ++f) {
    const std::string& path = args[f];
    Stages best;
    for (int r = 0; r < rounds; ++r) {
      // Reading alone: open the bitmap and read every row.
      double t = CpuSeconds();
      auto picture = tessaline::imaging::LoadBmpFile(path);
      const auto& info = picture->info();
      const size_t rb = info.row_bytes();
      std::vector<uint8_t> rows(2 * rb), filtered(rb + 1);
      {
        auto reader = picture->OpenRows();
        for (uint32_t y = 0; y < info.height; ++y)
          reader->ReadRow({rows.data(), rb});
      }
      best.read = std::min(best.read, CpuSeconds() - t);
      // Reading and filtering.
      t = CpuSeconds();
      {
        auto again = tessaline::imaging::LoadBmpFile(path);
        auto reader = again->OpenRows();
        // The filtering the encoder's plan asks for at this effort.
        tessaline::imaging::png::RowFilter filter(
            rb, FilterDistance(info.format),
            tessaline::imaging::png::ChoosePlan(info, options).filter);
        uint8_t* cur = rows.data();
        uint8_t* prev = rows.data() + rb;
        for (uint32_t y = 0; y < info.height; ++y) {
          reader->ReadRow({cur, rb});
          filter.Filter(cur, y == 0 ? nullptr : prev, filtered.data());
          std::swap(cur, prev);
        }
      }
      best.filter = std::min(best.filter, CpuSeconds() - t);
      // The whole encoder into memory.
      t = CpuSeconds();
      {
        auto again = tessaline::imaging::LoadBmpFile(path);
        CountingSink sink;
        tessaline::imaging::EncodePng(*again, sink, options);
      }
      best.encode = std::min(best.encode, CpuSeconds() - t);
      // And into a file.
      t = CpuSeconds();
      {
        auto again = tessaline::imaging::LoadBmpFile(path);
        const std::string target =
            (out_dir / (std::filesystem::path(path).stem().string() + ".png"))
                .string();
        if (!tessaline::imaging::WritePngFile(*again, target, options)
                 .written()) {
          std::fprintf(stderr, "cannot write %s\n", target.c_str());
          return 1;
        }
      }
      best.write = std::min(best.write, CpuSeconds() - t);
    }
    const double mb =
        static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    megabytes += mb;
    const double filter = std::max(0.0, best.filter - best.read);
    const double code = std::max(0.0, best.encode - best.filter);
    const double write = std::max(0.0, best.write - best.encode);
    std::printf("%-34s %8.1f %8.1f %8.1f %8.1f %8.1f %9.1f\n",
                std::filesystem::path(path).filename().string().c_str(),
                best.read * 1e3, filter * 1e3, code * 1e3, write * 1e3,
                best.write * 1e3, mb);
    sum.read += best.read;
    sum.filter += filter;
    sum.encode += code;
    sum.write += write;
  }
  const double total = sum.read + sum.filter + sum.encode + sum.write;
  std::printf("%-34s %8.1f %8.1f %8.1f %8.1f %8.1f %9.1f\n", "all",
              sum.read * 1e3, sum.filter * 1e3, sum.encode * 1e3,
              sum.write * 1e3, total * 1e3, megabytes);
  std::printf("%-34s %7.0f%% %7.0f%% %7.0f%% %7.0f%%\n", "share",
              100 * sum.read / total, 100 * sum.filter / total,
              100 * sum.encode / total, 100 * sum.write / total);
  return 0;
}
