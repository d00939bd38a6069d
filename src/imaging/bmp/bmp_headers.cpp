/*
 * Reads and checks a bitmap's file header, bitmap header, compression, depth, bit-field masks,
 * resolution, colour space and palette, stopping at the start of the pixel data. ReadImageConfig
 * drives it: ParseHeaders fills a Header in a fixed order, then the same 124-byte header buffer
 * `h` is read again for resolution and colour-space fields at fixed offsets. That buffer is
 * zero-filled first, so a field beyond a short header reads as 0. Every refusal made here goes
 * through Fail with a BmpStatus and a sentence for the user. ToBmpInfo turns the result into the
 * public summary.
 */
#include "imaging/bmp/bmp_headers.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/bmp/bmp_internal.h"

namespace tessaline::imaging::bmp_internal {
namespace {

// Eight uppercase hex digits for messages, e.g. 0x7C00 gives "0x00007C00".
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

const char* HeaderName(HeaderKind kind) {
  switch (kind) {
    case HeaderKind::kOs2v1:
      return "OS/2 1.x";
    case HeaderKind::kOs2v2:
      return "OS/2 2.x";
    case HeaderKind::kInfo:
      return "BITMAPINFOHEADER";
    case HeaderKind::kV2:
      return "V2";
    case HeaderKind::kV3:
      return "V3";
    case HeaderKind::kV4:
      return "V4";
    case HeaderKind::kV5:
      return "V5";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

const char* CodecName(BmpCompression codec, bool alpha_bitfields) {
  switch (codec) {
    case BmpCompression::kNone:
      return "uncompressed";
    case BmpCompression::kRle8:
      return "RLE8";
    case BmpCompression::kRle4:
      return "RLE4";
    case BmpCompression::kBitfields:
      return alpha_bitfields ? "ALPHABITFIELDS" : "BITFIELDS";
    case BmpCompression::kHuffman1D:
      return "Huffman 1D";
    case BmpCompression::kRle24:
      return "RLE24";
    case BmpCompression::kJpeg:
      return "JPEG";
    case BmpCompression::kPng:
      return "PNG";
  }
  return "";
}

// Colour-space types read at offset 56 of a V4 or V5 header.
constexpr uint32_t kCsCalibrated = 0;
constexpr uint32_t kCsSrgb = 0x73524742;      // 'sRGB'
constexpr uint32_t kCsWindows = 0x57696E20;   // 'Win '
constexpr uint32_t kCsEmbedded = 0x4D424544;  // 'MBED'

void ReadFileHeader(const ByteSource& source, Header& header) {
  uint8_t file_header[14];
  // Checked before any read, so an empty or one-byte file is reported as not a bitmap.
  if (source.size() < 2) {
    Fail(BmpStatus::kNotBmp,
         "not a bitmap file: the file is empty or too short");
  }
  source.ReadExact(0, file_header, 2, "file header");
  if (file_header[0] == 'B' && file_header[1] == 'A') {
    // A bitmap array: the first member's file header follows the array header.
    header.base = 14;
  } else if (!(file_header[0] == 'B' && file_header[1] == 'M')) {
    Fail(BmpStatus::kNotBmp,
         "not a bitmap file: it does not start with \"BM\"");
  }
  // Reads the 14 bytes at `base`: for a plain file this re-covers the "BM" just seen; for an array
  // (base 14) it is the first member's file header, checked next.
  source.ReadExact(header.base, file_header, 14, "file header");
  if (header.base != 0 && !(file_header[0] == 'B' && file_header[1] == 'M')) {
    Fail(BmpStatus::kUnsupported,
         "unsupported bitmap array: its first member is not a bitmap (an icon "
         "or pointer)");
  }
  // Kept as given, counting from the start of the file; FindPixelData checks it against the
  // headers and the file size.
  header.pixel_offset = U32(file_header + 10);
}

HeaderKind KindOfHeader(uint32_t size) {
  switch (size) {
    case 12:
      return HeaderKind::kOs2v1;
    case 40:
      return HeaderKind::kInfo;
    case 52:
      return HeaderKind::kV2;
    case 56:
      return HeaderKind::kV3;
    case 108:
      return HeaderKind::kV4;
    case 124:
      return HeaderKind::kV5;
  }
  // OS/2 2.x, possibly shortened.
  if (size >= 16 && size <= 64 && size % 2 == 0) return HeaderKind::kOs2v2;
  // E.g. size 20 is taken as a shortened OS/2 2.x header, while 17 or 66 end here.
  Fail(BmpStatus::kUnsupported,
       "unsupported bitmap header size " + std::to_string(size));
}

// OS/2 1.x passes 16-bit values, so its width and height are never negative and it is always
// bottom-up.
void SetDimensions(int planes, int64_t width, int64_t height, Header& header) {
  if (planes != 1) {
    Fail(BmpStatus::kBadHeader,
         "invalid number of planes " + std::to_string(planes) + " (must be 1)");
  }
  if (width <= 0)
    Fail(BmpStatus::kBadHeader, "invalid width " + std::to_string(width));
  // A negative height means top-down: -100 gives top_down with height 100.
  if (height == 0 || height == INT32_MIN)
    Fail(BmpStatus::kBadHeader, "invalid height " + std::to_string(height));
  header.top_down = height < 0;
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height < 0 ? -height : height);
}

// Reads the bitmap header into `h`, zero-filled up to the largest (V5) size,
// and takes the fields every variant has from it.
void ReadInfoHeader(const ByteSource& source, Header& header,
                    uint8_t (&h)[124]) {
  uint8_t size_bytes[4];
  source.ReadExact(header.base + 14, size_bytes, 4, "bitmap header");
  header.size = U32(size_bytes);
  header.kind = KindOfHeader(header.size);
  // Zeroing makes fields past a short header read as 0, e.g. compression none and no colours used
  // for a 16-byte OS/2 2.x header.
  std::memset(h, 0, 124);
  // KindOfHeader accepts no size above 124, so this read always fits in `h`.
  source.ReadExact(header.base + 14, h, header.size, "bitmap header");
  header.after_header = header.base + 14 + header.size;
  // OS/2 1.x keeps width, height, planes and depth in 16-bit fields at 4, 6, 8 and 10; compression
  // and the rest keep their defaults.
  if (header.kind == HeaderKind::kOs2v1) {
    header.bit_count = U16(h + 10);
    SetDimensions(U16(h + 8), U16(h + 4), U16(h + 6), header);
    return;
  }
  header.bit_count = U16(h + 14);
  header.compression = U32(h + 16);
  header.size_image = U32(h + 20);
  header.x_ppm = S32(h + 24);
  header.y_ppm = S32(h + 28);
  header.colors_used = U32(h + 32);
  SetDimensions(U16(h + 12), S32(h + 4), S32(h + 8), header);
}

// `sig` starts zeroed, so any byte left unwritten fails the match.
bool StartsLikeJpeg(const ByteSource& source, uint64_t offset) {
  uint8_t sig[3] = {};
  source.ReadAt(offset, sig, 3);
  return sig[0] == 0xFF && sig[1] == 0xD8 && sig[2] == 0xFF;
}

// Which compression a number means depends on the header: OS/2 2.x uses 3
// and 4 for Huffman 1D and RLE24, Windows for bit fields and JPEG.
void ResolveCodec(const ByteSource& source, Header& header) {
  const bool os2 = header.kind == HeaderKind::kOs2v2;
  const bool info40 = header.kind == HeaderKind::kInfo;
  switch (header.compression) {
    case 0:
      header.codec = BmpCompression::kNone;
      return;
    case 1:
      header.codec = BmpCompression::kRle8;
      return;
    case 2:
      header.codec = BmpCompression::kRle4;
      return;
    case 3:
      // A 1-bit image cannot use bit fields; OS/2 writers put Huffman 1D
      // data behind a 40-byte header too.
      header.codec = os2 || (info40 && header.bit_count == 1)
                         ? BmpCompression::kHuffman1D
                         : BmpCompression::kBitfields;
      return;
    // E.g. a 40-byte header, 24 bits, compression 4: data starting FF D8 FF means JPEG, anything
    // else RLE24; a V4 header with compression 4 is JPEG without a peek.
    case 4:
      // RLE24 behind a 40-byte header too, unless the data is a JPEG stream.
      header.codec = os2 || (info40 && header.bit_count == 24 &&
                             !StartsLikeJpeg(source, header.pixel_offset))
                         ? BmpCompression::kRle24
                         : BmpCompression::kJpeg;
      return;
    case 5:
    case 6:
      if (os2) {
        Fail(BmpStatus::kUnsupported, "unsupported compression " +
                                          std::to_string(header.compression) +
                                          " in an OS/2 bitmap");
      }
      // 6 is bit fields with an alpha mask; `alpha_bitfields` makes ReadMasks read four masks
      // after a 40-byte header instead of three.
      header.codec = header.compression == 5 ? BmpCompression::kPng
                                             : BmpCompression::kBitfields;
      header.alpha_bitfields = header.compression == 6;
      return;
  }
  Fail(BmpStatus::kUnsupported,
       "unsupported compression " + std::to_string(header.compression));
}

// The depth must be one the format has, and one the compression can carry.
void CheckDepth(const Header& header) {
  const int bits = header.bit_count;
  // PNG and JPEG payloads skip this list; their streams give their own layout.
  if (!IsEmbedded(header.codec) && bits != 1 && bits != 2 && bits != 4 &&
      bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
    Fail(BmpStatus::kUnsupported,
         "unsupported bit depth " + std::to_string(bits));
  }
  bool fits = true;
  switch (header.codec) {
    case BmpCompression::kRle8:
      fits = bits == 8;
      break;
    case BmpCompression::kRle4:
      fits = bits == 4;
      break;
    case BmpCompression::kHuffman1D:
      fits = bits == 1;
      break;
    case BmpCompression::kRle24:
      fits = bits == 24;
      break;
    case BmpCompression::kBitfields:
      fits = bits == 16 || bits == 24 || bits == 32;
      break;
    default:
      break;
  }
  if (!fits) {
    Fail(BmpStatus::kBadHeader,
         std::string(CodecName(header.codec, header.alpha_bitfields)) +
             " compression cannot be used with " + std::to_string(bits) +
             " bits per pixel");
  }
  if (IsRunCoded(header.codec) && header.top_down) {
    Fail(BmpStatus::kBadHeader,
         std::string(CodecName(header.codec, false)) +
             "-compressed bitmaps cannot be top-down (negative height)");
  }
}

// Bit-field masks: inside the V2 and later headers, after a 40-byte one;
// fixed ones for plain 16-, 24- and 32-bit pixels.
void ReadMasks(const ByteSource& source, const uint8_t* h, Header& header) {
  const int bits = header.bit_count;
  // Without bit fields, 16-bit pixels get 5-5-5 masks and depths of 8 or below get none.
  if (header.codec != BmpCompression::kBitfields) {
    if (bits == 16) {
      header.masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (bits == 24 || bits == 32) {
      // The fourth byte of a plain 32-bit pixel is unused, never alpha.
      header.masks = {0xFF0000, 0x00FF00, 0x0000FF, 0};
    }
    return;
  }
  // After a 40-byte header the masks follow it; `after_header` moves past them so the palette and
  // the pixel-offset check start after the masks.
  if (header.kind == HeaderKind::kInfo) {
    const int count = header.alpha_bitfields ? 4 : 3;
    uint8_t m[16];
    source.ReadExact(header.after_header, m, count * 4, "bit field masks");
    for (int i = 0; i < count; ++i) header.masks[i] = U32(m + 4 * i);
    header.after_header += count * 4;
    return;
  }
  // V2 and later headers hold the masks at offset 40; zero-filling leaves them 0 where a header
  // stops short.
  for (int i = 0; i < 4; ++i) header.masks[i] = U32(h + 40 + 4 * i);
  // The alpha mask exists from the 56-byte header on.
  if (header.kind == HeaderKind::kV2) header.masks[3] = 0;
}

// The order matters: ResolveCodec needs the header kind and pixel offset, CheckDepth the codec,
// ReadMasks the codec, `alpha_bitfields` and `after_header`.
Header ParseHeaders(const ByteSource& source, uint8_t (&h)[124]) {
  Header header;
  ReadFileHeader(source, header);
  ReadInfoHeader(source, header, h);
  ResolveCodec(source, header);
  CheckDepth(header);
  ReadMasks(source, h, header);
  return header;
}

// OS/2 1.x headers have no resolution; OS/2 2.x ones give it in pixels per
// metre only when their units field is 0.
void ReadResolution(const uint8_t* h, const Header& header, ImageInfo& info) {
  if (header.kind == HeaderKind::kOs2v1) return;
  // In an OS/2 2.x header offset 40 is the units field.
  if (header.kind == HeaderKind::kOs2v2 && U16(h + 40) != 0) return;
  // Negative resolutions become 0.
  info.x_pixels_per_metre = static_cast<uint32_t>(std::max(header.x_ppm, 0));
  info.y_pixels_per_metre = static_cast<uint32_t>(std::max(header.y_ppm, 0));
}

void ReadColorSpace(const uint8_t* h, const Header& header,
                    const ByteSource& source, const DecodeLimits& limits,
                    ImageInfo& info) {
  // Only V4 and V5 headers have the colour-space type at offset 56.
  if (header.kind != HeaderKind::kV4 && header.kind != HeaderKind::kV5) return;
  const uint32_t cs_type = U32(h + 56);
  switch (cs_type) {
    case kCsSrgb:
    case kCsWindows:
      info.color_space = ColorSpace::kSrgb;
      break;
    case kCsCalibrated: {
      // Endpoints and gammas: calibrated only when the writer filled them in.
      bool any = false;
      // Bytes 60 to 107 hold the endpoints and gammas; all zero leaves the colour space at its
      // default.
      for (int i = 60; i < 108; ++i) any = any || h[i] != 0;
      if (any) info.color_space = ColorSpace::kCalibrated;
      break;
    }
    case kCsEmbedded: {
      if (header.kind != HeaderKind::kV5) break;
      // The profile offset counts from the start of the bitmap header, not the file; its size is
      // checked against the memory limit before the buffer is sized.
      const uint64_t at = header.base + 14 + U32(h + 112);
      const uint32_t size = U32(h + 116);
      if (size == 0) break;
      if (size > limits.max_memory_bytes)
        Fail(BmpStatus::kTooLarge, "embedded colour profile too large");
      info.icc_profile.resize(size);
      source.ReadExact(at, info.icc_profile.data(), size,
                       "embedded colour profile");
      info.color_space = ColorSpace::kIccProfile;
      break;
    }
    default:
      // A linked profile ('LINK') names a file; it is never opened.
      break;
  }
}

// Bits per channel, e.g. masks 0xF800, 0x07E0, 0x001F, 0 give "5-6-5"; a nonzero alpha mask adds a
// fourth width.
std::string MaskWidths(const std::array<uint32_t, 4>& masks) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    if (i == 3 && masks[3] == 0) break;
    if (i) s += '-';
    s += std::to_string(std::popcount(masks[i]));
  }
  return s;
}

// E.g. "BMP V5 32-bit BITFIELDS 8-8-8-8", for messages and tests.
std::string Describe(const Header& header) {
  std::string description = std::string("BMP ") + HeaderName(header.kind) + " ";
  if (IsEmbedded(header.codec))
    return description + CodecName(header.codec, false);
  description += std::to_string(header.bit_count) + "-bit " +
                 CodecName(header.codec, header.alpha_bitfields);
  if (header.codec == BmpCompression::kBitfields) {
    description += ' ';
    description += MaskWidths(header.masks);
  }
  return description;
}

void ValidateMasks(const Header& header) {
  // All ones across the pixel's bits: a 16-bit pixel gives 0xFFFF, so a mask of 0x10000 is
  // refused.
  const uint64_t room = header.bit_count >= 32
                            ? 0xFFFFFFFFull
                            : (uint64_t{1} << header.bit_count) - 1;
  uint32_t seen = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t m = header.masks[i];
    if (m == 0) continue;
    if (m & ~room) {
      Fail(BmpStatus::kBadHeader,
           "bit field mask " + Hex(m) + " does not fit in a " +
               std::to_string(header.bit_count) + "-bit pixel");
    }
    // Shifted down to bit 0, a contiguous mask is 2^k-1 and adding 1 clears all its bits: 0x07E0
    // gives 0x3F, and 0x3F & 0x40 is 0; 0x0500 gives 5, and 5 & 6 is 4, refused.
    const uint32_t shifted = m >> std::countr_zero(m);
    if ((shifted & (shifted + 1)) != 0)
      Fail(BmpStatus::kBadHeader,
           "bit field mask " + Hex(m) + " is not contiguous");
    if (seen & m) Fail(BmpStatus::kBadHeader, "bit field masks overlap");
    seen |= m;
  }
  // The alpha mask may be zero, but not all three colour masks.
  if ((header.masks[0] | header.masks[1] | header.masks[2]) == 0) {
    Fail(BmpStatus::kBadHeader,
         "the red, green and blue bit field masks are all zero");
  }
}

// Where the pixel data starts: at the header's offset, or right after a
// palette of `palette_bytes` when the offset is 0. Offsets count from the
// start of the file, in a bitmap array too.
uint64_t FindPixelData(const ByteSource& source, const Header& header,
                       uint64_t palette_bytes) {
  // E.g. offset 0, a 54-byte end of headers and 256 four-byte entries start the pixels at 1078.
  const uint64_t pixel_start = header.pixel_offset != 0
                                   ? uint64_t{header.pixel_offset}
                                   : header.after_header + palette_bytes;
  // Only a nonzero offset can point back into the headers; a computed start is never below
  // `after_header`.
  if (header.pixel_offset != 0 && pixel_start < header.after_header) {
    Fail(BmpStatus::kBadHeader, "invalid pixel data offset " +
                                    std::to_string(header.pixel_offset) +
                                    ": it points inside the headers");
  }
  // With offset 0 the start is computed from the palette, so running past the end means the
  // palette is cut short.
  if (header.pixel_offset == 0 && pixel_start > source.size()) {
    Fail(BmpStatus::kTruncated,
         "truncated file: the file ends inside the palette");
  }
  if (pixel_start > source.size()) {
    Fail(BmpStatus::kTruncated, "truncated file: the pixel data offset " +
                                    std::to_string(pixel_start) +
                                    " lies past the end of the file (" +
                                    std::to_string(source.size()) + " bytes)");
  }
  return pixel_start;
}

// The palette: colours-used entries (0: the full 2^bits), never more than
// the depth can index, never past the start of the pixel data.
void ReadPalette(const ByteSource& source, ImageConfig& config) {
  const Header& header = config.header;
  const int bits = header.bit_count;
  const int entry_size = header.kind == HeaderKind::kOs2v1 ? 3 : 4;
  // For a non-palette image this is colours-used as stored, so a colour table declared there still
  // moves a computed pixel start.
  uint64_t declared = header.colors_used;
  if (config.palette_based &&
      (declared == 0 || header.kind == HeaderKind::kOs2v1)) {
    declared = uint64_t{1} << bits;
  }
  config.pixel_start = FindPixelData(source, header, declared * entry_size);
  if (!config.palette_based) return;
  // E.g. 8 bits with colours-used 300 gives 256; an offset leaving room for only 100 four-byte
  // entries gives 100. FindPixelData keeps `pixel_start` at or past `after_header`, so the
  // subtraction cannot wrap.
  uint64_t count = std::min<uint64_t>(declared, uint64_t{1} << bits);
  count = std::min<uint64_t>(
      count, (config.pixel_start - header.after_header) / entry_size);
  std::vector<uint8_t> raw(static_cast<size_t>(count * entry_size));
  source.ReadExact(header.after_header, raw.data(), raw.size(), "palette");
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &raw[i * entry_size];
    // Entries are stored blue, green, red; a fourth byte, when present, is skipped and alpha is
    // set to 255.
    config.info.palette.push_back({e[2], e[1], e[0], 255});
  }
}

}  // namespace

