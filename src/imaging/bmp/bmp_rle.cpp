// Run-length (RLE8, RLE4, OS/2 RLE24) and OS/2 modified Huffman decoding.
#include <algorithm>
#include <array>
#include <string>

#include "imaging/bmp/bmp_internal.h"

namespace tessaline::imaging::bmp_internal {

namespace {

// `row` is zero-based in decoding order, which starts at the bottom of the picture, so it is shown
// one-based.
std::string RowsMessage(const char* what, uint32_t row, uint32_t height) {
  return "truncated file: " + std::string(what) + " ends at row " +
         std::to_string(row + 1) + " of " + std::to_string(height);
}

// One RLE stream decoded into a top-down picture. Coordinates count from the
// bottom-left corner, as the stream does; pixels the stream skips (a delta,
// or an early end) stay unwritten.
class RleDecoder {
 public:
  RleDecoder(std::span<const uint8_t> data, RleKind kind, uint32_t width,
             uint32_t height)
      : data_(data),
        kind_(kind),
        width_(width),
        height_(height),
        channels_(kind == RleKind::kRle24 ? 3 : 1) {
    // size_t keeps width x height from wrapping at 32 bits. Both buffers start zeroed, so every
    // pixel begins unwritten with value 0.
    const size_t pixels = size_t{width} * height;
    out_.values.assign(pixels * channels_, 0);
    out_.written.assign(pixels, 0);
  }

  // Reads count bytes until the end-of-bitmap escape or until y_ leaves the picture, so an
  // end-of-line on the last row stops the loop without a marker. any_unwritten is then found by
  // one scan of the flags, since a delta can skip pixels that no later code revisits.
  DecodedPixels Run() {
    bool ended = false;
    while (!ended && y_ < height_) {
      // A stream that fills its last row needs no end marker.
      if (pos_ >= data_.size() && y_ == height_ - 1 && x_ >= width_) break;
      const uint8_t count = Next();
      if (count > 0) {
        EncodedRun(count);
      } else {
        ended = Escape(Next());
      }
    }
    out_.any_unwritten = std::find(out_.written.begin(), out_.written.end(),
                                   0) != out_.written.end();
    return std::move(out_);
  }

 private:
  // Even `i` takes the high nibble and odd `i` the low one; e.g. byte 0x3A gives 3, then 10.
  static uint8_t Nibble(uint8_t byte, int i) {
    return i % 2 ? byte & 0x0F : byte >> 4;
  }

  // Clamped to the top row because a delta or end-of-line can leave y_ past the picture.
  [[noreturn]] void Truncated() const {
    Fail(BmpStatus::kTruncated,
         RowsMessage("RLE data",
                     static_cast<uint32_t>(std::min<uint64_t>(y_, height_ - 1)),
                     height_));
  }

  uint8_t Next() {
    if (pos_ >= data_.size()) Truncated();
    return data_[pos_++];
  }

  // The next `n` bytes of the stream.
  const uint8_t* Take(size_t n) {
    // Compares the remaining bytes instead of pos_ + n, so the check cannot overflow; pos_ never
    // passes data_.size().
    if (data_.size() - pos_ < n) Truncated();
    const uint8_t* bytes = &data_[pos_];
    pos_ += n;
    return bytes;
  }

  void Put(const uint8_t* value) {
    if (x_ < width_ && y_ < height_) {
      // Stream row y_ counts from the bottom, so with height 10 stream row 0 fills output row 9.
      // Off-picture pixels still advance x_ but store nothing.
      const size_t at = static_cast<size_t>(height_ - 1 - y_) * width_ + x_;
      for (size_t c = 0; c < channels_; ++c)
        out_.values[at * channels_ + c] = value[c];
      out_.written[at] = 1;
    }
    ++x_;
  }

  // Pixel `i` of literal bytes `v` (RLE24 stores blue first).
  void PutLiteral(const uint8_t* v, int i) {
    if (kind_ == RleKind::kRle24) {
      const uint8_t rgb[3] = {v[3 * i + 2], v[3 * i + 1], v[3 * i]};
      Put(rgb);
    } else if (kind_ == RleKind::kRle8) {
      Put(&v[i]);
    } else {
      const uint8_t nibble = Nibble(v[i / 2], i);
      Put(&nibble);
    }
  }

  // `count` pixels of one value; for RLE4, two nibbles in turn.
  void EncodedRun(int count) {
    // One value follows the count: three bytes for RLE24, else one byte. x_ stops at width_, so
    // the rest of an overlong run is dropped rather than wrapped to the next row. For example,
    // RLE4 count 5 with byte 0x3A writes 3, 10, 3, 10, 3.
    const uint8_t* v = Take(kind_ == RleKind::kRle24 ? 3 : 1);
    for (int i = 0; i < count && x_ < width_; ++i)
      PutLiteral(v, kind_ == RleKind::kRle4 ? i % 2 : 0);
  }

