#include "catalogue/record-arena.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "catalogue/catalogue.h"

namespace zuvex {
namespace {

std::string_view keyOf(const Record* r) { return {r->key(), r->keyLength()}; }
std::string_view textOf(const Record* r) { return {r->text, r->textLength()}; }

// Records long from 100 bytes here, as they are from 4 GiB in a run: their
// lengths after the header instead of in it.
constexpr size_t kLongFrom = 100;

TEST(RecordArena, LongAndShortRecordsKeepTheirBytes) {
  RecordArena arena(kLongFrom);
  const std::string longKey(150, 'k'), longText(300, 't');
  struct Case {
    std::string_view key, text;
  };
  for (const Case& c : {Case{"key", "text"}, Case{longKey, "t"},
                        Case{"k", longText}, Case{"", ""}}) {
    Record* r = arena.newRecord(c.key, c.text, 7, 9);
    EXPECT_EQ(keyOf(r), c.key);
    EXPECT_EQ(textOf(r), c.text);
    EXPECT_EQ(r->textRoom(), c.text.size());
    EXPECT_EQ(r->order, 7u);
    const Record* copy = arena.copyOf(*r);
    EXPECT_EQ(keyOf(copy), c.key);
    EXPECT_EQ(textOf(copy), c.text);
    EXPECT_EQ(copy->sequence, 9u);
  }
}

// A text that outgrows a short record's lengths moves the record, key and
// all; a long record's text moves alone, and a shorter one stays put.
TEST(RecordArena, ATextPastShortLengthsMovesItsRecord) {
  RecordArena arena(kLongFrom);
  Record* r = arena.newRecord("key", "short", 3, 4);
  EXPECT_EQ(arena.storeText(*r, "tiny"), r);
  EXPECT_EQ(arena.storeText(*r, "a bit longer"), r);
  const std::string longer(200, 'x');
  Record* moved = arena.storeText(*r, longer);
  EXPECT_NE(moved, r);
  EXPECT_EQ(keyOf(moved), "key");
  EXPECT_EQ(textOf(moved), longer);
  EXPECT_EQ(moved->order, 3u);
  EXPECT_EQ(moved->sequence, 4u);
  const std::string longest(500, 'y');
  EXPECT_EQ(arena.storeText(*moved, longest), moved);
  EXPECT_EQ(textOf(moved), longest);
  EXPECT_EQ(arena.storeText(*moved, "back"), moved);
  EXPECT_EQ(textOf(moved), "back");
  EXPECT_EQ(moved->textRoom(), longest.size());
}

// The catalogue follows a record that moved, and its copies when it
// compacts (3 MB of texts replaced) keep long records long.
TEST(RecordArena, ACatalogueFollowsItsMovedRecords) {
  Catalogue catalogue(kLongFrom);
  for (int round = 0; round < 3000; ++round)
    for (int k = 0; k < 20; ++k)
      catalogue.set("k" + std::to_string(k),
                    std::string(static_cast<size_t>((round * 7 + k) % 150),
                                static_cast<char>('a' + k)),
                    static_cast<uint64_t>(round));
  ASSERT_EQ(catalogue.size(), 20u);
  for (int k = 0; k < 20; ++k)
    EXPECT_EQ(catalogue.find("k" + std::to_string(k)),
              std::string(static_cast<size_t>((2999 * 7 + k) % 150),
                          static_cast<char>('a' + k)));
}

}  // namespace
}  // namespace zuvex
