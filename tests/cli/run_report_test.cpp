// The per-file report: one JSON object a line, whatever the bytes of the
// names.
#include "cli/run_report.h"

#include <gtest/gtest.h>

namespace tessaline::cli {
namespace {

TEST(RunReportTest, OneLineAFileWithItsOutcome) {
  const struct {
    const char* name;
    ReportLine line;
    std::string text;
  } cases[] = {
      {"converted",
       {"in/a.bmp", "in/a.png", Outcome::kConverted, "", 100, 40, 7},
       R"({"source":"in/a.bmp","output":"in/a.png","outcome":"converted",)"
       R"("bytes_in":100,"bytes_out":40,"ms":7})"
       "\n"},
      {"skipped",
       {"a.bmp", "a.png", Outcome::kSkipped, "skipped: a.png exists", 9, 4, 0},
       R"({"source":"a.bmp","output":"a.png","outcome":"skipped",)"
       R"("reason":"skipped","detail":"skipped: a.png exists",)"
       R"("bytes_in":9,"bytes_out":4,"ms":0})"
       "\n"},
      {"failed",
       {"a.bmp", "a.png", Outcome::kNotRead, "not a bitmap", 9, 0, 1},
       R"({"source":"a.bmp","output":"a.png","outcome":"failed",)"
       R"("reason":"not_read","detail":"not a bitmap",)"
       R"("bytes_in":9,"bytes_out":0,"ms":1})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReportText(c.line), c.text);
  }
}

TEST(RunReportTest, NamesOfAnyBytesStayOneLineOfJson) {
  const struct {
    const char* name;
    std::string path;
    std::string json;
  } cases[] = {
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"newline and tab", "a\nb\tc", R"("a\u000ab\u0009c")"},
      {"UTF-8 kept", "日本/é.bmp", "\"日本/é.bmp\""},
      {"a byte that is not UTF-8", "caf\xE9.bmp", R"("caf\udce9.bmp")"},
      {"a cut sequence", "\xE6\x97", R"("\udce6\udc97")"},
      {"an overlong form", "\xC0\xAF", R"("\udcc0\udcaf")"},
      {"a surrogate", "\xED\xA0\x80", R"("\udced\udca0\udc80")"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportLine line;
    line.source = c.path;
    const std::string text = ReportText(line);
    // The text is compared up to the output key, so the escaped source must end exactly where that
    // key begins.
    EXPECT_EQ(text.substr(0, text.find(",\"output\"")),
              "{\"source\":" + c.json);
    // The only newline must be the last character, so no raw newline from the name got into the
    // line.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
  }
}

}  // namespace
}  // namespace tessaline::cli
