// The range output through the output's entry: from a few members on, the
// merge of several catalogues is written in ranges on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "output/output.h"

namespace zuvex {
namespace {

// Catalogues as the readers of one walk fill them: each file in one of
// them, files in walk order, keys that recur from file to file, keys that
// share their first eight bytes, and keys that differ only in bytes written
// as U+FFFD. Made the same for a seed.
std::vector<Catalogue> readerCatalogues(unsigned seed, size_t count) {
  std::mt19937 rnd(seed);
  std::vector<Catalogue> catalogues(count);
  // Zero bytes too: they sort like the end of a shorter key's first eight.
  static const std::string kTails[] = {"",
                                       "\xff",
                                       "\xef\xbf\xbd",
                                       "\xc3",
                                       "\xff\xff",
                                       std::string(30, 'q'),
                                       std::string(1, '\0'),
                                       std::string("\0\0x", 3)};
  for (uint64_t file = 0; file < 3000; ++file) {
    Catalogue& catalogue = catalogues[rnd() % count];
    for (int i = 0; i < 12; ++i) {
      const unsigned n = rnd() % 40000;
      // A few keys below and above what the others share.
      std::string key = n % 997 == 0   ? ""
                        : n % 991 == 0 ? (n % 2 == 0 ? "se" : "sf")
                                       : "sec" + std::to_string(n % 13) + ".k" +
                                             std::to_string(n);
      if (n % 7 == 0) key += kTails[rnd() % std::size(kTails)];
      catalogue.set(
          key, "t" + std::to_string(file) + (i % 5 == 0 ? "\x01\"" : ""), file);
    }
  }
  return catalogues;
}

std::string renderInRanges(std::vector<Catalogue> catalogues,
                           unsigned threads) {
  std::string out;
  // From a few members on, so that these are split into ranges.
  EXPECT_TRUE(renderCatalogues(
      catalogues, threads,
      [&out](std::span<const std::string_view> pieces) {
        for (const std::string_view piece : pieces) out += piece;
        return true;
      },
      1000));
  return out;
}

TEST(RenderCatalogues, WriteTheMergeOnAnyNumberOfThreads) {
  for (const size_t count : {2u, 3u, 5u}) {
    std::vector<Catalogue> merged = readerCatalogues(count, count);
    const std::string expected = renderCatalogue(mergeCatalogues(merged));
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
      const std::string got =
          renderInRanges(readerCatalogues(count, count), threads);
      // Where they part, not a diff of megabytes.
      const size_t at =
          static_cast<size_t>(std::mismatch(got.begin(), got.end(),
                                            expected.begin(), expected.end())
                                  .first -
                              got.begin());
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_EQ(got.substr(at, 80), expected.substr(at, 80))
          << count << " catalogues, " << threads << " threads, at " << at;
    }
  }
  EXPECT_EQ(renderInRanges({}, 4), "{}\n");
  EXPECT_EQ(renderInRanges(std::vector<Catalogue>(3), 4), "{}\n");
}

// Keys of zero bytes and one letter, of every length up to twelve: range
// bounds fall among keys that agree on their first eight bytes, or differ
// from them only by zero bytes at the end, which a chunk does not tell
// from no byte.
TEST(RenderCatalogues, RangesSplitKeysThatOnlyZeroBytesTellApart) {
  const auto catalogues = [] {
    std::mt19937 rnd(11);
    std::vector<Catalogue> made(2);
    for (uint64_t file = 0; file < 6000; ++file) {
      std::string key(rnd() % 13, '\0');
      for (char& c : key) c = rnd() % 2 == 0 ? '\0' : 'a';
      made[rnd() % 2].set(key, "t" + std::to_string(file), file);
    }
    return made;
  };
  std::vector<Catalogue> merged = catalogues();
  const std::string expected = renderCatalogue(mergeCatalogues(merged));
  for (const unsigned threads : {2u, 3u, 8u})
    EXPECT_EQ(renderInRanges(catalogues(), threads), expected)
        << threads << " threads";
}

// Keys and texts of every short length, plain or with a byte that needs
// care at every place, and texts that escape to six times their size, so that a
// range's text outgrows the room made for it.
TEST(RenderCatalogues, RangesEscapeEveryLengthAsOneMergeDoes) {
  const auto catalogues = [] {
    static const std::string kCare[] = {
        "", "\"", "\\", "\x01", "\n", "\xff", "\xc3\xa9", "\xe2\x80\xa8"};
    std::vector<Catalogue> made(2);
    uint64_t file = 0;
    for (size_t length = 0; length <= 40; ++length)
      for (size_t at = 0; at <= length; ++at)
        for (const std::string& care : kCare) {
          std::string text(length, 'x');
          text.insert(at, care);
          const std::string key = "k" + text.substr(0, at) + care +
                                  std::to_string(length) + "." +
                                  std::to_string(at);
          made[file % 2].set(key, text, file);
          ++file;
        }
    for (size_t i = 0; i < 400; ++i)
      made[i % 2].set("z" + std::to_string(i), std::string(1000, '\x01'),
                      file++);
    return made;
  };
  std::vector<Catalogue> merged = catalogues();
  const std::string expected = renderCatalogue(mergeCatalogues(merged));
  for (const unsigned threads : {2u, 3u})
    EXPECT_EQ(renderInRanges(catalogues(), threads), expected)
        << threads << " threads";
}

TEST(RenderCatalogues, AFailedPieceStopsEveryThread) {
  // The threads rendering ahead wait for room; the failure must wake them.
  // Pieces that are done go out together, so the failure is counted in
  // pieces, not puts.
  for (const size_t failAfter : {0u, 1u, 5u}) {
    std::vector<Catalogue> catalogues = readerCatalogues(7, 2);
    size_t pieces = 0, putsAfterFailure = 0;
    bool failed = false;
    EXPECT_FALSE(renderCatalogues(
        catalogues, 8,
        [&](std::span<const std::string_view> handed) {
          if (failed) ++putsAfterFailure;
          pieces += handed.size();
          failed = pieces > failAfter;
          return !failed;
        },
        1000));
    EXPECT_EQ(putsAfterFailure, 0u);
  }
}

}  // namespace
}  // namespace zuvex
