/*
 * Sets keys in two catalogues and asks DecodedNameClashes which records are dropped. Keys clash
 * when decoding turns them into the same name, as an invalid byte and a real replacement character
 * do.
 */
#include "output/decoded-name-clashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvex {
namespace {

struct Setting {
  size_t catalogue;
  std::string key;
  // Of clashing settings the highest order wins, whichever catalogue holds it.
  uint64_t order;
  bool written;
};

struct DecodedNameClashesCase {
  const char* name;
  std::vector<Setting> settings;
};

class DecodedNameClashesTest
    : public testing::TestWithParam<DecodedNameClashesCase> {};

// Of keys read as one name, only the one set last, over every catalogue, is
// written.
TEST_P(DecodedNameClashesTest, OnlyTheLastSetIsWritten) {
  std::vector<Catalogue> catalogues(2);
  for (const Setting& s : GetParam().settings)
    catalogues[s.catalogue].set(s.key, "", s.order);
  // Built once every setting is in, since the winner depends on both catalogues.
  const DecodedNameClashes names(catalogues);
  for (const Setting& s : GetParam().settings) {
    const Catalogue& catalogue = catalogues[s.catalogue];
    // isDropped takes a record, so the key's index is looked up by its raw bytes.
    for (size_t i = 0; i < catalogue.size(); ++i) {
      if (catalogue.member(i).first != s.key) continue;
      EXPECT_EQ(names.isDropped(catalogue.record(i)), !s.written)
          << testing::PrintToString(s.key) << " in catalogue " << s.catalogue;
    }
  }
}

// In InsideLongerKeys both keys read as an a and two replacement characters, so order 3 beats
// order 1.
const DecodedNameClashesCase kCases[] = {
    {"InvalidByteAndReplacement",
     {{0, "\xff", 1, false}, {0, "\xef\xbf\xbd", 2, true}}},
    {"TwoInvalidBytesAlike", {{0, "\xfe", 2, true}, {0, "\xff", 1, false}}},
    {"InsideLongerKeys",
     {{0, "a\xff\xfe", 3, true}, {1, "a\xef\xbf\xbd\xc3", 1, false}}},
    {"AcrossCatalogues", {{0, "\xff", 5, true}, {1, "\xef\xbf\xbd", 3, false}}},
    {"CopiesOfOneKey",
     {{0, "\xff", 1, false}, {1, "\xff", 4, true}, {0, "\xfe", 2, false}}},
    {"ValidAndPlainKeysAlone",
     {{0, "\xc3\xa9", 1, true},
      {1, "\xe9", 2, true},
      {0, "e", 3, true},
      {1, "\xef\xbf\xbd\xff", 4, true}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecodedNameClashesTest,
                         testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zuvex
