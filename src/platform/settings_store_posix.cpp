#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <iterator>

#include "platform/error.h"
#include "platform/settings_store.h"
#include "platform/settings_text.h"

// The file is parsed here rather than through QSettings: its INI reader turns
// an unquoted comma into a list, ends a value at ";" and reads "@Variant(...)"
// as data, and its writer reorders the file and drops comments. What stays
// from QSettings is the shape of what it writes, its lock file and the
// replace-by-rename of QSaveFile, which QSettings uses too.

namespace tessaline {

namespace {

// How long a write waits for another copy's write to finish. A lock left by a
// copy that died is taken over at once.
constexpr int kLockWaitMs = 10000;

const QByteArray kByteOrderMark = "\xef\xbb\xbf";

QString ConfigFolder() {
  // GenericConfigLocation honours $XDG_CONFIG_HOME and defaults to ~/.config.
  return QStandardPaths::writableLocation(
      QStandardPaths::GenericConfigLocation);
}

[[noreturn]] void ThrowCannotWrite(const QString& file_path) {
  throw Error(errnum::kPermissionDenied,
              "Permission denied: cannot write settings file " +
                  file_path.toStdString());
}

// --- Lines ----------------------------------------------------------------

struct Line {
  QByteArray text;  // without its line end
  QByteArray end;   // "\n", "\r\n", "\r", or nothing on a last line
};

struct IniText {
  QByteArray mark;  // a byte-order mark, kept as found
  QList<Line> lines;
};

IniText SplitLines(const QByteArray& bytes) {
  IniText ini;
  qsizetype pos = 0;
  if (bytes.startsWith(kByteOrderMark)) {
    ini.mark = kByteOrderMark;
    pos = kByteOrderMark.size();
  }
  while (pos < bytes.size()) {
    qsizetype end = pos;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
      ++end;
    Line line{bytes.mid(pos, end - pos), {}};
    if (end < bytes.size()) {
      const bool crlf = bytes[end] == '\r' && end + 1 < bytes.size() &&
                        bytes[end + 1] == '\n';
      line.end = bytes.mid(end, crlf ? 2 : 1);
    }
    pos = end + line.end.size();
    ini.lines.append(line);
  }
  return ini;
}

QByteArray JoinLines(const IniText& ini) {
  QByteArray bytes = ini.mark;
  for (const Line& line : ini.lines) bytes += line.text + line.end;
  return bytes;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView TrimBlanks(QByteArrayView text) {
  while (!text.isEmpty() && IsBlank(text.front())) text = text.sliced(1);
  while (!text.isEmpty() && IsBlank(text.back())) text.chop(1);
  return text;
}

struct ParsedLine {
  enum Kind { kOther, kSection, kEntry } kind = kOther;
  QString name;          // the section or the key
  QByteArrayView value;  // an entry's text after "=", as written
};

ParsedLine ParseLine(const QByteArray& text) {
  const QByteArrayView line = TrimBlanks(text);
  if (line.isEmpty() || line.front() == ';' || line.front() == '#') return {};
  if (line.front() == '[') {
    qsizetype close = line.indexOf(']');
    if (close < 0) close = line.size();
    return {ParsedLine::kSection,
            QString::fromUtf8(TrimBlanks(line.sliced(1, close - 1))),
            {}};
  }
  const qsizetype equals = line.indexOf('=');
  if (equals < 0) return {};
  return {ParsedLine::kEntry, QString::fromUtf8(TrimBlanks(line.first(equals))),
          line.sliced(equals + 1)};
}

// --- Values ---------------------------------------------------------------

// The digit's value, or -1 for a character that is no hex digit.
int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHexDigit(char16_t c) { return HexValue(c) >= 0; }

// The one-letter escapes QSettings writes, and the characters they stand for.
constexpr struct {
  char16_t letter;
  char16_t character;
} kLetterEscapes[] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},
                      {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                      {'v', '\v'}, {'"', '"'},  {'\\', '\\'}};

void AppendCode(QString& text, char32_t code) {
  if (code > 0x10FFFF) code = QChar::ReplacementCharacter;
  if (code > 0xFFFF) {
    text += QChar(QChar::highSurrogate(code));
    text += QChar(QChar::lowSurrogate(code));
  } else {
    text += QChar(static_cast<char16_t>(code));
  }
}

QString Unescape(const QString& text) {
  QString result;
  result.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    const QChar c = text[i];
    if (c != u'\\' || i + 1 == text.size()) {
      result += c;
      ++i;
      continue;
    }
    const char16_t e = text[i + 1].unicode();
    const auto* letter =
        std::find_if(std::begin(kLetterEscapes), std::end(kLetterEscapes),
                     [e](const auto& escape) { return escape.letter == e; });
    if (letter != std::end(kLetterEscapes)) {
      result += QChar(letter->character);
      i += 2;
    } else if (e >= '0' && e <= '7') {
      char32_t code = 0;
      qsizetype j = i + 1;
      for (; j < text.size() && j < i + 4; ++j) {
        const char16_t d = text[j].unicode();
        if (d < '0' || d > '7') break;
        code = code * 8 + (d - '0');
      }
      AppendCode(result, code);
      i = j;
    } else if (e == 'x' && i + 2 < text.size() &&
               IsHexDigit(text[i + 2].unicode())) {
      // As many digits as follow; a writer escapes a hex digit after "\x..".
      char32_t code = 0;
      qsizetype j = i + 2;
      for (; j < text.size() && IsHexDigit(text[j].unicode()); ++j) {
        if (code <= 0x10FFFF) code = code * 16 + HexValue(text[j].unicode());
      }
      AppendCode(result, code);
      i = j;
    } else {
      // Not an escape: the backslash is text.
      result += c;
      ++i;
    }
  }
  return result;
}

QString DecodeValue(QByteArrayView raw) {
  const QString text = QString::fromUtf8(TrimBlanks(raw));
  QString value = text;
  if (text.startsWith(u'"')) {
    // Quoted only when the quote that closes the first one ends the value.
    qsizetype i = 1;
    while (i < text.size() && text[i] != u'"') i += text[i] == u'\\' ? 2 : 1;
    if (i == text.size() - 1) value = text.sliced(1, text.size() - 2);
  }
  return UnmarkedText(Unescape(value));
}

// The text as QSettings writes a string value, which both its reader and
// DecodeValue read back unchanged.
QByteArray EncodeValue(const QString& value) {
  const QString text = MarkedText(value);
  QByteArray out;
  bool needs_quotes = false;
  bool after_hex = false;  // a hex digit now would extend the last escape
  auto append_hex = [&](char16_t c) {
    out += "\\x" + QByteArray::number(c, 16);
    after_hex = true;
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c == ';' || c == ',' || c == '=') needs_quotes = true;
    if (after_hex && IsHexDigit(c)) {
      append_hex(c);
      continue;
    }
    after_hex = false;
    const auto* letter =
        std::find_if(std::begin(kLetterEscapes), std::end(kLetterEscapes),
                     [c](const auto& escape) { return escape.character == c; });
    if (letter != std::end(kLetterEscapes)) {
      out += '\\';
      out += static_cast<char>(letter->letter);
    } else if (c == 0) {
      out += "\\0";
      after_hex = true;
    } else if (c <= 0x1F) {
      append_hex(c);
    } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
               text[i + 1].isLowSurrogate()) {
      out += text.sliced(i, 2).toUtf8();
      ++i;
    } else if (QChar::isSurrogate(c)) {
      // Half a pair has no UTF-8 form.
      append_hex(c);
    } else {
      out += QStringView(text).sliced(i, 1).toUtf8();
    }
  }
  if (needs_quotes || out.startsWith(' ') || out.endsWith(' '))
    out = '"' + out + '"';
  return out;
}

}  // namespace

