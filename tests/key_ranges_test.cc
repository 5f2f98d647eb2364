#include "output/key-ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zuvex {
namespace {

// Keys over a few bytes, zero bytes and bytes from 0x80 included, that may
// share a long prefix: splitters then agree on their first chunks, or
// differ only by zero bytes at the end, which a chunk does not tell from
// no byte.
std::string randomKey(std::mt19937& rnd, const std::string& prefix) {
  static const char kBytes[] = {'\0', 'a', 'b', '\x7f', '\x80', '\xff'};
  std::string key =
      rnd() % 8 == 0 ? prefix.substr(0, rnd() % (prefix.size() + 1)) : prefix;
  for (size_t n = rnd() % 13; n > 0; --n) key += kBytes[rnd() % 6];
  return key;
}

TEST(KeyRanges, RangeOfIsUpperBound) {
  std::mt19937 rnd(5);
  for (const std::string prefix : {"", "sec", "a.very.long.shared.prefix"})
    for (const size_t splitterCount : {0u, 1u, 2u, 7u, 255u}) {
      std::set<std::string> unique;
      while (unique.size() < splitterCount)
        unique.insert(randomKey(rnd, prefix));
      const std::vector<std::string> splitters(unique.begin(), unique.end());
      const KeyRanges ranges(splitters);
      std::vector<std::string> keys(splitters);  // each bound itself too
      for (int i = 0; i < 3000; ++i) keys.push_back(randomKey(rnd, prefix));
      for (const std::string& key : keys) {
        const size_t expected = static_cast<size_t>(
            std::upper_bound(splitters.begin(), splitters.end(), key) -
            splitters.begin());
        ASSERT_EQ(ranges.rangeOf(key), expected)
            << testing::PrintToString(key) << " of " << splitterCount
            << " splitters after " << prefix;
        // Every key of a range begins with the bytes its bounds share.
        const size_t depth = ranges.prefixOf(expected);
        if (expected > 0 && expected < splitters.size()) {
          ASSERT_EQ(key.substr(0, depth), splitters[expected].substr(0, depth));
        }
      }
    }
}

TEST(KeyRanges, SamplesSortInByteOrder) {
  // Compared eight bytes at a time: zero bytes, bytes from 0x80, prefixes
  // and keys cut at 32 bytes sort as their bytes do.
  std::mt19937 rnd(11);
  Catalogue catalogue;
  for (const std::string prefix : {"", "sec", "a.prefix.that.is.thirty.bytes"})
    for (int i = 0; i < 2000; ++i) catalogue.set(randomKey(rnd, prefix), "");
  std::vector<std::string> expected;
  for (size_t i = 0; i < catalogue.size(); ++i)
    expected.emplace_back(catalogue.member(i).first.substr(0, 32));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> sorted;
  for (const KeySample& sample : sampleKeys(catalogue, 1))
    sorted.emplace_back(sample.view());
  EXPECT_EQ(sorted, expected);
}

TEST(KeyRanges, SplittersAscendAndShareTheSamplesOut) {
  // Runs of every count a tournament of them pairs unevenly, one empty.
  for (const size_t readers : {1u, 3u, 6u, 15u}) {
    std::mt19937 rnd(9);
    std::vector<Catalogue> catalogues(readers);
    for (int i = 0; i < 20000; ++i)
      catalogues[rnd() % (readers == 1 ? 1 : readers - 1)].set(
          "k" + std::to_string(i), "");
    size_t members = 0;
    for (const Catalogue& catalogue : catalogues) members += catalogue.size();
    for (const size_t ranges : {1u, 2u, 16u, 256u}) {
      const size_t step = sampleStep(members, ranges);
      std::vector<std::vector<KeySample>> runs;
      std::vector<std::string> samples;
      for (const Catalogue& catalogue : catalogues) {
        runs.push_back(sampleKeys(catalogue, step));
        ASSERT_TRUE(std::is_sorted(runs.back().begin(), runs.back().end()));
        for (const KeySample& sample : runs.back())
          samples.emplace_back(sample.view());
      }
      std::sort(samples.begin(), samples.end());
      const std::vector<std::string> splitters = chooseSplitters(runs, ranges);
      // Distinct samples, so every bound is there, and no range holds more
      // than its share of them and one.
      ASSERT_EQ(splitters.size(), ranges - 1);
      EXPECT_EQ(std::adjacent_find(splitters.begin(), splitters.end(),
                                   std::greater_equal<>()),
                splitters.end());
      const KeyRanges bounds(splitters);
      std::vector<size_t> perRange(ranges);
      for (const std::string& sample : samples)
        ++perRange[bounds.rangeOf(sample)];
      for (size_t r = 0; r < ranges; ++r)
        EXPECT_LE(perRange[r], samples.size() / ranges + 1)
            << r << " of " << ranges << ", " << readers << " runs";
    }
  }
}

TEST(KeyRanges, FewDistinctSamplesGiveFewerSplitters) {
  Catalogue catalogue;
  for (int i = 0; i < 1000; ++i)
    catalogue.set(std::string(40, 'x') + std::to_string(i % 2), "");
  std::vector<std::vector<KeySample>> runs = {sampleKeys(catalogue, 1)};
  // Samples hold 32 bytes of a key: these are all alike.
  EXPECT_LE(chooseSplitters(runs, 16).size(), 1u);
  // A byte tells a member's range.
  EXPECT_EQ(rangeCount(10'000'000, 8), 256u);
}

}  // namespace
}  // namespace zuvex
