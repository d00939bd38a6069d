// Row conversion: one stored row of an uncompressed bitmap into one output
// row (palette indices, byte shuffles, bit fields, 64-bit linear light),
// and the pictures that stream such rows from the source. Not for callers.
#ifndef TESSALINE_IMAGING_BMP_BMP_ROW_CONVERSION_H_
#define TESSALINE_IMAGING_BMP_BMP_ROW_CONVERSION_H_

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/bmp/bmp_byte_source.h"
#include "imaging/image.h"

namespace tessaline::imaging::bmp_internal {

// Maps v of an n-bit channel (max = 2^n - 1) onto 0..out_max by rounding, so
// that the channel's maximum becomes out_max exactly.
inline uint32_t Scale(uint64_t v, uint64_t max, uint64_t out_max) {
  return static_cast<uint32_t>((v * out_max * 2 + max) / (max * 2));
}

// One channel of a bit-field pixel.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int width = 0;                // 0: the channel is absent and reads as 0
  std::vector<uint16_t> table;  // value -> output sample, for widths up to 16

  void Prepare(int out_depth) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    width = std::popcount(mask);
    const uint64_t max = (uint64_t{1} << width) - 1;
    const uint64_t out_max = out_depth == 16 ? 65535 : 255;
    if (width <= 16) {
      table.resize(size_t{1} << width);
      for (uint64_t v = 0; v <= max; ++v)
        table[v] = static_cast<uint16_t>(Scale(v, max, out_max));
    }
  }
  uint32_t Get(uint32_t pixel) const {
    if (width == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    if (!table.empty()) return table[v];
    return Scale(v, (uint64_t{1} << width) - 1, 65535);
  }
};

// Pure byte rearrangement (24-bit, 32-bit and byte-aligned 8-bit bit
// fields): output byte c of each pixel is input byte from[c], or 0 for -1.
struct ByteShuffle {
  int in_step = 3;
  int out_step = 3;
  std::array<int8_t, 4> from{2, 1, 0, -1};
};

// Turns one stored row into one output row.
class RowConverter {
 public:
  enum class Kind { kIndexed, kShuffle, kBitfields, kLinear64 };

  Kind kind = Kind::kShuffle;
  uint32_t width = 0;
  int bits_per_pixel = 24;
  PixelFormat out = PixelFormat::kRgb8;
  // kIndexed: maps each stored byte to the output byte when the palette is
  // short, so that every index names an entry.
  bool remap = false;
  std::array<uint8_t, 256> byte_map{};
  std::array<Channel, 4> channels;  // R, G, B, A for kBitfields
  ByteShuffle shuffle;              // kShuffle

  void Convert(const uint8_t* in, uint8_t* outp) const;

 private:
  void ConvertBitfields(const uint8_t* in, uint8_t* outp) const;
};

// Where the stored rows of an uncompressed image lie.
struct StoredRows {
  uint64_t offset = 0;  // of the first stored row
  uint64_t stride = 0;  // bytes per stored row, padded to 4
  uint32_t height = 0;
  bool top_down = false;
};

// Reads stored rows in chunks, in output order: for a bottom-up file that
// is from the end of the pixel data backwards. Memory: one chunk.
class StreamRowReader : public RowReader {
 public:
  StreamRowReader(std::shared_ptr<const ByteSource> source, StoredRows rows,
                  std::shared_ptr<const RowConverter> converter,
                  size_t out_row_bytes);

  void ReadRow(std::span<uint8_t> out) override;

 private:
  void Fill();

  std::shared_ptr<const ByteSource> source_;
  StoredRows rows_;
  std::shared_ptr<const RowConverter> converter_;
  size_t out_row_bytes_;
  std::vector<uint8_t> chunk_;
  uint32_t chunk_rows_ = 1;
  uint32_t chunk_begin_ = 0, chunk_end_ = 0, chunk_count_ = 0;
  uint32_t next_ = 0;
};

// An uncompressed picture whose rows are read from the source on demand.
class StreamPicture : public Picture {
 public:
  StreamPicture(ImageInfo info, std::shared_ptr<const ByteSource> source,
                StoredRows rows, std::shared_ptr<const RowConverter> converter)
      : info_(std::move(info)),
        source_(std::move(source)),
        rows_(rows),
        converter_(std::move(converter)) {}
  const ImageInfo& info() const override { return info_; }
  std::unique_ptr<RowReader> OpenRows() const override {
    return std::make_unique<StreamRowReader>(source_, rows_, converter_,
                                             info_.row_bytes());
  }

 private:
  ImageInfo info_;
  std::shared_ptr<const ByteSource> source_;
  StoredRows rows_;
  std::shared_ptr<const RowConverter> converter_;
};

}  // namespace tessaline::imaging::bmp_internal

#endif  // TESSALINE_IMAGING_BMP_BMP_ROW_CONVERSION_H_
