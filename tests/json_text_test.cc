/*
 * Checks how text is written as a JSON string literal: what is escaped, what passes through as it
 * is, and what malformed UTF-8 turns into. A table of inputs runs through one helper that escapes
 * a whole string in a single call. The last test escapes a string piece by piece and compares the
 * result with that helper's output, so both ways of writing must agree byte for byte.
 */
#include "json-text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zuvex {
namespace {

using namespace std::string_literals;

std::string json(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

struct EscapeCase {
  const char* name;
  // A std::string rather than a pointer, so that an input can hold a zero byte, as
  // OtherControlsLowerHex does.
  std::string in;
  std::string out;  // without the surrounding quotes
};

class JsonStringTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringTest, Escapes) {
  EXPECT_EQ(json(GetParam().in), "\"" + GetParam().out + "\"");
}

const EscapeCase kEscapeCases[] = {
    {"Empty", "", ""},
    {"Plain", "Hello, world!", "Hello, world!"},
    {"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c"},
    {"NamedControls", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
    {"OtherControlsLowerHex", "\x01\x0b\x1f"s + '\0',
     "\\u0001\\u000b\\u001f\\u0000"},
    {"MarkupUnescaped", "<b>&amp;</b>", "<b>&amp;</b>"},
    {"SlashUnescaped", "a/b", "a/b"},
    {"DeleteUnescaped", "\x7f", "\x7f"},
    {"LineAndParagraphSeparators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
    {"NeighboursOfSeparatorsKept", "\u2027\u202a", "\u2027\u202a"},
    {"NoBreakSpaceKept", "a\u00a0b", "a\u00a0b"},
    {"ReplacementCharacterKept", "\ufffd", "\ufffd"},
    {"FourByteKept", "\U0001F600\U0010FFFF", "\U0001F600\U0010FFFF"},
    {"LoneFF", "\xff", "\\ufffd"},
    {"TwoFF", "\xff\xff", "\\ufffd\\ufffd"},
    {"StrayContinuation", "a\x80z", "a\\ufffdz"},
    {"TruncatedThenAscii", "\xe2\x82z", "\\ufffd\\ufffdz"},
    {"TruncatedAtEnd", "\xf0\x9f\x98", "\\ufffd\\ufffd\\ufffd"},
    {"OverlongTwoByte", "\xc0\xaf", "\\ufffd\\ufffd"},
    {"OverlongThreeByte", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
    {"EncodedSurrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
    {"LastBeforeSurrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
    {"BeyondUnicode", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
    {"LeadF5", "\xf5\x80", "\\ufffd\\ufffd"},
    {"InvalidThenValid", "\xe2\xe2\x80\xa8", "\\ufffd\\u2028"},
};

INSTANTIATE_TEST_SUITE_P(Cases, JsonStringTest, testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return info.param.name; });
TEST(JsonPart, AnySplitGivesTheWholeString) {
  // Pieces end at character boundaries only, so splitting inside a
  // multi-byte character, an escape or a separator changes nothing.
  const std::string s =
      "a\xe2\x80\xa8"
      "b\xf0\x9f\x98\x80\xff\"c\xc3\xa9\x01\xe2\x82z\\";
  const std::string whole = json(s);
  // The first end asked for is piece itself, so over all sizes each offset in s is tried as a cut.
  for (size_t piece = 1; piece <= s.size(); ++piece) {
    std::string out = "\"";
    // The next piece starts where the last one really stopped, which need not be the end asked
    // for. Each call must advance, even when that end falls inside a character, or this loop would
    // not finish.
    for (size_t i = 0; i < s.size();)
      i = appendJsonPart(out, s, i, std::min(s.size(), i + piece));
    out += "\"";
    EXPECT_EQ(out, whole) << piece;
  }
}

}  // namespace
}  // namespace zuvex
