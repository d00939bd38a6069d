// Decode speed of uncompressed bitmaps against a plain read-and-copy of the
// same file, measured side by side in one run (alternating rounds, medians),
// with the file in the page cache.
//
// Usage: bmp_decode_bench [WORK_DIR] [ROUNDS]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_writer/bmp_writer.h"
#include "imaging/bmp/bmp_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessaline::imaging::LoadBmpFile;

// A bottom-up file of the given depth; 32-bit ones with BITFIELDS masks
// (and alpha) in a V5 header when `alpha` is set, else plain BI_RGB. Rows
// of noise are streamed to the file, so making it costs no memory.
std::string MakeFile(const std::filesystem::path& dir, uint32_t width,
                     uint32_t height, int bits, bool alpha) {
  tessaline::bmp_writer::BmpLayout layout;
  layout.header_size = alpha ? 124 : 40;
  layout.width = static_cast<int32_t>(width);
  layout.height = static_cast<int32_t>(height);
  layout.bits = static_cast<uint16_t>(bits);
  if (alpha) {
    layout.compression = 3;
    layout.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    layout.profile_offset = 0;
  }
  const uint64_t stride = (uint64_t{width} * bits + 31) / 32 * 4;
  const std::vector<uint8_t> head =
      tessaline::bmp_writer::WriteBmpHead(layout, stride * height);
  const std::string path =
      (dir / ("bench-" + std::to_string(bits) + (alpha ? "a" : "") + ".bmp"))
          .string();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()),
            static_cast<std::streamsize>(head.size()));
  std::vector<uint8_t> row(stride);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    for (auto& b : row) {
      seed = seed * 1664525 + 1013904223;
      b = static_cast<uint8_t>(seed >> 24);
    }
    out.write(reinterpret_cast<const char*>(row.data()), row.size());
  }
  return path;
}

// The baseline: read the file in the decoder's chunk size and copy each row
// once into a row buffer.
double ReadAndCopy(const std::string& path, uint64_t stride, uint32_t height,
                   uint64_t offset) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  const uint64_t rows_per_chunk = std::max<uint64_t>(1, 128 * 1024 / stride);
  std::vector<uint8_t> chunk(rows_per_chunk * stride), row(stride);
  uint64_t checksum = 0;
  for (uint32_t y = 0; y < height; y += rows_per_chunk) {
    const uint64_t n = std::min<uint64_t>(rows_per_chunk, height - y);
    if (::pread(fd, chunk.data(), n * stride,
                static_cast<off_t>(offset + y * stride)) < 0) {
      std::perror("pread");
    }
    for (uint64_t r = 0; r < n; ++r) {
      std::memcpy(row.data(), chunk.data() + r * stride, stride);
      checksum += row[r % stride];
    }
  }
  ::close(fd);
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  if (checksum == 1) std::printf(" ");
  return seconds;
}

double Decode(const std::string& path) {
  const auto start = Clock::now();
  const auto picture = LoadBmpFile(path);
  auto rows = picture->OpenRows();
  std::vector<uint8_t> row(picture->info().row_bytes());
  uint64_t checksum = 0;
  for (uint32_t y = 0; y < picture->info().height; ++y) {
    rows->ReadRow(row);
    checksum += row[y % row.size()];
  }
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  if (checksum == 1) std::printf(" ");
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  constexpr uint32_t kWidth = 4000, kHeight = 3000;
  std::filesystem::create_directories(dir);
  std::printf("%-28s %12s %12s %8s\n", "file (4000 x 3000)", "copy ms",
              "decode ms", "ratio");
  struct Kind {
    const char* name;
    int bits;
    bool alpha;
  };
  for (const Kind& kind :
       {Kind{"24-bit BI_RGB", 24, false}, Kind{"32-bit BI_RGB", 32, false},
        Kind{"32-bit BITFIELDS 8-8-8-8", 32, true}}) {
    const std::string path =
        MakeFile(dir, kWidth, kHeight, kind.bits, kind.alpha);
    const uint64_t stride = (uint64_t{kWidth} * kind.bits + 31) / 32 * 4;
    const uint64_t offset = 14 + (kind.alpha ? 124 : 40);
    std::vector<double> copy, decode;
    ReadAndCopy(path, stride, kHeight, offset);  // into the page cache
    for (int i = 0; i < rounds; ++i) {
      copy.push_back(ReadAndCopy(path, stride, kHeight, offset));
      decode.push_back(Decode(path));
    }
    const double c = Median(copy), d = Median(decode);
    std::printf("%-28s %12.2f %12.2f %8.2f\n", kind.name, c * 1e3, d * 1e3,
                d / c);
    std::filesystem::remove(path);
  }
  // Rows are streamed: the whole run stays far below one file's size.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory %.1f MiB; one 32-bit file is %.1f MiB\n",
              usage.ru_maxrss / 1024.0, kWidth * 4.0 * kHeight / (1 << 20));
  return 0;
}
