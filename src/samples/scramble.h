// The reversible scrambling of the sample record in the settings store.
//
// The arithmetic works on single-byte codes 1..255. This build has no ANSI
// code page, so the text form scrambles the UTF-8 bytes of the text and
// stores each scrambled byte as the character of the same code (U+0001 to
// U+00FF): every path in any script survives, and the stored text has as many
// characters as the original has UTF-8 bytes.
#ifndef TESSALINE_SAMPLES_SCRAMBLE_H_
#define TESSALINE_SAMPLES_SCRAMBLE_H_

#include <QByteArray>
#include <QString>

namespace tessaline {

// The key of the sample record.
inline constexpr char kSampleKey[] = "mistlake";

// Byte level: each code c becomes c + m (less 255 when above 255), m being
// the code of the key's next character, the key repeating. Yields to the
// event loop once per byte. Throws Error 5 for an empty key and a non-empty
// input.
QByteArray ScrambleBytes(const QByteArray& bytes, const QByteArray& key);
// The inverse walk: c - m, plus 255 when below 1.
QByteArray UnscrambleBytes(const QByteArray& bytes, const QByteArray& key);

// Text level: scrambles the UTF-8 bytes of `text`; the result's characters
// are the scrambled bytes as codes 1..255.
QString ScrambleText(const QString& text, const QString& key);
// Takes each character's code as a byte (a character above U+00FF, which a
// scrambled text never holds, counts as "?"), unscrambles, and reads the
// bytes as UTF-8.
QString UnscrambleText(const QString& text, const QString& key);

}  // namespace tessaline

#endif  // TESSALINE_SAMPLES_SCRAMBLE_H_
