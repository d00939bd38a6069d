// PNG and JPEG payloads inside a bitmap (compression BI_PNG / BI_JPEG),
// decoded with libpng and libjpeg-turbo. Both libraries report errors by
// longjmp, so the code between setjmp and the end of decoding keeps only
// trivially destructible locals; the message is raised as an exception after.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "imaging/bmp/bmp_internal.h"

namespace tessaline::imaging::bmp_internal {

namespace {

struct PngState {
  std::span<const uint8_t> data;
  size_t pos = 0;
  bool truncated = false;
  char message[200] = {};
};

void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (state->data.size() - state->pos < length) {
    state->truncated = true;
    png_error(png, "embedded PNG data is truncated");
  }
  std::memcpy(out, state->data.data() + state->pos, length);
  state->pos += length;
}

// The helpers below run between libpng's setjmp and the end of decoding: a
// libpng error jumps over them, so they keep no locals with destructors.

// A palette PNG's layout: indices stay indices, and a tRNS chunk becomes the
// palette's alpha.
PixelFormat TakePngPalette(png_structp png, png_infop png_info, int bit_depth,
                           bool has_trns, ImageInfo& info) {
  png_colorp colors = nullptr;
  int count = 0;
  png_get_PLTE(png, png_info, &colors, &count);
  png_bytep alpha = nullptr;
  int alpha_count = 0;
  png_color_16p unused = nullptr;
  if (has_trns) png_get_tRNS(png, png_info, &alpha, &alpha_count, &unused);
  info.palette.clear();
  for (int i = 0; i < count; ++i) {
    info.palette.push_back(
        {colors[i].red, colors[i].green, colors[i].blue,
         static_cast<uint8_t>(i < alpha_count ? alpha[i] : 255)});
  }
  return bit_depth == 1   ? PixelFormat::kIndexed1
         : bit_depth == 2 ? PixelFormat::kIndexed2
         : bit_depth == 4 ? PixelFormat::kIndexed4
                          : PixelFormat::kIndexed8;
}

// Any other PNG: the transforms that bring it to one of our layouts (gray
// below 8 bits widened, tRNS turned into alpha, gray with alpha as RGBA).
PixelFormat ExpandPngToLayout(png_structp png, int bit_depth, int color_type,
                              bool has_trns) {
  const bool alpha = has_trns || (color_type & PNG_COLOR_MASK_ALPHA) != 0;
  const bool gray = (color_type & PNG_COLOR_MASK_COLOR) == 0;
  if (gray && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (gray && alpha) png_set_gray_to_rgb(png);
  const bool wide = bit_depth == 16;
  return gray && !alpha ? (wide ? PixelFormat::kGray16 : PixelFormat::kGray8)
         : alpha        ? (wide ? PixelFormat::kRgba16 : PixelFormat::kRgba8)
                        : (wide ? PixelFormat::kRgb16 : PixelFormat::kRgb8);
}

void TakePngColorSpace(png_structp png, png_infop png_info, ImageInfo& info) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_length = 0;
  if (png_get_iCCP(png, png_info, &name, &compression, &profile,
                   &profile_length) != 0 &&
      profile_length > 0) {
    info.color_space = ColorSpace::kIccProfile;
    info.icc_profile.assign(profile, profile + profile_length);
  } else if (png_get_valid(png, png_info, PNG_INFO_sRGB) != 0) {
    info.color_space = ColorSpace::kSrgb;
  }
}

void ReadPngRows(png_structp png, const ImageInfo& info,
                 std::vector<uint8_t>& pixels, std::vector<png_bytep>& rows) {
  const size_t row_bytes = info.row_bytes();
  pixels.resize(row_bytes * info.height);
  rows.resize(info.height);
  for (uint32_t y = 0; y < info.height; ++y)
    rows[y] = pixels.data() + size_t{y} * row_bytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
}

// Returns false with state.message set when libpng fails. A picture beyond
// the limits is left unread (the caller reports it from `info`).
bool RunPng(PngState& state, const DecodeLimits& limits, ImageInfo& info,
            std::vector<uint8_t>& pixels, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state,
                                           PngError, PngWarning);
  if (png == nullptr) return false;
  png_infop png_info = png_create_info_struct(png);
  if (png_info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &png_info, nullptr);
    return false;
  }
  png_set_read_fn(png, &state, PngRead);
  // The caller's pixel limit applies; libpng's own caps must not be tighter.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_DEFAULT);
  png_read_info(png, png_info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_get_IHDR(png, png_info, &width, &height, &bit_depth, &color_type,
               &interlace, nullptr, nullptr);
  const bool has_trns = png_get_valid(png, png_info, PNG_INFO_tRNS) != 0;
  info.format = color_type == PNG_COLOR_TYPE_PALETTE
                    ? TakePngPalette(png, png_info, bit_depth, has_trns, info)
                    : ExpandPngToLayout(png, bit_depth, color_type, has_trns);
  png_set_interlace_handling(png);
  png_read_update_info(png, png_info);
  info.width = width;
  info.height = height;
  if (png_get_rowbytes(png, png_info) != info.row_bytes())
    png_error(png, "unexpected PNG row layout");
  if (WithinLimits(width, height, uint64_t{info.row_bytes()} * height,
                   limits)) {
    TakePngColorSpace(png, png_info, info);
    ReadPngRows(png, info, pixels, rows);
  }
  png_destroy_read_struct(&png, &png_info, nullptr);
  return true;
}

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  BmpStatus status = BmpStatus::kBadCompressedData;
  char message[JMSG_LENGTH_MAX] = {};
};

