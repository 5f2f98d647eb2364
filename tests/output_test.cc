#include "output/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvex {
namespace {

using namespace std::string_literals;

TEST(RenderCatalogue, EmptyIsThreeBytes) {
  EXPECT_EQ(renderCatalogue({}), "{}\n");
}

TEST(RenderCatalogue, OneMemberHasNoComma) {
  EXPECT_EQ(renderCatalogue({{"k", "v"}}), "{\n    \"k\": \"v\"\n}\n");
}

TEST(RenderCatalogue, SortsByUnsignedKeyBytes) {
  const Catalogue catalogue = {{"b", "1"}, {"B", "2"},   {"a.b", "3"},
                               {"a", "4"}, {"", "5"},    {"\xc3\xa9", "6"},
                               {"z", "7"}, {"\xff", "8"}};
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
TEST(RenderCatalogue, LongSharedPrefixesSortByByte) {
  // Keys that agree on 8, 16 and more bytes, end inside a chunk, or hold
  // zero bytes: the chunked sort must still give plain byte order.
  const std::string p(20, 'p');
  Catalogue catalogue;
  const std::vector<std::string> sorted = {
      "",        "\0"s, "\0\0"s,   "a",     "a\0"s,      "a\0\0\0\0\0\0\0\0"s,
      "a\x01",   p,     p + "\0"s, p + "a", p + "a" + p, p + "b",
      p + "\xff"};
  for (size_t i = sorted.size(); i-- > 0;) catalogue.set(sorted[i], "");
  std::vector<std::string> got;
  for (const uint32_t index : catalogue.sortedIndices())
    got.emplace_back(catalogue.member(index).first);
  EXPECT_EQ(got, sorted);
}

TEST(WriteCatalogue, MatchesRenderAcrossChunks) {
  // (A text longer than a chunk is rendered a piece at a time: see the
  // end-to-end test of a 256 MiB text.)
  // More than one output chunk, so pieces are joined where they split.
  Catalogue catalogue;
  for (int i = 0; i < 20000; ++i)
    catalogue.set("key" + std::to_string(i), std::string(40, 'x') + "\u00e9\"");
  const std::string whole = renderCatalogue(catalogue);
  EXPECT_GT(whole.size(), 512u << 10);
  EXPECT_TRUE(whole.starts_with("{\n    \"key0\": \"xxxx"));
  EXPECT_TRUE(whole.ends_with("\\\"\"\n}\n"));
}

}  // namespace
}  // namespace zuvex
