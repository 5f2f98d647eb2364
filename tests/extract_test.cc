/*
 * Pins down how marked elements in template content become catalogue entries and how their text is
 * normalised. The tables state the rules one at a time on small inputs; the loops after them try
 * the same rules at many lengths and offsets and on inputs of 16 MiB. Content goes in whole
 * through parseContent, or in pieces through a ContentStream, which takes begin, then room and
 * commit for each piece, then finish; both ways must give equal catalogues.
 */
#include "extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zuvex {
namespace {

using namespace std::string_literals;
using Sorted = std::map<std::string, std::string>;

// Copying into a map orders the entries by key, so catalogues compare equal whatever order they
// iterate in, and a failed comparison prints readable pairs.
Sorted sorted(const Catalogue& c) { return Sorted(c.begin(), c.end()); }

// The contents are std::string so that a case may hold NUL bytes; such a literal needs the s
// suffix, or it would end at the NUL.
struct ParseCase {
  const char* name;
  std::string content;
  Sorted expected;
};

class ParseContentTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseContentTest, FindsExactlyTheMarkedKeys) {
  EXPECT_EQ(sorted(parseContent(GetParam().content)), GetParam().expected);
}

// Words of a key list are set from left to right, and a bracketed word sets its key to empty text:
// "a[title] a" ends with a = T, "a a[title]" with a empty. The literal "a\xa0" "b" is split
// because a hex escape takes in every hex digit that follows, and b is one.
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

struct ScrubCase {
  const char* name;
  std::string in;
  std::string out;
};

class ScrubTextTest : public testing::TestWithParam<ScrubCase> {};

TEST_P(ScrubTextTest, Normalises) {
  EXPECT_EQ(scrubText(GetParam().in), GetParam().out);
}

// Inside the text only runs of space, tab, line feed, form feed and carriage return shrink to one
// space; at the ends vertical tabs and Unicode spaces go as well. Trimming goes by whole
// characters: in "\xe2\xe2\x80\x80" the last three bytes are U+2000 and go, while the first \xe2
// stays.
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
  // The plain model to compare with: trim both ends, then collapse. It knows ASCII white space
  // alone, so the texts below must stay ASCII, or scrubText would trim Unicode spaces that this
  // leaves.
  const auto byteByByte = [](std::string_view in) {
    const auto space = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
    while (!in.empty() && space(in.front())) in.remove_prefix(1);
    while (!in.empty() && space(in.back())) in.remove_suffix(1);
    std::string out;
    bool inRun = false;
    for (const char c : in) {
      // A vertical tab is trimmed at the ends but is ordinary inside, where it also ends a run: "a
      // \v b" keeps both of its spaces.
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
        // Replacing near the end makes the text longer, so it is cut back: with length 3, at 2 and
        // " \r\n", "xxx" becomes "xx \r\n" and then "xx ".
        std::string text(length, 'x');
        texts.push_back(
            text.replace(at, std::strlen(ws), ws).substr(0, length));
      }
  std::mt19937 random(7);
  constexpr std::string_view kBytes = "ab  \t\n\v\f\r";
  for (int i = 0; i < 3000; ++i) {
    std::string text(random() % 120, 'a');
    for (char& c : text) c = kBytes[random() % kBytes.size()];
    // The words at both ends keep the random white space inside the text, where it collapses
    // instead of being trimmed away.
    texts.push_back("word " + text + " word");
  }
  for (const std::string& text : texts)
    ASSERT_EQ(scrubText(text), byteByByte(text))
        << testing::PrintToString(text);
}

