#include "keys/marker-scanner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "keys/content-stream.h"

namespace zuvex {
namespace {

using Sorted = std::map<std::string, std::string>;

Sorted sorted(const Catalogue& c) { return Sorted(c.begin(), c.end()); }

std::string repeat(std::string_view unit, size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

// Each of these takes hours with a scanner that searches to the end of the
// content again for every candidate; linear matching takes milliseconds.
TEST(MarkerScannerLinear, MarkersThatNeverClose) {
  constexpr size_t kSize = 16 << 20;
  EXPECT_TRUE(parseContent(repeat("data-vorantel=\"a\" ", kSize)).empty());
  EXPECT_TRUE(parseContent(repeat("data-vorantel=\"", kSize)).empty());
  EXPECT_TRUE(parseContent(repeat("data-vorantel='a\"><", kSize)).empty());
  EXPECT_TRUE(parseContent("data-vorantel=\"" + repeat("ab", kSize)).empty());
}

TEST(MarkerScannerLinear, TextRunningToTheEnd) {
  constexpr size_t kSize = 16 << 20;
  const std::string content =
      "<p data-vorantel=\"k\">" + repeat("data-vorantel=\"a\">x ", kSize);
  const Catalogue found = parseContent(content);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_NE(found.find("k"), std::nullopt);
  EXPECT_EQ(found.find("k")->size(),
            content.size() - 21 - 1);  // less the trailing space
}

// The search looks at many places a round, with vector code of several
// widths: a marker is found at every place, after near misses (the
// marker's first and last bytes in place, the rest not), and a second one
// at every distance after the first.
TEST(MarkerScanner, FindsMarkersAtEveryPlace) {
  std::string misses;
  while (misses.size() < 400) misses += "dxxxxxxxxxxxx=data-vorante=";
  for (size_t first = 0; first < 150; ++first)
    for (size_t gap = 0; gap < 110; gap += 1 + gap / 8) {
      const std::string content =
          misses.substr(0, first) + "data-vorantel=\"a\">1<" +
          misses.substr(0, gap) + "data-vorantel='b'>2<" + misses;
      EXPECT_EQ(sorted(parseContent(content)), (Sorted{{"a", "1"}, {"b", "2"}}))
          << "at " << first << ", then " << gap << " bytes on";
    }
}

}  // namespace
}  // namespace zuvex
