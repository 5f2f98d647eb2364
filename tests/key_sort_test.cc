#include "catalogue/key-sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zuvex {
namespace {

using namespace std::string_literals;

// Keys that share long prefixes, agree on whole chunks and end inside
// them, with zero and high bytes, some twice.
std::vector<std::string> randomKeys(size_t count, const std::string& head,
                                    std::mt19937& rnd) {
  const std::string bytes = "\0\1a\x7f\x80\xff"s;
  const std::vector<std::string> prefixes = {
      "",         std::string(7, 'p'),  std::string(8, 'p'),
      "pppppppq", std::string(17, 'p'), std::string(24, '\0')};
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && rnd() % 8 == 0) {
      keys.push_back(keys[rnd() % keys.size()]);
      continue;
    }
    std::string key = head + prefixes[rnd() % prefixes.size()];
    for (unsigned n = rnd() % 20; n > 0; --n)
      key += bytes[rnd() % bytes.size()];
    keys.push_back(key);
  }
  return keys;
}

TEST(KeySorter, SortsAsStdSortByBytes) {
  // Below and from the size where the comparison sort gives way to radix,
  // and groups that are sorted again at each depth.
  std::mt19937 rnd(11);
  KeySorter sorter;
  for (const size_t count : {0, 1, 2, 127, 128, 129, 1000, 20000}) {
    for (const std::string head : {"", "same-head."}) {
      const std::vector<std::string> keys = randomKeys(count, head, rnd);
      const std::vector<std::string_view> views(keys.begin(), keys.end());
      const std::vector<uint32_t>& order = sorter.sort(views, head.size());
      ASSERT_EQ(order.size(), keys.size());
      std::vector<std::string> got;
      for (const uint32_t i : order) got.push_back(keys.at(i));
      std::vector<std::string> expected = keys;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(got, expected) << count << " keys after '" << head << "'";
      std::vector<uint32_t> seen(order.begin(), order.end());
      std::sort(seen.begin(), seen.end());
      for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
    }
  }
}

}  // namespace
}  // namespace zuvex
