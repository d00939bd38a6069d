// Writing a deflate stream's bits, least-significant first, into a growing
// byte vector. Shared by the deflaters; not for callers.
#ifndef TESSALINE_IMAGING_PNG_PNG_BIT_WRITER_H_
#define TESSALINE_IMAGING_PNG_PNG_BIT_WRITER_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tessaline::imaging::png {

// Words are loaded and stored in little-endian order, as deflate packs bits.
static_assert(std::endian::native == std::endian::little);

// Bits least-significant first, flushed eight bytes at a time: after Flush at
// most 7 bits wait, so up to 56 more can be added before the next Flush. The
// output needs 8 bytes of room past the last byte written.
struct WideBits {
  uint64_t buf;
  unsigned used;
  uint8_t* p;
  void Add(uint64_t bits, unsigned count) {
    buf |= bits << used;
    used += count;
  }
  void Flush() {
    std::memcpy(p, &buf, 8);
    p += used >> 3;
    buf = (used & 56) == 0 ? buf : buf >> (used & 56);
    used &= 7;
  }
};

// Writes bits least-significant first into `out`, which it grows in large
// steps (Reserve) instead of byte by byte.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out), pos_(out.size()) {}
  ~BitWriter() { out_.resize(pos_); }

  // Room for `bytes` more bytes of output.
  void Reserve(size_t bytes) {
    if (out_.size() < pos_ + bytes + 8)
      out_.resize(std::max(out_.size() * 2, pos_ + bytes + 8));
  }
  // Up to 32 bits; Reserve must have made room.
  void Put(uint64_t bits, int count) {
    buf_ |= bits << used_;
    used_ += count;
    if (used_ >= 32) {
      const uint32_t low = static_cast<uint32_t>(buf_);
      uint8_t* p = out_.data() + pos_;
      p[0] = static_cast<uint8_t>(low);
      p[1] = static_cast<uint8_t>(low >> 8);
      p[2] = static_cast<uint8_t>(low >> 16);
      p[3] = static_cast<uint8_t>(low >> 24);
      pos_ += 4;
      buf_ >>= 32;
      used_ -= 32;
    }
  }
  void AlignToByte() {
    Reserve(8);
    while (used_ > 0) {
      out_[pos_++] = static_cast<uint8_t>(buf_);
      buf_ >>= 8;
      used_ = used_ > 8 ? used_ - 8 : 0;
    }
    buf_ = 0;
  }
  // The writer's state in plain locals for hot loops (WideBits): stores
  // through the output pointer could alias the members, so the compiler
  // would reload them after every byte. Reserve must have made room.
  WideBits Begin() {
    return {buf_, static_cast<unsigned>(used_), out_.data() + pos_};
  }
  void End(const WideBits& b) {
    buf_ = b.buf;
    used_ = static_cast<int>(b.used);
    pos_ = static_cast<size_t>(b.p - out_.data());
  }

  // Whole bytes; the writer must be byte-aligned.
  void Bytes(const uint8_t* data, size_t n) {
    Reserve(n);
    std::memcpy(out_.data() + pos_, data, n);
    pos_ += n;
  }

 private:
  std::vector<uint8_t>& out_;
  size_t pos_;
  uint64_t buf_ = 0;
  int used_ = 0;
};

}  // namespace tessaline::imaging::png

#endif  // TESSALINE_IMAGING_PNG_PNG_BIT_WRITER_H_
