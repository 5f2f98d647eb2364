#include "keys/match-recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "keys/content-stream.h"
#include "keys/scrub-text.h"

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

// Keys are searched eight bytes at a time for white space: a separator of
// each kind at every place, among bytes that only look like one (below
// 0x21, from 0x80), ends the key where a byte at a time ends it.
TEST(MatchRecorder, KeysEndAtWhiteSpaceWhereverItFalls) {
  const auto byteByByte = [](std::string_view keys) {
    Sorted out;
    for (size_t i = 0; i < keys.size();) {
      if (const size_t w = whiteSpaceLength(keys, i)) {
        i += w;
        continue;
      }
      size_t end = i + 1;
      while (end < keys.size() && whiteSpaceLength(keys, end) == 0) ++end;
      out[std::string(keys.substr(i, end - i))] = "T";
      i = end;
    }
    return out;
  };
  for (const std::string filler : {"k", "\xc3\xa9", "\x01", "~"})
    for (const char* space : {" ", "\t", "\u00a0", "\u3000", "\xc2"})
      for (size_t length = 1; length < 24; ++length)
        for (size_t at = 0; at <= length; ++at) {
          std::string keys;
          for (size_t i = 0; i < length; ++i) keys += filler;
          keys.insert(at * filler.size(), space);
          const std::string content = "<p data-vorantel=\"" + keys + "\">T</p>";
          ASSERT_EQ(sorted(parseContent(content)), byteByByte(keys))
              << testing::PrintToString(keys);
        }
}

}  // namespace
}  // namespace zuvex
