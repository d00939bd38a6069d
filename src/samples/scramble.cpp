/*
 * Applies a key-driven byte shift, or its inverse, in one shared walk. Byte-level and text-level
 * entry points sit on top of it, and the text forms convert to and from UTF-8 bytes around the
 * walk. A record therefore unscrambles only with the same key text it was scrambled with.
 */
#include "samples/scramble.h"

#include "platform/error.h"
#include "platform/yield.h"

namespace tessaline {

namespace {

enum class Direction { kScramble, kUnscramble };

QByteArray Walk(const QByteArray& bytes, const QByteArray& key,
                Direction direction) {
  QByteArray result;
  result.reserve(bytes.size());
  qsizetype k = 0;
  for (const char byte : bytes) {
    YieldToEventLoop();
    // The check sits inside the loop, so an empty input never reaches it and returns empty even
    // when the key is empty.
    if (key.isEmpty()) throw Error(errnum::kInvalidArgument);
    const int c = static_cast<unsigned char>(byte);
    const int m = static_cast<unsigned char>(key[k]);
    // The key repeats: with an 8-byte key, the 9th input byte uses key[0] again.
    if (++k >= key.size()) k = 0;
    int v;
    if (direction == Direction::kScramble) {
      v = c + m;
      // Wraps into 1..255 instead of 0..255. With c = 200 and m = 100 the sum is 300, stored as
      // 45; unscrambling gives 45 - 100 = -55, plus 255 = 200 again.
      if (v > 255) v -= 255;
    } else {
      v = c - m;
      if (v < 1) v += 255;
    }
    result.append(static_cast<char>(v));
  }
  return result;
}

}  // namespace

QByteArray ScrambleBytes(const QByteArray& bytes, const QByteArray& key) {
  return Walk(bytes, key, Direction::kScramble);
}

QByteArray UnscrambleBytes(const QByteArray& bytes, const QByteArray& key) {
  return Walk(bytes, key, Direction::kUnscramble);
}

QString ScrambleText(const QString& text, const QString& key) {
  // Latin-1 maps the codes 1..255 one to one onto the characters
  // U+0001..U+00FF.
  return QString::fromLatin1(ScrambleBytes(text.toUtf8(), key.toUtf8()));
}

QString UnscrambleText(const QString& text, const QString& key) {
  QByteArray codes;
  codes.reserve(text.size());
  for (const QChar ch : text)
    codes.append(ch.unicode() <= 0xFF ? static_cast<char>(ch.unicode()) : '?');
  return QString::fromUtf8(UnscrambleBytes(codes, key.toUtf8()));
}

}  // namespace tessaline
