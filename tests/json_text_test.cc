#include "output/json-text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// What JSON output needs of one byte, as the README says: quote,
// backslash and controls below 0x20 escaped, DEL and the rest of ASCII
// as they are, and from 0x80 on the UTF-8 check, which a byte alone fails.
bool plainByReference(int b) {
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}

std::string escapedAlone(int b) {
  static const char kHex[] = "0123456789abcdef";
  switch (b) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
  }
  if (b < 0x20) return std::string("\\u00") + kHex[b >> 4] + kHex[b & 15];
  if (b >= 0x80) return "\\ufffd";
  return std::string(1, static_cast<char>(b));
}

// Plain bytes around the one tried, among them the ends of the plain
// range and the neighbours of the quote and the backslash, which a test
// of ranges gets wrong first.
std::string plainAround(size_t length) {
  static const std::string kPlainEdges = " !#[]~\x7f";
  std::string s(length, 'a');
  for (size_t j = 0; j < length; ++j)
    s[j] = kPlainEdges[(j * 5 + length) % kPlainEdges.size()];
  return s;
}

// Every byte at every place of strings up to four 16-byte blocks long: the
// table, the eight-byte test, the 16-byte loop, isPlain's overlapping
// words and the escaper itself agree with the reference.
TEST(JsonText, EveryByteAtEveryPlaceAgreesWithThePlainSet) {
  using namespace json_text;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const bool plain = plainByReference(b);
    ASSERT_EQ(kPlain[b], plain) << "byte " << b;
    for (size_t at = 0; at < 8; ++at)
      for (int other = 0; other < 256; ++other) {
        std::string word(8, static_cast<char>(other));
        word[at] = byte;
        ASSERT_EQ(needsCare(load8(word.data())),
                  !plain || !plainByReference(other))
            << "byte " << b << " at " << at << " among " << other;
      }
    for (size_t length = 1; length <= 64; ++length)
      for (size_t at = 0; at < length; ++at) {
        std::string s = plainAround(length);
        const std::string around = s;
        s[at] = byte;
        ASSERT_EQ(isPlain(s), plain)
            << "byte " << b << " at " << at << " of " << length;
        for (size_t from : {size_t{0}, at}) {
          ASSERT_EQ(plainRunEnd(s, from, length), plain ? length : at)
              << "byte " << b << " at " << at << " of " << length << " from "
              << from;
        }
        ASSERT_EQ(json(s), "\"" + around.substr(0, at) + escapedAlone(b) +
                               around.substr(at + 1) + "\"")
            << "byte " << b << " at " << at << " of " << length;
      }
  }
  for (size_t length = 0; length <= 64; ++length)
    EXPECT_TRUE(isPlain(plainAround(length))) << length;
}

TEST(JsonPart, AnySplitGivesTheWholeString) {
  // Pieces end at character boundaries only, so splitting inside a
  // multi-byte character, an escape or a separator changes nothing.
  const std::string s =
      "a\xe2\x80\xa8"
      "b\xf0\x9f\x98\x80\xff\"c\xc3\xa9\x01\xe2\x82z\\";
  const std::string whole = json(s);
  for (size_t piece = 1; piece <= s.size(); ++piece) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();)
      i = appendJsonPart(out, s, i, std::min(s.size(), i + piece));
    out += "\"";
    EXPECT_EQ(out, whole) << piece;
  }
}

// Many texts handed on at once, empty ones among them, go out whole and in
// order, however many puts they take; the first line's comma is the brace.
TEST(JsonObject, ManyTextsAtOnceGoOutInOrder) {
  for (const size_t count : {1u, 63u, 64u, 65u, 200u}) {
    std::vector<TextBuffer> texts;
    std::string expected;
    for (size_t i = 0; i < count; ++i) {
      TextBuffer& text = texts.emplace_back(64);
      if (i % 3 == 1) continue;  // an empty piece
      appendMemberLine(text, "k" + std::to_string(i), "t");
      expected += text.view();
    }
    std::string out;
    size_t puts = 0;
    const PutPieces put = [&](std::span<const std::string_view> pieces) {
      ++puts;
      for (const std::string_view piece : pieces) out += piece;
      return true;
    };
    JsonObject object(put);
    ASSERT_TRUE(object.put(texts));
    TextBuffer none;
    ASSERT_TRUE(object.end(none));
    expected[0] = '{';
    EXPECT_EQ(out, expected + "\n}\n") << count;
    EXPECT_LE(puts, count / 32 + 2) << count;  // several texts a put
  }
}

}  // namespace
}  // namespace zuvex
