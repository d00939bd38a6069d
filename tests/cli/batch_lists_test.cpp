// Lists of names and shares of a batch, as the workers of a cluster use
// them: names as bytes, and shares that cover a list exactly once and never
// move.
#include "cli/batch_lists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessaline::cli {
namespace {

std::vector<std::string> NamesIn(const std::string& text, bool nul) {
  std::FILE* in = ::fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  if (text.empty()) in = std::tmpfile();
  std::vector<std::string> names = ReadNames(in, nul);
  std::fclose(in);
  return names;
}

TEST(BatchListsTest, ReadsNamesAsBytes) {
  using std::string_literals::operator""s;
  const struct {
    const char* name;
    std::string text;
    bool nul;
    std::vector<std::string> names;
  } cases[] = {
      {"lines", "a.bmp\nb c.bmp\n", false, {"a.bmp", "b c.bmp"}},
      {"no last newline", "a.bmp\nb.bmp", false, {"a.bmp", "b.bmp"}},
      {"Windows line ends", "a.bmp\r\nb.bmp\r\n", false, {"a.bmp", "b.bmp"}},
      {"empty lines skipped", "\n\na.bmp\n\n", false, {"a.bmp"}},
      {"nothing", "", false, {}},
      {"bytes that are not UTF-8", "caf\xE9.bmp\n", false, {"caf\xE9.bmp"}},
      {"NUL-ended", "a.bmp\0b\nc.bmp\0"s, true, {"a.bmp", "b\nc.bmp"}},
      {"NUL-ended keeps CR", "a\r\0"s, true, {"a\r"}},
      {"NUL-ended, no last NUL", "a\0b"s, true, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NamesIn(c.text, c.nul), c.names);
  }
}

TEST(BatchListsTest, SharesCoverTheListOnceAndEvenly) {
  std::vector<std::string> keys;
  for (int folder = 0; folder < 50; ++folder)
    for (int file = 0; file < 40; ++file)
      keys.push_back(std::string("f")
                         .append(std::to_string(folder))
                         .append("/img")
                         .append(std::to_string(file))
                         .append(".bmp"));
  for (const int shares : {1, 2, 3, 4, 7, 16}) {
    SCOPED_TRACE(shares);
    std::map<int, int> count;
    for (const std::string& key : keys) {
      const int share = ShareOf(key, shares);
      ASSERT_GE(share, 1);
      ASSERT_LE(share, shares);
      ++count[share];
    }
    // Every share gets work, none much more than its part.
    const double part = static_cast<double>(keys.size()) / shares;
    for (int k = 1; k <= shares; ++k) {
      EXPECT_GT(count[k], part * 0.8) << k;
      EXPECT_LT(count[k], part * 1.2) << k;
    }
  }
}

// A batch half done must find its files where they were: the shares are
// fixed for good.
TEST(BatchListsTest, SharesNeverMove) {
  const struct {
    const char* key;
    int shares;
    int share;
  } cases[] = {
      {"a.bmp", 4, 1},       {"b.bmp", 4, 2}, {"f0/img3.bmp", 4, 3},
      {"d.bmp", 4, 4},       {"d.bmp", 3, 2}, {"f7/img5.bmp", 3, 3},
      {"caf\xE9.bmp", 4, 2}, {"x", 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShareOf(c.key, c.shares), c.share) << c.key;
}

// Several workers start with the largest files, so that none starts last
// and runs on alone; files of the same size keep the list's order.
TEST(BatchListsTest, StartOrderTakesTheLargestFirst) {
  const struct {
    const char* name;
    std::vector<uint64_t> sizes;
    std::vector<size_t> order;
  } cases[] = {
      {"nothing", {}, {}},
      {"one", {5}, {0}},
      {"a large file late in the list", {3, 1, 44, 2}, {2, 0, 3, 1}},
      {"ties keep the list's order", {7, 9, 7, 9, 7}, {1, 3, 0, 2, 4}},
      {"already largest first", {9, 8, 1}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StartOrder(c.sizes), c.order);
  }
}

}  // namespace
}  // namespace tessaline::cli