  // `count` literal pixels, padded to 16 bits; a short last run is taken as
  // far as the stream goes.
  void AbsoluteRun(int count) {
    // RLE4 packs two pixels per byte, so 5 pixels take 3 bytes. The unpadded bytes must all be
    // present, but the pad byte that makes the total even may be missing at the very end; e.g. an
    // RLE24 count of 3 reads 9 bytes and skips 10.
    size_t bytes = kind_ == RleKind::kRle8   ? count
                   : kind_ == RleKind::kRle4 ? (count + 1) / 2
                                             : size_t(count) * 3;
    if (data_.size() - pos_ < bytes) Truncated();
    const uint8_t* v = &data_[pos_];
    for (int i = 0; i < count && x_ < width_; ++i) PutLiteral(v, i);
    bytes += bytes & 1;
    pos_ += std::min(bytes, data_.size() - pos_);
  }

  // The code after a zero count; true at the end of the bitmap.
  bool Escape(uint8_t code) {
    switch (code) {
      // Whatever x_ was, the rest of the current row stays unwritten.
      case 0:  // end of line
        x_ = 0;
        ++y_;
        return false;
      case 1:  // end of bitmap
        return true;
      // Both offsets are unsigned bytes added to 64-bit x_ and y_, so repeated deltas cannot wrap;
      // a y_ at or past height_ ends the main loop.
      case 2: {  // delta: right and up
        const uint8_t* delta = Take(2);
        x_ += delta[0];
        y_ += delta[1];
        return false;
      }
      // Codes 3 to 255 are absolute runs of that many literal pixels.
      default:
        AbsoluteRun(code);
        return false;
    }
  }