// Whole units only, so the result can pass `bytes` by up to one unit less a byte; `unit` must not
// be empty, or the loop would never end.
std::string repeat(std::string_view unit, size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

// Each of these takes hours with a scanner that searches to the end of the
// content again for every candidate; linear matching takes milliseconds.
TEST(ParseContentLinear, MarkersThatNeverClose) {
  constexpr size_t kSize = 16 << 20;
  // The four inputs fail at different steps: a closed key list with no > after it, the same with
  // markers as the keys, a > with < straight after it, and a value whose quote never closes.
  EXPECT_TRUE(parseContent(repeat("data-vorantel=\"a\" ", kSize)).empty());
  EXPECT_TRUE(parseContent(repeat("data-vorantel=\"", kSize)).empty());
  EXPECT_TRUE(parseContent(repeat("data-vorantel='a\"><", kSize)).empty());
  EXPECT_TRUE(parseContent("data-vorantel=\"" + repeat("ab", kSize)).empty());
}

TEST(ParseContentLinear, TextRunningToTheEnd) {
  constexpr size_t kSize = 16 << 20;
  const std::string content =
      "<p data-vorantel=\"k\">" + repeat("data-vorantel=\"a\">x ", kSize);
  const Catalogue found = parseContent(content);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_NE(found.find("k"), std::nullopt);
  // The opening tag is 21 bytes, and no < follows it, so the later markers are part of k's text,
  // which runs to the end.
  EXPECT_EQ(found.find("k")->size(),
            content.size() - 21 - 1);  // less the trailing space
}

// The search looks at many places a round, with vector code of several
// widths: a marker is found at every place, after near misses (the
// marker's first and last bytes in place, the rest not), and a second one
// at every distance after the first.
TEST(ParseContent, FindsMarkersAtEveryPlace) {
  // No quote or angle bracket occurs here, so the filler can neither complete a marker nor end a
  // tag or a text; data-vorante= is the marker less one letter.
  std::string misses;
  while (misses.size() < 400) misses += "dxxxxxxxxxxxx=data-vorante=";
  // The gap grows by one up to 8 and then by about an eighth of itself (8, 10, 12, 14, 16, 19), so
  // close pairs are tried in full at fewer scans.
  for (size_t first = 0; first < 150; ++first)
    for (size_t gap = 0; gap < 110; gap += 1 + gap / 8) {
      const std::string content =
          misses.substr(0, first) + "data-vorantel=\"a\">1<" +
          misses.substr(0, gap) + "data-vorantel='b'>2<" + misses;
      EXPECT_EQ(sorted(parseContent(content)), (Sorted{{"a", "1"}, {"b", "2"}}))
          << "at " << first << ", then " << gap << " bytes on";
    }
}

// Settings are made in groups; a key set again and again, across groups
// and around texts too long to be kept back, keeps its last text, in the
// whole content and however it is split.
TEST(ParseContent, LastSettingWinsAcrossManySettings) {
  std::string content;
  std::string last;
  for (int i = 0; i < 300; ++i) {
    const std::string text = i % 50 == 7 || i == 299
                                 ? std::string(5000 + i, 'x')
                                 : "t" + std::to_string(i);
    // k stands twice in each list, around a key that comes back every fifth element; 299 % 5 is 4,
    // so other4 ends with the same text as k.
    content += "<p data-vorantel=\"k other" + std::to_string(i % 5) + " k\">" +
               text + "</p>\n";
    last = text;
  }
  const Catalogue whole = parseContent(content);
  ASSERT_EQ(whole.size(), 6u);
  EXPECT_EQ(whole.find("k"), last);
  EXPECT_EQ(whole.find("other4"), last);
  // At one byte a piece, markers, key lists and texts are cut at every place inside them; the
  // longest texts span more than one piece even at 4097.
  for (size_t piece : {size_t{1}, size_t{100}, size_t{4097}}) {
    Catalogue split;
    ContentStream stream;
    stream.begin(split, 0);
    for (size_t at = 0; at < content.size(); at += piece) {
      const size_t n = std::min(piece, content.size() - at);
      std::memcpy(stream.room(n), content.data() + at, n);
      stream.commit(n);
    }
    stream.finish();
    EXPECT_EQ(sorted(split), sorted(whole)) << piece;
  }
}

// What a stream still holds is the open element only: a long file of short
// elements holds little, and one long element holds all of itself.
TEST(ContentStream, PendingIsTheOpenElement) {
  Catalogue catalogue;
  ContentStream stream;
  stream.begin(catalogue, 0);
  const auto put = [&stream](const std::string& bytes) {
    std::memcpy(stream.room(bytes.size()), bytes.data(), bytes.size());
    stream.commit(bytes.size());
  };
  std::string shortOnes;
  for (int i = 0; i < 20000; ++i)
    shortOnes += "<i data-vorantel=\"k" + std::to_string(i) + "\">x</i>";
  put(shortOnes);
  // Each element's text was ended by the < of its end tag, so little of what came before can still
  // matter, however many elements there were.
  EXPECT_LT(stream.pending(), 64u);
  put("<p data-vorantel=\"long\">");
  const std::string text(300000, 'y');
  put(text);
  EXPECT_GE(stream.pending(), text.size());
  put("</p>");
  stream.finish();
  EXPECT_EQ(catalogue.find("long"), text);
  EXPECT_EQ(catalogue.size(), 20001u);
}

}  // namespace
}  // namespace zuvex