bool IsEmbedded(BmpCompression codec) {
  return codec == BmpCompression::kJpeg || codec == BmpCompression::kPng;
}

bool IsRunCoded(BmpCompression codec) {
  return codec == BmpCompression::kRle8 || codec == BmpCompression::kRle4 ||
         codec == BmpCompression::kRle24 || codec == BmpCompression::kHuffman1D;
}

// `h` lives here so the readers after ParseHeaders see the same header bytes.
ImageConfig ReadImageConfig(const ByteSource& source,
                            const DecodeLimits& limits) {
  uint8_t h[124];
  ImageConfig config;
  config.header = ParseHeaders(source, h);
  const Header& header = config.header;
  config.info.width = header.width;
  config.info.height = header.height;
  ReadResolution(h, header, config.info);
  ReadColorSpace(h, header, source, limits, config.info);
  config.info.source_description = Describe(header);
  // Depths of 8 and below are indices, except for PNG and JPEG payloads and RLE24.
  config.palette_based = header.bit_count <= 8 && !IsEmbedded(header.codec) &&
                         header.codec != BmpCompression::kRle24;
  // A PNG or JPEG payload has its own size, checked when it is decoded.
  if (!IsEmbedded(header.codec))
    CheckLimits(header.width, header.height, 0, limits);
  ReadPalette(source, config);
  // Masks are validated only after the palette and pixel offset pass, so those failures are
  // reported first.
  if (header.codec == BmpCompression::kBitfields) ValidateMasks(header);
  // FindPixelData keeps `pixel_start` within the file, so this cannot wrap.
  config.available = source.size() - config.pixel_start;
  return config;
}

// Takes the config by value so the palette, profile and description can be moved out.
BmpInfo ToBmpInfo(ImageConfig config) {
  BmpInfo out;
  out.width = config.header.width;
  out.height = config.header.height;
  out.bits_per_pixel = config.header.bit_count;
  out.compression = config.header.codec;
  out.top_down = config.header.top_down;
  out.masks = config.header.masks;
  out.palette = std::move(config.info.palette);
  out.x_pixels_per_metre = config.info.x_pixels_per_metre;
  out.y_pixels_per_metre = config.info.y_pixels_per_metre;
  out.color_space = config.info.color_space;
  out.icc_profile = std::move(config.info.icc_profile);
  out.source_description = std::move(config.info.source_description);
  return out;
}

}  // namespace tessaline::imaging::bmp_internal
