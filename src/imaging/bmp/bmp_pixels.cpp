#include "imaging/bmp/bmp_pixels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <vector>

#include "imaging/bmp/bmp_internal.h"
#include "imaging/bmp/bmp_row_conversion.h"

namespace tessaline::imaging::bmp_internal {
namespace {

// Compressed data runs to the end of the file: every compressed form ends
// itself, and writers often get the declared image size wrong.
std::vector<uint8_t> ReadPayload(const ByteSource& source,
                                 const ImageConfig& config,
                                 const DecodeLimits& limits) {
  if (config.available > limits.max_memory_bytes) {
    Fail(BmpStatus::kTooLarge, "compressed data too large: " +
                                   std::to_string(config.available) + " bytes");
  }
  std::vector<uint8_t> data(static_cast<size_t>(config.available));
  source.ReadExact(config.pixel_start, data.data(), data.size(), "pixel data");
  return data;
}

std::unique_ptr<Picture> DecodeEmbedded(const ByteSource& source,
                                        ImageConfig config,
                                        const DecodeLimits& limits) {
  const std::vector<uint8_t> data = ReadPayload(source, config, limits);
  std::vector<uint8_t> pixels;
  if (config.header.codec == BmpCompression::kPng) {
    DecodeEmbeddedPng(data, limits, config.info, pixels);
  } else {
    DecodeEmbeddedJpeg(data, limits, config.info, pixels);
  }
  return std::make_unique<MemoryPicture>(std::move(config.info),
                                         std::move(pixels));
}

PixelFormat IndexedFormat(int bits) {
  switch (bits) {
    case 1:
      return PixelFormat::kIndexed1;
    case 2:
      return PixelFormat::kIndexed2;
    case 4:
      return PixelFormat::kIndexed4;
    default:
      return PixelFormat::kIndexed8;
  }
}

// RLE24 pixels as RGB, or RGBA when a delta or an early end left pixels
// unwritten: those are transparent.
std::vector<uint8_t> ExpandRgb(const DecodedPixels& decoded, ImageInfo& info) {
  const bool alpha = decoded.any_unwritten;
  const size_t pixels = decoded.written.size();
  info.format = alpha ? PixelFormat::kRgba8 : PixelFormat::kRgb8;
  std::vector<uint8_t> out(pixels * (alpha ? 4 : 3));
  for (size_t i = 0, o = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) out[o++] = decoded.values[i * 3 + c];
    if (alpha) out[o++] = decoded.written[i] ? 255 : 0;
  }
  return out;
}

bool AnyIndexBeyond(const DecodedPixels& decoded, size_t palette_size) {
  for (size_t i = 0; i < decoded.values.size(); ++i) {
    if (decoded.written[i] && decoded.values[i] >= palette_size) return true;
  }
  return false;
}

// Packs indices into rows of `bits`, sending indices beyond the palette to
// `black` and unwritten pixels to `clear`.
std::vector<uint8_t> PackIndices(const DecodedPixels& decoded, int bits,
                                 size_t black, size_t clear,
                                 const ImageInfo& info) {
  const size_t row_bytes = info.row_bytes();
  std::vector<uint8_t> out(row_bytes * info.height, 0);
  for (size_t i = 0; i < decoded.written.size(); ++i) {
    size_t v = decoded.values[i];
    if (!decoded.written[i])
      v = clear;
    else if (v >= black)
      v = black;
    const size_t y = i / info.width, x = i % info.width;
    const size_t bit = x * bits;
    out[y * row_bytes + bit / 8] |=
        static_cast<uint8_t>(v << (8 - bits - bit % 8));
  }
  return out;
}

// Palette colours as RGBA: black beyond the palette, clear where unwritten.
std::vector<uint8_t> ExpandIndices(const DecodedPixels& decoded,
                                   const std::vector<PaletteEntry>& palette) {
  std::vector<uint8_t> out(decoded.written.size() * 4);
  for (size_t i = 0; i < decoded.written.size(); ++i) {
    PaletteEntry e{0, 0, 0, 255};
    if (!decoded.written[i])
      e.a = 0;
    else if (decoded.values[i] < palette.size())
      e = palette[decoded.values[i]];
    out[i * 4] = e.r;
    out[i * 4 + 1] = e.g;
    out[i * 4 + 2] = e.b;
    out[i * 4 + 3] = e.a;
  }
  return out;
}

// Decoded indices (one byte per pixel) as packed rows, with two extra
// entries where needed: black for indices beyond the palette and a
// transparent one for unwritten pixels. Falls back to RGBA when they do not
// fit in the depth.
std::vector<uint8_t> PackIndexed(const DecodedPixels& decoded, int bits,
                                 ImageInfo& info) {
  const size_t palette_size = info.palette.size();
  const bool out_of_range = AnyIndexBeyond(decoded, palette_size);
  const size_t clear = palette_size + (out_of_range ? 1 : 0);
  const size_t needed = clear + (decoded.any_unwritten ? 1 : 0);
  if (needed > (size_t{1} << bits)) {
    info.format = PixelFormat::kRgba8;
    std::vector<uint8_t> out = ExpandIndices(decoded, info.palette);
    info.palette.clear();
    return out;
  }
  if (out_of_range) info.palette.push_back({0, 0, 0, 255});
  if (decoded.any_unwritten) info.palette.push_back({0, 0, 0, 0});
  info.format = IndexedFormat(bits);
  return PackIndices(decoded, bits, palette_size, clear, info);
}

std::unique_ptr<Picture> DecodeRunCoded(const ByteSource& source,
                                        ImageConfig config,
                                        const DecodeLimits& limits) {
  const Header& header = config.header;
  // Working memory: the decoded values plus a written flag per pixel, then
  // the packed output.
  const uint64_t pixels = uint64_t{header.width} * header.height;
  const uint64_t per_pixel =
      header.codec == BmpCompression::kRle24 ? 4 + 4 : 2 + 4;
  CheckLimits(header.width, header.height, pixels * per_pixel, limits);
  const std::vector<uint8_t> data = ReadPayload(source, config, limits);
  std::vector<uint8_t> out;
  switch (header.codec) {
    case BmpCompression::kRle24:
      out = ExpandRgb(
          DecodeRle(data, RleKind::kRle24, header.width, header.height),
          config.info);
      break;
    case BmpCompression::kHuffman1D:
      out = PackIndexed(DecodeHuffman1D(data, header.width, header.height),
                        header.bit_count, config.info);
      break;
    default:
      out = PackIndexed(
          DecodeRle(data,
                    header.codec == BmpCompression::kRle8 ? RleKind::kRle8
                                                          : RleKind::kRle4,
                    header.width, header.height),
          header.bit_count, config.info);
      break;
  }
  return std::make_unique<MemoryPicture>(std::move(config.info),
                                         std::move(out));
}

// Uncompressed: every row must be in the file.
StoredRows LocateRows(const ImageConfig& config) {
  const Header& header = config.header;
  StoredRows rows;
  rows.offset = config.pixel_start;
  rows.stride = (uint64_t{header.width} * header.bit_count + 31) / 32 * 4;
  rows.height = header.height;
  rows.top_down = header.top_down;
  const uint64_t present =
      std::min<uint64_t>(config.available / rows.stride, header.height);
  if (present < header.height) {
    Fail(BmpStatus::kTruncated, "truncated file: " + std::to_string(present) +
                                    " of " + std::to_string(header.height) +
                                    " rows present");
  }
  return rows;
}

// Picks the row kernel for 16-, 24- and 32-bit pixels with these masks: a
// byte shuffle when every channel is a whole byte, else per-channel scaling,
// with 16-bit output when any channel is wider than 8 bits.
void SetUpMasks(RowConverter& converter, const std::array<uint32_t, 4>& masks) {
  const int bits = converter.bits_per_pixel;
  bool wide = false;
  bool bytes = bits == 24 || bits == 32;
  for (uint32_t m : masks) {
    wide = wide || std::popcount(m) > 8;
    if (m != 0 && (std::popcount(m) != 8 || std::countr_zero(m) % 8 != 0))
      bytes = false;
  }
  const bool alpha = masks[3] != 0;
  converter.out = alpha ? (wide ? PixelFormat::kRgba16 : PixelFormat::kRgba8)
                        : (wide ? PixelFormat::kRgb16 : PixelFormat::kRgb8);
  if (bytes) {
    converter.kind = RowConverter::Kind::kShuffle;
    converter.shuffle.in_step = bits / 8;
    converter.shuffle.out_step = alpha ? 4 : 3;
    for (int c = 0; c < 4; ++c) {
      converter.shuffle.from[c] =
          masks[c] == 0 ? -1
                        : static_cast<int8_t>(std::countr_zero(masks[c]) / 8);
    }
    return;
  }
  converter.kind = RowConverter::Kind::kBitfields;
  for (int c = 0; c < 4; ++c) {
    converter.channels[c] = Channel{};
    converter.channels[c].mask = masks[c];
    converter.channels[c].Prepare(wide ? 16 : 8);
  }
}

// Indices beyond a short palette show black: one added entry, and a byte
// map that sends every such index to it.
void RemapShortPalette(std::vector<PaletteEntry>& palette,
                       RowConverter& converter) {
  const int bits = converter.bits_per_pixel;
  if (palette.size() >= (size_t{1} << bits)) return;
  const unsigned black = static_cast<unsigned>(palette.size());
  palette.push_back({0, 0, 0, 255});
  converter.remap = true;
  const unsigned per_byte = 8 / bits, mask = (1u << bits) - 1;
  for (unsigned b = 0; b < 256; ++b) {
    unsigned mapped = 0;
    for (unsigned k = 0; k < per_byte; ++k) {
      const unsigned shift = 8 - bits * (k + 1);
      unsigned index = (b >> shift) & mask;
      if (index > black) index = black;
      mapped |= index << shift;
    }
    converter.byte_map[b] = static_cast<uint8_t>(mapped);
  }
}

std::shared_ptr<RowConverter> MakeConverter(ImageConfig& config) {
  const Header& header = config.header;
  auto converter = std::make_shared<RowConverter>();
  converter->width = header.width;
  converter->bits_per_pixel = header.bit_count;
  if (config.palette_based) {
    converter->kind = RowConverter::Kind::kIndexed;
    converter->out = IndexedFormat(header.bit_count);
    RemapShortPalette(config.info.palette, *converter);
  } else if (header.bit_count == 64) {
    converter->kind = RowConverter::Kind::kLinear64;
    converter->out = PixelFormat::kRgba16;
  } else {
    SetUpMasks(*converter, header.masks);
  }
  return converter;
}

// Whether any alpha value is non-zero, reading rows up to the first one.
bool AnyAlpha(std::shared_ptr<const ByteSource> source, const StoredRows& rows,
              std::shared_ptr<const RowConverter> converter) {
  const size_t row_bytes = RowBytes(converter->out, converter->width);
  const int sample = BitDepth(converter->out) / 8;
  StreamRowReader scan(std::move(source), rows, converter, row_bytes);
  std::vector<uint8_t> row(row_bytes);
  for (uint32_t y = 0; y < rows.height; ++y) {
    scan.ReadRow(row);
    for (size_t i = 3 * sample; i < row.size(); i += 4 * sample) {
      if (row[i] != 0 || (sample == 2 && row[i + 1] != 0)) return true;
    }
  }
  return false;
}

// The same conversion without the alpha channel.
std::shared_ptr<RowConverter> WithoutAlpha(const RowConverter& converter,
                                           const Header& header) {
  auto opaque = std::make_shared<RowConverter>(converter);
  if (header.bit_count == 64) {
    opaque->out = PixelFormat::kRgb16;
  } else {
    std::array<uint32_t, 4> masks = header.masks;
    masks[3] = 0;
    SetUpMasks(*opaque, masks);
  }
  return opaque;
}

std::unique_ptr<Picture> StreamUncompressed(
    std::shared_ptr<const ByteSource> source, ImageConfig config) {
  const StoredRows rows = LocateRows(config);
  std::shared_ptr<RowConverter> converter = MakeConverter(config);
  // An alpha channel whose every value is 0 means an opaque image.
  if (HasAlpha(converter->out) && !AnyAlpha(source, rows, converter))
    converter = WithoutAlpha(*converter, config.header);
  config.info.format = converter->out;
  return std::make_unique<StreamPicture>(
      std::move(config.info), std::move(source), rows, std::move(converter));
}

}  // namespace

std::unique_ptr<Picture> DecodePixels(std::shared_ptr<const ByteSource> source,
                                      ImageConfig config,
                                      const DecodeLimits& limits) {
  if (IsEmbedded(config.header.codec))
    return DecodeEmbedded(*source, std::move(config), limits);
  if (IsRunCoded(config.header.codec))
    return DecodeRunCoded(*source, std::move(config), limits);
  return StreamUncompressed(std::move(source), std::move(config));
}

}  // namespace tessaline::imaging::bmp_internal