void JpegExit(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

void JpegMessage(j_common_ptr) {}

// As for PNG, these run under libjpeg's setjmp and keep no locals with
// destructors.
void TakeJpegProfile(jpeg_decompress_struct& cinfo, ImageInfo& info) {
  JOCTET* profile = nullptr;
  unsigned int profile_length = 0;
  if (jpeg_read_icc_profile(&cinfo, &profile, &profile_length) &&
      profile_length > 0) {
    info.color_space = ColorSpace::kIccProfile;
    info.icc_profile.assign(profile, profile + profile_length);
  }
  std::free(profile);
}

void ReadJpegRows(jpeg_decompress_struct& cinfo, const ImageInfo& info,
                  std::vector<uint8_t>& pixels) {
  const size_t row_bytes = info.row_bytes();
  jpeg_start_decompress(&cinfo);
  pixels.resize(row_bytes * info.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.data() + size_t{cinfo.output_scanline} * row_bytes;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
}

// Returns false with `error` set when libjpeg fails or the JPEG is CMYK. A
// picture beyond the limits is left unread.
bool RunJpeg(std::span<const uint8_t> data, const DecodeLimits& limits,
             ImageInfo& info, std::vector<uint8_t>& pixels, JpegError& error) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegExit;
  error.manager.output_message = JpegMessage;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space == JCS_CMYK ||
      cinfo.jpeg_color_space == JCS_YCCK) {
    error.status = BmpStatus::kUnsupported;
    std::snprintf(error.message, sizeof error.message,
                  "unsupported JPEG colour space (CMYK)");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool gray = cinfo.num_components == 1;
  cinfo.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  info.width = cinfo.image_width;
  info.height = cinfo.image_height;
  info.format = gray ? PixelFormat::kGray8 : PixelFormat::kRgb8;
  if (WithinLimits(info.width, info.height,
                   uint64_t{info.row_bytes()} * info.height, limits)) {
    TakeJpegProfile(cinfo, info);
    ReadJpegRows(cinfo, info, pixels);
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// A PNG may use indices beyond its palette; like the bitmap's own indices
// they show black, through one added entry.
void MapStrayIndices(ImageInfo& info, std::vector<uint8_t>& pixels) {
  const int bits = BitDepth(info.format);
  const unsigned size = static_cast<unsigned>(info.palette.size());
  if (size >= (1u << bits)) return;
  const size_t row_bytes = info.row_bytes();
  const unsigned mask = (1u << bits) - 1;
  bool added = false;
  for (uint32_t y = 0; y < info.height; ++y) {
    uint8_t* row = pixels.data() + y * row_bytes;
    for (uint32_t x = 0; x < info.width; ++x) {
      const size_t bit = size_t{x} * bits;
      const int shift = 8 - bits - static_cast<int>(bit % 8);
      if (((row[bit / 8] >> shift) & mask) < size) continue;
      if (!added) info.palette.push_back({0, 0, 0, 255});
      added = true;
      row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~(mask << shift)) |
                                          (size << shift));
    }
  }
}

}  // namespace

void DecodeEmbeddedPng(std::span<const uint8_t> data,
                       const DecodeLimits& limits, ImageInfo& info,
                       std::vector<uint8_t>& pixels) {
  PngState state;
  state.data = data;
  std::vector<png_bytep> rows;
  if (!RunPng(state, limits, info, pixels, rows)) {
    Fail(
        state.truncated ? BmpStatus::kTruncated : BmpStatus::kBadCompressedData,
        std::string("invalid embedded PNG: ") + state.message);
  }
  CheckLimits(info.width, info.height, uint64_t{info.row_bytes()} * info.height,
              limits);
  if (IsIndexed(info.format)) MapStrayIndices(info, pixels);
}

void DecodeEmbeddedJpeg(std::span<const uint8_t> data,
                        const DecodeLimits& limits, ImageInfo& info,
                        std::vector<uint8_t>& pixels) {
  JpegError error;
  if (!RunJpeg(data, limits, info, pixels, error)) {
    Fail(error.status, std::string("invalid embedded JPEG: ") + error.message);
  }
  CheckLimits(info.width, info.height, uint64_t{info.row_bytes()} * info.height,
              limits);
}

}  // namespace tessaline::imaging::bmp_internal