  std::span<const uint8_t> data_;
  RleKind kind_;
  uint32_t width_, height_;
  size_t channels_;
  DecodedPixels out_;
  uint64_t x_ = 0, y_ = 0;
  size_t pos_ = 0;
};

}  // namespace

DecodedPixels DecodeRle(std::span<const uint8_t> data, RleKind kind,
                        uint32_t width, uint32_t height) {
  return RleDecoder(data, kind, width, height).Run();
}

// ---------------------------------------------------------------------------
// Modified Huffman (ITU-T T.4, one-dimensional coding).

namespace {

// `length` low bits of `bits`, most significant first, standing for `run` pixels.
struct Code {
  uint16_t bits;
  uint8_t length;
  uint16_t run;
};

// Terminating codes (runs 0-63) and make-up codes (64-1728) for white runs.
constexpr Code kWhite[] = {
    {0b00110101, 8, 0},     {0b000111, 6, 1},       {0b0111, 4, 2},
    {0b1000, 4, 3},         {0b1011, 4, 4},         {0b1100, 4, 5},
    {0b1110, 4, 6},         {0b1111, 4, 7},         {0b10011, 5, 8},
    {0b10100, 5, 9},        {0b00111, 5, 10},       {0b01000, 5, 11},
    {0b001000, 6, 12},      {0b000011, 6, 13},      {0b110100, 6, 14},
    {0b110101, 6, 15},      {0b101010, 6, 16},      {0b101011, 6, 17},
    {0b0100111, 7, 18},     {0b0001100, 7, 19},     {0b0001000, 7, 20},
    {0b0010111, 7, 21},     {0b0000011, 7, 22},     {0b0000100, 7, 23},
    {0b0101000, 7, 24},     {0b0101011, 7, 25},     {0b0010011, 7, 26},
    {0b0100100, 7, 27},     {0b0011000, 7, 28},     {0b00000010, 8, 29},
    {0b00000011, 8, 30},    {0b00011010, 8, 31},    {0b00011011, 8, 32},
    {0b00010010, 8, 33},    {0b00010011, 8, 34},    {0b00010100, 8, 35},
    {0b00010101, 8, 36},    {0b00010110, 8, 37},    {0b00010111, 8, 38},
    {0b00101000, 8, 39},    {0b00101001, 8, 40},    {0b00101010, 8, 41},
    {0b00101011, 8, 42},    {0b00101100, 8, 43},    {0b00101101, 8, 44},
    {0b00000100, 8, 45},    {0b00000101, 8, 46},    {0b00001010, 8, 47},
    {0b00001011, 8, 48},    {0b01010010, 8, 49},    {0b01010011, 8, 50},
    {0b01010100, 8, 51},    {0b01010101, 8, 52},    {0b00100100, 8, 53},
    {0b00100101, 8, 54},    {0b01011000, 8, 55},    {0b01011001, 8, 56},
    {0b01011010, 8, 57},    {0b01011011, 8, 58},    {0b01001010, 8, 59},
    {0b01001011, 8, 60},    {0b00110010, 8, 61},    {0b00110011, 8, 62},
    {0b00110100, 8, 63},    {0b11011, 5, 64},       {0b10010, 5, 128},
    {0b010111, 6, 192},     {0b0110111, 7, 256},    {0b00110110, 8, 320},
    {0b00110111, 8, 384},   {0b01100100, 8, 448},   {0b01100101, 8, 512},
    {0b01101000, 8, 576},   {0b01100111, 8, 640},   {0b011001100, 9, 704},
    {0b011001101, 9, 768},  {0b011010010, 9, 832},  {0b011010011, 9, 896},
    {0b011010100, 9, 960},  {0b011010101, 9, 1024}, {0b011010110, 9, 1088},
    {0b011010111, 9, 1152}, {0b011011000, 9, 1216}, {0b011011001, 9, 1280},
    {0b011011010, 9, 1344}, {0b011011011, 9, 1408}, {0b010011000, 9, 1472},
    {0b010011001, 9, 1536}, {0b010011010, 9, 1600}, {0b011000, 6, 1664},
    {0b010011011, 9, 1728},
};

constexpr Code kBlack[] = {
    {0b0000110111, 10, 0},
    {0b010, 3, 1},
    {0b11, 2, 2},
    {0b10, 2, 3},
    {0b011, 3, 4},
    {0b0011, 4, 5},
    {0b0010, 4, 6},
    {0b00011, 5, 7},
    {0b000101, 6, 8},
    {0b000100, 6, 9},
    {0b0000100, 7, 10},
    {0b0000101, 7, 11},
    {0b0000111, 7, 12},
    {0b00000100, 8, 13},
    {0b00000111, 8, 14},
    {0b000011000, 9, 15},
    {0b0000010111, 10, 16},
    {0b0000011000, 10, 17},
    {0b0000001000, 10, 18},
    {0b00001100111, 11, 19},
    {0b00001101000, 11, 20},
    {0b00001101100, 11, 21},
    {0b00000110111, 11, 22},
    {0b00000101000, 11, 23},
    {0b00000010111, 11, 24},
    {0b00000011000, 11, 25},
    {0b000011001010, 12, 26},
    {0b000011001011, 12, 27},
    {0b000011001100, 12, 28},
    {0b000011001101, 12, 29},
    {0b000001101000, 12, 30},
    {0b000001101001, 12, 31},
    {0b000001101010, 12, 32},
    {0b000001101011, 12, 33},
    {0b000011010010, 12, 34},
    {0b000011010011, 12, 35},
    {0b000011010100, 12, 36},
    {0b000011010101, 12, 37},
    {0b000011010110, 12, 38},
    {0b000011010111, 12, 39},
    {0b000001101100, 12, 40},
    {0b000001101101, 12, 41},
    {0b000011011010, 12, 42},
    {0b000011011011, 12, 43},
    {0b000001010100, 12, 44},
    {0b000001010101, 12, 45},
    {0b000001010110, 12, 46},
    {0b000001010111, 12, 47},
    {0b000001100100, 12, 48},
    {0b000001100101, 12, 49},
    {0b000001010010, 12, 50},
    {0b000001010011, 12, 51},
    {0b000000100100, 12, 52},
    {0b000000110111, 12, 53},
    {0b000000111000, 12, 54},
    {0b000000100111, 12, 55},
    {0b000000101000, 12, 56},
    {0b000001011000, 12, 57},
    {0b000001011001, 12, 58},
    {0b000000101011, 12, 59},
    {0b000000101100, 12, 60},
    {0b000001011010, 12, 61},
    {0b000001100110, 12, 62},
    {0b000001100111, 12, 63},
    {0b0000001111, 10, 64},
    {0b000011001000, 12, 128},
    {0b000011001001, 12, 192},
    {0b000001011011, 12, 256},
    {0b000000110011, 12, 320},
    {0b000000110100, 12, 384},
    {0b000000110101, 12, 448},
    {0b0000001101100, 13, 512},
    {0b0000001101101, 13, 576},
    {0b0000001001010, 13, 640},
    {0b0000001001011, 13, 704},
    {0b0000001001100, 13, 768},
    {0b0000001001101, 13, 832},
    {0b0000001110010, 13, 896},
    {0b0000001110011, 13, 960},
    {0b0000001110100, 13, 1024},
    {0b0000001110101, 13, 1088},
    {0b0000001110110, 13, 1152},
    {0b0000001110111, 13, 1216},
    {0b0000001010010, 13, 1280},
    {0b0000001010011, 13, 1344},
    {0b0000001010100, 13, 1408},
    {0b0000001010101, 13, 1472},
    {0b0000001011010, 13, 1536},
    {0b0000001011011, 13, 1600},
    {0b0000001100100, 13, 1664},
    {0b0000001100101, 13, 1728},
};

// Extended make-up codes (1792-2560), shared by both colours.
constexpr Code kExtended[] = {
    {0b00000001000, 11, 1792},  {0b00000001100, 11, 1856},
    {0b00000001101, 11, 1920},  {0b000000010010, 12, 1984},
    {0b000000010011, 12, 2048}, {0b000000010100, 12, 2112},
    {0b000000010101, 12, 2176}, {0b000000010110, 12, 2240},
    {0b000000010111, 12, 2304}, {0b000000011100, 12, 2368},
    {0b000000011101, 12, 2432}, {0b000000011110, 12, 2496},
    {0b000000011111, 12, 2560},
};

// Lookup by (length, bits): run length + 1, or 0 for no code.
struct CodeTable {
  // Indexed by code length (at most 13) and code value (below 1 << 13). Storing run + 1 lets 0
  // mean no code, since a run of 0 is itself a valid code.
  std::array<std::array<uint16_t, 1 << 13>, 14> run{};
  explicit CodeTable(std::span<const Code> codes) {
    for (const Code& c : codes) run[c.length][c.bits] = c.run + 1;
    for (const Code& c : kExtended) run[c.length][c.bits] = c.run + 1;
  }
};

// Reads bits most significant first within each byte.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}
  bool AtEnd() const { return pos_ >= data_.size() * 8; }
  int Next() {  // -1 at the end
    if (AtEnd()) return -1;
    const int bit = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return bit;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace

DecodedPixels DecodeHuffman1D(std::span<const uint8_t> data, uint32_t width,
                              uint32_t height) {
  // Built once, on the first call, and kept for the life of the process.
  static const CodeTable* const white = new CodeTable(kWhite);
  static const CodeTable* const black = new CodeTable(kBlack);
  DecodedPixels out;
  // Every pixel is marked written: a row either decodes across its whole width or the call throws.
  out.values.assign(size_t{width} * height, 0);
  out.written.assign(size_t{width} * height, 1);
  BitReader bits(data);

  uint32_t y = 0;
  auto invalid = [&]() {
    Fail(BmpStatus::kBadCompressedData, "invalid Huffman code at row " +
                                            std::to_string(y + 1) + " of " +
                                            std::to_string(height));
  };
  // One code word of the given colour; end-of-line codes (eleven or more
  // zeros, then a one) separate rows and are skipped wherever they appear.
  auto read_code = [&](const CodeTable& table) -> uint32_t {
    // Bits accumulate one at a time, checked at each length against the table. After eleven or
    // more zeros, a 1 yields code 1 with length of at least 12 and restarts the code. A 13-bit
    // prefix containing a 1 that matched nothing is invalid; all zeros may keep growing as fill
    // before an end-of-line.
    uint32_t code = 0;
    int length = 0;
    for (;;) {
      const int bit = bits.Next();
      if (bit < 0)
        Fail(BmpStatus::kTruncated, RowsMessage("Huffman data", y, height));
      code = (code << 1) | static_cast<uint32_t>(bit);
      ++length;
      if (length <= 13 && table.run[length][code] != 0)
        return table.run[length][code] - 1u;
      if (code == 1 && length >= 12) {
        code = 0;
        length = 0;
      } else if (length >= 13 && code != 0) {
        invalid();
      }
    }
  };

  for (; y < height; ++y) {
    uint8_t* row = &out.values[size_t{height - 1 - y} * width];
    uint32_t x = 0;
    // Each row starts white; a row beginning with black has a white run of 0.
    bool is_black = false;
    while (x < width) {
      // A run is any number of make-up codes and one terminating code.
      uint64_t run = 0;
      // For example, a white run of 130 is the make-up code for 128 then the terminating code for
      // 2. Stopping once run passes width bounds a stream of make-up codes.
      for (;;) {
        const uint32_t part = read_code(is_black ? *black : *white);
        run += part;
        if (part < 64 || run > width) break;
      }
      // Runs must end exactly at the row's width: one past it throws rather than being clipped.
      // width - x cannot underflow, since x < width here.
      if (run > width - x) {
        Fail(BmpStatus::kBadCompressedData,
             "invalid Huffman data: a run overruns row " +
                 std::to_string(y + 1) + " of " + std::to_string(height));
      }
      if (is_black) std::fill_n(row + x, run, 1);
      x += static_cast<uint32_t>(run);
      is_black = !is_black;
    }
  }
  return out;
}

}  // namespace tessaline::imaging::bmp_internal
