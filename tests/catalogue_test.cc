#include "catalogue.h"

#include <gtest/gtest.h>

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
    {"OtherControlsLowerHex", "\x01\x0b\x1f"s + '\0', "\\u0001\\u000b\\u001f\\u0000"},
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

std::string key(int i) {
  std::string k = "k";
  k += std::to_string(i);
  return k;
}

TEST(Catalogue, SettingReplacesAndSurvivesGrowth) {
  Catalogue catalogue;
  EXPECT_EQ(catalogue.find(""), nullptr);
  constexpr int kKeys = 20000;  // many times the first index size
  for (int i = 0; i < kKeys; ++i) catalogue.textFor(key(i)) = "old";
  catalogue.textFor("") = "empty key";
  for (int i = 0; i < kKeys; i += 2) catalogue.textFor(key(i)) = std::to_string(i);
  EXPECT_EQ(catalogue.size(), kKeys + 1u);
  for (int i = 0; i < kKeys; ++i) {
    const std::string* text = catalogue.find(key(i));
    ASSERT_NE(text, nullptr) << i;
    EXPECT_EQ(*text, i % 2 == 0 ? std::to_string(i) : "old");
  }
  ASSERT_NE(catalogue.find(""), nullptr);
  EXPECT_EQ(*catalogue.find(""), "empty key");
  EXPECT_EQ(catalogue.find(key(kKeys)), nullptr);
  EXPECT_EQ(catalogue.find("k1\0"s), nullptr);  // bytes, not C strings
}

TEST(RenderCatalogue, EmptyIsThreeBytes) {
  EXPECT_EQ(renderCatalogue({}), "{}\n");
}

TEST(RenderCatalogue, OneMemberHasNoComma) {
  EXPECT_EQ(renderCatalogue({{"k", "v"}}), "{\n    \"k\": \"v\"\n}\n");
}

TEST(RenderCatalogue, SortsByUnsignedKeyBytes) {
  const Catalogue catalogue = {{"b", "1"},     {"B", "2"},  {"a.b", "3"},
                               {"a", "4"},     {"", "5"},   {"\xc3\xa9", "6"},
                               {"z", "7"},     {"\xff", "8"}};
  EXPECT_EQ(renderCatalogue(catalogue),
            "{\n"
            "    \"\": \"5\",\n"
            "    \"B\": \"2\",\n"
            "    \"a\": \"4\",\n"
            "    \"a.b\": \"3\",\n"
            "    \"b\": \"1\",\n"
            "    \"z\": \"7\",\n"
            "    \"\xc3\xa9\": \"6\",\n"
            "    \"\\ufffd\": \"8\"\n"
            "}\n");
}

TEST(RenderCatalogue, EscapesKeysAndTexts) {
  EXPECT_EQ(renderCatalogue({{"q\"\\", "\v<&>"}}),
            "{\n    \"q\\\"\\\\\": \"\\u000b<&>\"\n}\n");
}

}  // namespace
}  // namespace zuvex
