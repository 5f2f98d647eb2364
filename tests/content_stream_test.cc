/*
 * Runs parseContent over short pieces of markup, then feeds a ContentStream by hand to see how
 * much it holds between commits. The cases fix the reading rules: the words of a data-vorantel
 * value are keys, and their text runs from the end of the tag to the next less-than sign or the
 * end of the content. A bracketed word gives its key an empty text, and a key set again takes the
 * later one. The whole result is compared, so a key too many fails a case as surely as one
 * missing.
 */
#include "keys/content-stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace zuvex {
namespace {

using namespace std::string_literals;
using Sorted = std::map<std::string, std::string>;

// A map compares by sorted key, so a case may list its keys in another order than the catalogue
// holds them.
Sorted sorted(const Catalogue& c) { return Sorted(c.begin(), c.end()); }

struct ParseCase {
  // Becomes part of the test's name, so it must be unique and made of characters gtest accepts
  // there.
  const char* name;
  std::string content;
  // An empty map means no key was found at all, which differs from a key found with an empty text.
  Sorted expected;
};

class ParseContentTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseContentTest, FindsExactlyTheMarkedKeys) {
  EXPECT_EQ(sorted(parseContent(GetParam().content)), GetParam().expected);
}

// In EmptyTextBeforeTag no byte stands between the two tags, so neither key is set, not even the
// bracketed one; WhiteSpaceOnlyText has bytes there, so its keys are set to the trimmed, empty
// text. The s suffix keeps what follows a NUL byte, and a literal split after \xa0 stops the hex
// escape from taking the b as one more digit.
const ParseCase kParseCases[] = {
    {"TrimsText",
     "<span data-vorantel=\"nav.home\">  Home\n </span>",
     {{"nav.home", "Home"}}},
    {"TwoKeysShareText",
     "<h1 data-vorantel=\"title subtitle\">Hi</h1>",
     {{"title", "Hi"}, {"subtitle", "Hi"}}},
    {"BracketedWordGivesEmptyText",
     "<input data-vorantel=\"title[placeholder]\">x",
     {{"title", ""}}},
    {"BracketAtStartGivesEmptyKey",
     "<i data-vorantel=\"[placeholder]\">x",
     {{"", ""}}},
    {"OnlyTextBeforeFirstBracketCounts",
     "<i data-vorantel=\"a[b[c] d\">x",
     {{"a", ""}, {"d", "x"}}},
    {"LaterWordWinsBracketLast",
     "<p data-vorantel=\"a a[title]\">T</p>",
     {{"a", ""}}},
    {"LaterWordWinsPlainLast",
     "<p data-vorantel=\"a[title] a\">T</p>",
     {{"a", "T"}}},
    {"LaterMatchWins",
     "<p data-vorantel=\"a\">1</p><p data-vorantel=\"a\">2</p>",
     {{"a", "2"}}},
    {"ApostropheThenQuote", "<p data-vorantel='k\">T</p>", {{"k", "T"}}},
    {"QuoteThenApostrophe", "<p data-vorantel=\"k'>T</p>", {{"k", "T"}}},
    {"KeyListEndsAtFirstQuoteOfEitherKind",
     "<p data-vorantel=\"a'b\">T</p>",
     {{"a", "T"}}},
    {"TagEndsAtFirstGreaterThan",
     "<p data-vorantel=\"a\" title=\"x>y\">T</p>",
     {{"a", "y\">T"}}},
    {"EmptyValueIsSkippedAndSearchGoesOn",
     "<p data-vorantel=\"\" data-vorantel=\"b\">T</p>",
     {{"b", "T"}}},
    {"UnclosedValue", "<p data-vorantel=\"abc>T</p>", {}},
    {"NoTagEnd", "<p data-vorantel=\"a[x] b\" ", {}},
    {"EmptyTextBeforeTag", "<p data-vorantel=\"a[x] b\"><b>T</b></p>", {}},
    {"EmptyTextAtEnd", "<p data-vorantel=\"a[x] b\">", {}},
    {"MarkerAtEnd", "data-vorantel=", {}},
    {"OpeningQuoteAtEnd", "data-vorantel=\"", {}},
    {"UpperCaseIsNoMarker", "<p DATA-VORANTEL=\"a\">T</p>", {}},
    {"SpaceBeforeEquals", "<p data-vorantel =\"a\">T</p>", {}},
    {"SpaceAfterEquals", "<p data-vorantel= \"a\">T</p>", {}},
    {"UnquotedValue", "<p data-vorantel=a>T</p>", {}},
    {"TextRunsToEndOfContent", "<p data-vorantel=\"a\">tail", {{"a", "tail"}}},
    {"LinesJoinedWithOneSpace",
     "<p data-vorantel=\"a\">Hello\n    world</p>",
     {{"a", "Hello world"}}},
    {"WhiteSpaceOnlyText",
     "<p data-vorantel=\"a b\"> \n\t </p>",
     {{"a", ""}, {"b", ""}}},
    {"KeyListSplitAtLineBreakAndTab",
     "<p data-vorantel=\"\na\n\tb \">T</p>",
     {{"a", "T"}, {"b", "T"}}},
    {"KeyListOfWhiteSpaceOnly", "<p data-vorantel=\" \n \">T</p>", {}},
    {"KeyListSplitAtUnicodeSpaces",
     "<p data-vorantel=\"a\u00a0b\u3000c\u2028d\u0085e\">T</p>",
     {{"a", "T"}, {"b", "T"}, {"c", "T"}, {"d", "T"}, {"e", "T"}}},
    {"ZeroWidthSpaceIsNotWhiteSpace",
     "<p data-vorantel=\"a\u200bb\">T</p>",
     {{"a\u200bb", "T"}}},
    {"LoneContinuationByteIsNotWhiteSpace",
     "<p data-vorantel=\"a\xa0"
     "b\">T</p>",
     {{"a\xa0"
       "b",
       "T"}}},
    {"CharacterReferencesStay",
     "<p data-vorantel=\"a\">Fish &amp; chips</p>",
     {{"a", "Fish &amp; chips"}}},
    {"InvalidBytesKept",
     "<p data-vorantel=\"k\xff\">t\xfe\xc3</p>",
     {{"k\xff", "t\xfe\xc3"}}},
    {"MarkerInTextIsSwallowed",
     "<p data-vorantel=\"a\">x data-vorantel=\"b\">y</p>",
     {{"a", "x data-vorantel=\"b\">y"}}},
    {"MarkerInCommentCounts",
     "<!-- data-vorantel=\"c\">note --><p>",
     {{"c", "note -->"}}},
    {"ByteOrderMarkIsText",
     "\xef\xbb\xbf<p data-vorantel=\"a\">T</p>",
     {{"a", "T"}}},
    {"PartialMarkerBeforeRealOne",
     "data-vorantedata-vorantel=\"a\">T<",
     {{"a", "T"}}},
    {"NulBytesAreOrdinary",
     "<p data-vorantel=\"a\0b\">x\0y</p>"s,
     {{"a\0b"s, "x\0y"s}}},
    {"Empty", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseContentTest,
                         testing::ValuesIn(kParseCases),
                         [](const auto& info) { return info.param.name; });

// What a stream still holds is the open element only: a long file of short
// elements holds little, and one long element holds all of itself.
TEST(ContentStream, PendingIsTheOpenElement) {
  Catalogue catalogue;
  ContentStream stream;
  stream.begin(catalogue, 0);
  // Room must be asked for before each commit, and the commit tells how many of its bytes were
  // filled.
  const auto put = [&stream](const std::string& bytes) {
    std::memcpy(stream.room(bytes.size()), bytes.data(), bytes.size());
    stream.commit(bytes.size());
  };
  std::string shortOnes;
  for (int i = 0; i < 20000; ++i)
    shortOnes += "<i data-vorantel=\"k" + std::to_string(i) + "\">x</i>";
  put(shortOnes);
  // The last element, with key k19999, is 31 bytes long, so the bound allows about two elements
  // out of the 608,890 bytes put in.
  EXPECT_LT(stream.pending(), 64u);
  put("<p data-vorantel=\"long\">");
  const std::string text(300000, 'y');
  put(text);
  // No less-than sign has followed the tag yet, so the text is still open and has to be kept
  // whole.
  EXPECT_GE(stream.pending(), text.size());
  put("</p>");
  stream.finish();
  EXPECT_EQ(catalogue.find("long"), text);
  // k0 to k19999 and the long one.
  EXPECT_EQ(catalogue.size(), 20001u);
}

}  // namespace
}  // namespace zuvex
