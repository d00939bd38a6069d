#include "cli/batch_lists.h"

#include <algorithm>
#include <numeric>

namespace tessaline::cli {

std::vector<std::string> ReadNames(std::FILE* in, bool null_separated) {
  const int end = null_separated ? '\0' : '\n';
  std::vector<std::string> names;
  std::string name;
  auto finish = [&] {
    if (!null_separated && !name.empty() && name.back() == '\r')
      name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    name.clear();
  };
  for (int c; (c = std::getc(in)) != EOF;) {
    if (c == end) {
      finish();
    } else {
      name.push_back(static_cast<char>(c));
    }
  }
  finish();
  return names;
}

int ShareOf(std::string_view key, int shares) {
  // FNV-1a: fixed for good, as shares of a batch already begun must not
  // move, and spread evenly enough for names that differ in a digit.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  // The high bits mix best.
  hash ^= hash >> 32;
  return static_cast<int>(hash % static_cast<uint64_t>(shares)) + 1;
}

std::vector<size_t> StartOrder(const std::vector<uint64_t>& sizes) {
  std::vector<size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

}  // namespace tessaline::cli
