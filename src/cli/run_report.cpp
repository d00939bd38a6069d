/*
 * Builds each report line as JSON text by hand and writes it through one stdio stream. ReportText
 * escapes the paths and the detail with AppendJsonString, which uses Utf8Length to pass valid
 * UTF-8 through unchanged and to escape each stray byte on its own. RunReport opens the stream
 * once, and Write adds one whole line per call.
 */
#include "cli/run_report.h"

#include <cstdio>

#include "platform/native_files.h"

namespace tessaline::cli {
namespace {

// Length of the UTF-8 sequence at s[i], or 0 where the bytes are not UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8Length(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  // The lead byte fixes the length: F0 to FF gives 4, E0 to EF gives 3, C2 to DF gives 2; 80 to C1
  // are continuation bytes or overlong two-byte leads, so they give 0.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
  if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
  if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // past U+10FFFF
  return n;
}

void AppendJsonString(std::string& out, const std::string& s) {
  out += '"';
  char escape[8];
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = Utf8Length(s, i);
    if (n == 0) {
      std::snprintf(escape, sizeof escape, "\\udc%02x", c);
      out += escape;
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      // The whole valid sequence is copied at once, so a multibyte character is never split.
      out.append(s, i, n);
    }
    i += n;
  }
  out += '"';
}

void AppendField(std::string& out, const char* name, const std::string& s) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendJsonString(out, s);
}

void AppendNumber(std::string& out, const char* name, long long n) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(n);
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kConverted:
      return "converted";
    case Outcome::kNotRead:
      return "not_read";
    case Outcome::kNotRegularFile:
      return "not_regular_file";
    case Outcome::kNotWritten:
      return "not_written";
    case Outcome::kCancelled:
      return "cancelled";
    case Outcome::kNoSaveOption:
      return "no_save_option";
    case Outcome::kOutputIsSource:
      return "output_is_source";
    case Outcome::kOutputTaken:
      return "output_taken";
    case Outcome::kOutputExists:
      return "output_exists";
    case Outcome::kOutsideTree:
      return "outside_tree";
    case Outcome::kSkipped:
      return "skipped";
    case Outcome::kReplacedLater:
      return "replaced_later";
    case Outcome::kMovedAfterTurn:
      return "moved_after_turn";
    case Outcome::kRemovedBeforeTurn:
      return "removed_before_turn";
    case Outcome::kNotReached:
      // kNotReached, and any value outside the enum, falls through to "not_reached".
      break;
  }
  return "not_reached";
}

std::string ReportText(const ReportLine& line) {
  std::string out = "{\"source\":";
  AppendJsonString(out, line.source);
  AppendField(out, "output", line.output);
  const bool converted = line.outcome == Outcome::kConverted;
  const bool skipped = line.outcome == Outcome::kSkipped;
  out += ",\"outcome\":";
  // Only the three coarse outcomes appear here; the typed one goes in "reason".
  out += converted ? "\"converted\"" : skipped ? "\"skipped\"" : "\"failed\"";
  if (!converted) {
    out += ",\"reason\":\"";
    out += OutcomeName(line.outcome);
    out += '"';
    AppendField(out, "detail", line.detail);
  }
  AppendNumber(out, "bytes_in", static_cast<long long>(line.bytes_in));
  AppendNumber(out, "bytes_out", static_cast<long long>(line.bytes_out));
  AppendNumber(out, "ms", line.milliseconds);
  out += "}\n";
  return out;
}

RunReport::RunReport(const std::string& path, std::FILE* standard_output)
    : wanted_(!path.empty()) {
  if (!wanted_) return;
  // "-" shares the caller's stream, so owned_ stays false and the destructor leaves it open.
  if (path == "-") {
    file_ = standard_output;
    return;
  }
  // Appended to, so that the reports of a resumed batch add up.
  file_ = native::OpenStdioFile(path, "ab");
  // A failed open leaves file_ null; ok() then reports false and each Write returns false.
  owned_ = file_ != nullptr;
}

RunReport::~RunReport() {
  if (owned_) std::fclose(file_);
}

bool RunReport::Write(const ReportLine& line) {
  // Without a report every Write succeeds; with one whose file could not be opened every Write
  // fails.
  if (file_ == nullptr) return !wanted_;
  const std::string text = ReportText(line);
  // One buffer for the whole line, written by one flush.
  return std::fwrite(text.data(), 1, text.size(), file_) == text.size() &&
         std::fflush(file_) == 0;
}

}  // namespace tessaline::cli
