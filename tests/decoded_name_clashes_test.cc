#include "output/decoded-name-clashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvex {
namespace {

struct Setting {
  size_t part;
  std::string key;
  uint64_t order;
  bool written;
};

struct SharedNamesCase {
  const char* name;
  std::vector<Setting> settings;
};

class SharedNamesTest : public testing::TestWithParam<SharedNamesCase> {};

// Of keys read as one name, only the one set last, over every part, is
// written.
TEST_P(SharedNamesTest, OnlyTheLastSetIsWritten) {
  std::vector<Catalogue> parts(2);
  for (const Setting& s : GetParam().settings)
    parts[s.part].set(s.key, "", s.order);
  const SharedNames names(parts);
  for (const Setting& s : GetParam().settings) {
    const Catalogue& part = parts[s.part];
    for (size_t i = 0; i < part.size(); ++i) {
      if (part.member(i).first != s.key) continue;
      EXPECT_EQ(names.isDropped(part.record(i)), !s.written)
          << testing::PrintToString(s.key) << " in part " << s.part;
    }
  }
}

const SharedNamesCase kCases[] = {
    {"InvalidByteAndReplacement",
     {{0, "\xff", 1, false}, {0, "\xef\xbf\xbd", 2, true}}},
    {"TwoInvalidBytesAlike", {{0, "\xfe", 2, true}, {0, "\xff", 1, false}}},
    {"InsideLongerKeys",
     {{0, "a\xff\xfe", 3, true}, {1, "a\xef\xbf\xbd\xc3", 1, false}}},
    {"AcrossParts", {{0, "\xff", 5, true}, {1, "\xef\xbf\xbd", 3, false}}},
    {"CopiesOfOneKey",
     {{0, "\xff", 1, false}, {1, "\xff", 4, true}, {0, "\xfe", 2, false}}},
    {"ValidAndPlainKeysAlone",
     {{0, "\xc3\xa9", 1, true},
      {1, "\xe9", 2, true},
      {0, "e", 3, true},
      {1, "\xef\xbf\xbd\xff", 4, true}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SharedNamesTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zuvex
