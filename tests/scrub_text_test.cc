/*
 * Checks scrubText in two ways: a table of short inputs with exact outputs, each row its own named
 * test, and thousands of longer ASCII texts compared with a plain loop kept in the test. The table
 * alone covers UTF-8 spaces and broken sequences, which the loop does not know. A change to the
 * ASCII white space rules must therefore reach both.
 */
#include "keys/scrub-text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zuvex {
namespace {

struct ScrubCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string in;
  std::string out;
};

class ScrubTextTest : public testing::TestWithParam<ScrubCase> {};

TEST_P(ScrubTextTest, Normalises) {
  EXPECT_EQ(scrubText(GetParam().in), GetParam().out);
}

// Trimming takes whole characters: in the last row E2 80 80 (U+2000) goes and the stray E2 before
// it stays, while a lone A0 without its C2 is no space.
const ScrubCase kScrubCases[] = {
    {"Empty", "", ""},
    {"SpacesOnly", "   ", ""},
    {"Trims", "  Home\n ", "Home"},
    {"TabsCollapse", "a\t\tb", "a b"},
    {"CrLfCollapses", "a\r\nb", "a b"},
    {"LoneFormFeedBecomesSpace", "a\fb", "a b"},
    {"MixedRunCollapses", "a \t\f\r\n b", "a b"},
    {"VerticalTabKeptInside", "a\vb", "a\vb"},
    {"VerticalTabTrimmed", "\va\v", "a"},
    {"NoBreakSpaceKeptInside", "a\u00a0\u00a0b", "a\u00a0\u00a0b"},
    {"NoBreakSpaceSplitsRun", "a \u00a0 b", "a \u00a0 b"},
    {"NextLineKeptInside", "a\u0085b", "a\u0085b"},
    {"UnicodeSpacesTrimmed", "\u00a0\u2028 a\u3000\u205f\u202f\u1680\u200a",
     "a"},
    {"TrimStopsAtZeroWidthSpace", "\u200b a \u200b", "\u200b a \u200b"},
    {"LoneContinuationNotTrimmed", " a\xa0", "a\xa0"},
    {"TruncatedLeadKept", "a\xc2 ", "a\xc2"},
    {"InvalidLeadThenSpace", "\xe2\xe2\x80\x80", "\xe2"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScrubTextTest, testing::ValuesIn(kScrubCases),
                         [](const auto& info) { return info.param.name; });

// Long texts go sixteen bytes at a time where nothing changes: white space
// at every place, block boundaries included, and random mixtures give what
// going a byte at a time gives.
TEST(ScrubText, LongTextsCollapseAsByteByByte) {
  const auto byteByByte = [](std::string_view in) {
    // Includes the vertical tab (11), which is trimmed at the ends but excluded from collapsing
    // below.
    const auto space = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
    while (!in.empty() && space(in.front())) in.remove_prefix(1);
    while (!in.empty() && space(in.back())) in.remove_suffix(1);
    std::string out;
    bool inRun = false;
    for (const char c : in) {
      const bool collapse = space(c) && c != '\v';
      if (!(collapse && inRun)) out.push_back(collapse ? ' ' : c);
      inRun = collapse;
    }
    return out;
  };
  std::vector<std::string> texts;
  for (size_t length = 1; length < 70; ++length)
    for (size_t at = 0; at < length; ++at)
      for (const char* ws : {" ", "  ", "\t", "\n ", "\v", " \r\n", "\f"}) {
        // Near the end the replacement makes the text longer, so it is cut back: length 1 with "
        // \r\n" leaves " ".
        std::string text(length, 'x');
        texts.push_back(
            text.replace(at, std::strlen(ws), ws).substr(0, length));
      }
  std::mt19937 random(7);
  constexpr std::string_view kBytes = "ab  \t\n\v\f\r";
  for (int i = 0; i < 3000; ++i) {
    std::string text(random() % 120, 'a');
    for (char& c : text) c = kBytes[random() % kBytes.size()];
    // The words at both ends keep trimming out of it, so these texts test collapsing alone.
    texts.push_back("word " + text + " word");
  }
  for (const std::string& text : texts)
    ASSERT_EQ(scrubText(text), byteByByte(text))
        << testing::PrintToString(text);
}

}  // namespace
}  // namespace zuvex
