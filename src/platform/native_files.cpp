#include "platform/native_files.h"

#include <algorithm>
#include <numeric>
#include <utility>

// Names, patterns and order are the same everywhere; what touches the file
// system is each platform's own (native_files_posix.cpp, native_files_win.cpp).
namespace tessaline::native {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence at `at`: its code point and length, or U+FFFD and 1
// for a byte that starts no valid sequence (overlong forms, surrogates and
// values past U+10FFFF included).
char32_t DecodeAt(std::string_view s, size_t at, size_t* length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  *length = 1;
  if (lead < 0x80) return lead;
  size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0xFFFD;
  }
  if (at + need >= s.size()) return 0xFFFD;  // cut short
  if (byte(at + 1) < low || byte(at + 1) > high) return 0xFFFD;
  for (size_t i = 1; i <= need; ++i) {
    if (!IsContinuation(byte(at + i))) return 0xFFFD;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  *length = need + 1;
  return value;
}

template <typename Sink>
void ForEachUnit(std::string_view bytes, Sink sink) {
  for (size_t at = 0; at < bytes.size();) {
    size_t length = 1;
    const char32_t c = DecodeAt(bytes, at, &length);
    at += length;
    if (c < 0x10000) {
      sink(static_cast<char16_t>(c));
    } else {
      sink(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      sink(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
}

// What NtfsNameLess compares, made once per name so that sorting a large
// folder decodes each name once.
struct NameKey {
  std::u16string upper;
  std::u16string units;
};

NameKey KeyOf(std::string_view name) {
  NameKey key;
  key.units = Utf16Units(name);
  key.upper = key.units;
  for (char16_t& unit : key.upper) unit = UpperUnit(unit);
  return key;
}

bool KeyLess(const NameKey& a, std::string_view a_name, const NameKey& b,
             std::string_view b_name) {
  if (a.upper != b.upper) return a.upper < b.upper;
  if (a.units != b.units) return a.units < b.units;
  return a_name < b_name;
}

// Unicode's simple case folding, for the characters an ASCII pattern can
// match (see WildcardMatch).
char16_t FoldForPattern(char16_t unit) {
  if (unit >= 'A' && unit <= 'Z') return static_cast<char16_t>(unit + 32);
  if (unit == 0x017F) return 's';  // long s
  if (unit == 0x212A) return 'k';  // Kelvin sign
  return unit;
}

}  // namespace

void SortByNtfsName(std::vector<std::string>& names) {
  std::vector<NameKey> keys;
  keys.reserve(names.size());
  for (const std::string& name : names) keys.push_back(KeyOf(name));
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return KeyLess(keys[a], names[a], keys[b], names[b]);
  });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const size_t i : order) sorted.push_back(std::move(names[i]));
  names = std::move(sorted);
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  const std::u16string p = Utf16Units(pattern);
  std::u16string n = Utf16Units(name);
  for (char16_t& unit : n) unit = FoldForPattern(unit);
  // Iterative glob with one backtrack point: linear enough for file names.
  size_t pi = 0, ni = 0, mark = 0;
  size_t star = std::u16string::npos;
  while (ni < n.size()) {
    const char16_t want = pi < p.size() ? FoldForPattern(p[pi]) : 0;
    if (pi < p.size() && (p[pi] == u'?' || (p[pi] != u'*' && want == n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      mark = ni;
    } else if (star != std::u16string::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

bool NtfsNameLess(std::string_view a, std::string_view b) {
  return KeyLess(KeyOf(a), a, KeyOf(b), b);
}

std::u16string Utf16Units(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  ForEachUnit(bytes, [&](char16_t unit) { units.push_back(unit); });
  return units;
}

size_t Utf16Length(std::string_view bytes) {
  size_t count = 0;
  ForEachUnit(bytes, [&](char16_t) { ++count; });
  return count;
}

size_t FileNameStart(std::string_view path) {
  const size_t slash = path.find_last_of(kSeparators);
  if (slash != std::string_view::npos) return slash + 1;
  return kDriveLetters && path.size() > 1 && path[1] == ':' ? 2 : 0;
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && IsSeparator(path.back()) && !IsRootPath(path))
    path.pop_back();
  return path;
}

}  // namespace tessaline::native
