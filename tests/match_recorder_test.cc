#include "keys/match-recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "keys/content-stream.h"

namespace zuvex {
namespace {

using Sorted = std::map<std::string, std::string>;

Sorted sorted(const Catalogue& c) { return Sorted(c.begin(), c.end()); }

// Settings are made in groups; a key set again and again, across groups
// and around texts too long to be kept back, keeps its last text, in the
// whole content and however it is split.
TEST(MatchRecorder, LastSettingWinsAcrossManySettings) {
  std::string content;
  std::string last;
  for (int i = 0; i < 300; ++i) {
    const std::string text = i % 50 == 7 || i == 299
                                 ? std::string(5000 + i, 'x')
                                 : "t" + std::to_string(i);
    content += "<p data-vorantel=\"k other" + std::to_string(i % 5) + " k\">" +
               text + "</p>\n";
    last = text;
  }
  const Catalogue whole = parseContent(content);
  ASSERT_EQ(whole.size(), 6u);
  EXPECT_EQ(whole.find("k"), last);
  EXPECT_EQ(whole.find("other4"), last);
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

}  // namespace
}  // namespace zuvex
