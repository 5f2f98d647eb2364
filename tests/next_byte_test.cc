#include "keys/next-byte.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace zuvex {
namespace {

// As the content arrives piece by piece and the bytes before the query are
// let go, every answer is what a plain search of the bytes arrived so far
// gives, up to the bound a query sets: what is remembered never hides a
// byte that came since, or one past where an earlier query stopped.
TEST(NextByte, AnswersAsAPlainSearchAsTheContentArrives) {
  std::mt19937 random(11);
  std::string content(4000, 'x');
  for (size_t at = 0; at < content.size(); at += 1 + random() % 40)
    if (at % 1000 < 700) content[at] = '"';  // and runs with none
  for (const uint64_t piece : {1, 5, 64, 1500}) {
    NextByte next('"');
    uint64_t pos = 0, base = 0;
    for (uint64_t end = piece; pos < content.size(); end += piece) {
      end = std::min<uint64_t>(end, content.size());
      base = std::min<uint64_t>(base + random() % (piece + 1), pos);
      const Window w{content.data() + base, base, end, end == content.size()};
      for (int query = 0; query < 3 && pos <= end; ++query) {
        const bool bounded = random() % 2 == 0;
        const uint64_t limit = bounded ? pos + random() % (end - pos + 1) : end;
        const size_t found =
            std::string_view(content).substr(0, limit).find('"', pos);
        ASSERT_EQ(bounded ? next.before(w, pos, limit) : next.from(w, pos),
                  found == std::string_view::npos ? limit : found)
            << "from " << pos << " before " << limit << " in [" << base << ", "
            << end << ")";
        pos += random() % 3 == 0 ? random() % 60 : 0;
      }
      pos = std::min<uint64_t>(pos, end);
    }
  }
}

}  // namespace
}  // namespace zuvex