SettingsStore::SettingsStore(const QString& application)
    : file_path_(ConfigFolder() + QLatin1Char('/') + application +
                 QStringLiteral(".conf")) {}

SettingsStore SettingsStore::AtPath(const QString& file_path) {
  SettingsStore store;
  store.file_path_ = file_path;
  return store;
}

std::optional<QString> SettingsStore::Read(const QString& section,
                                           const QString& key) const {
  QFile file(file_path_);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const IniText ini = SplitLines(file.readAll());
  std::optional<QString> value;
  bool in_section = false;
  for (const Line& line : ini.lines) {
    const ParsedLine parsed = ParseLine(line.text);
    if (parsed.kind == ParsedLine::kSection)
      in_section = parsed.name == section;
    else if (parsed.kind == ParsedLine::kEntry && in_section &&
             parsed.name == key)
      value = DecodeValue(parsed.value);
  }
  return value;
}

namespace {

// The line ending the file already uses; "\n" for a new file.
QByteArray LineEnding(const IniText& ini) {
  for (const Line& line : ini.lines)
    if (!line.end.isEmpty()) return line.end;
  return "\n";
}

// Puts `entry` for `key` into `section`: over the entry that is read (earlier
// duplicates go, as they would only mislead), else after the section's last
// line, else in a new section at the end.
void PlaceEntry(IniText& ini, const QString& section, const QString& key,
                const QByteArray& entry) {
  const QByteArray newline = LineEnding(ini);
  QList<qsizetype> matches;
  qsizetype insert_after = -1;  // the last header or entry of the section
  bool in_section = false;
  for (qsizetype i = 0; i < ini.lines.size(); ++i) {
    const ParsedLine parsed = ParseLine(ini.lines[i].text);
    if (parsed.kind == ParsedLine::kSection) {
      in_section = parsed.name == section;
      if (in_section) insert_after = i;
    } else if (parsed.kind == ParsedLine::kEntry && in_section) {
      insert_after = i;
      if (parsed.name == key) matches.append(i);
    }
  }
  if (!matches.isEmpty()) {
    ini.lines[matches.last()].text = entry;
    for (qsizetype m = matches.size() - 2; m >= 0; --m)
      ini.lines.removeAt(matches[m]);
  } else if (insert_after >= 0) {
    if (ini.lines[insert_after].end.isEmpty())
      ini.lines[insert_after].end = newline;
    ini.lines.insert(insert_after + 1, Line{entry, newline});
  } else {
    if (!ini.lines.isEmpty()) {
      if (ini.lines.last().end.isEmpty()) ini.lines.last().end = newline;
      if (!TrimBlanks(ini.lines.last().text).isEmpty())
        ini.lines.append(Line{{}, newline});
    }
    ini.lines.append(Line{'[' + section.toUtf8() + ']', newline});
    ini.lines.append(Line{entry, newline});
  }
}

}  // namespace

void SettingsStore::Write(const QString& section, const QString& key,
                          const QString& value) const {
  if (!QDir().mkpath(QFileInfo(file_path_).absolutePath()))
    ThrowCannotWrite(file_path_);
  // The lock QSettings takes, so that two copies (also earlier versions)
  // never merge their writes into the same old file.
  QLockFile lock(file_path_ + QStringLiteral(".lock"));
  if (!lock.tryLock(kLockWaitMs)) ThrowCannotWrite(file_path_);

  IniText ini;
  QFile file(file_path_);
  if (file.exists()) {
    // Writing over a file that could not be read would lose its other keys.
    if (!file.open(QIODevice::ReadOnly)) ThrowCannotWrite(file_path_);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) ThrowCannotWrite(file_path_);
    file.close();
    ini = SplitLines(bytes);
  }
  PlaceEntry(ini, section, key, key.toUtf8() + '=' + EncodeValue(value));

  // QSaveFile writes a new file beside the old one and renames it over it.
  const QByteArray bytes = JoinLines(ini);
  QSaveFile out(file_path_);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() ||
      !out.commit())
    ThrowCannotWrite(file_path_);
}

}  // namespace tessaline
