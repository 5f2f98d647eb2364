// The next place of one byte in content that arrives in pieces, remembered
// from query to query so that the marker scanner's searches stay linear.
#pragma once

#include <cstdint>
#include <cstring>

#include "keys/content-window.h"

namespace zuvex {

// Position of the next `c` at or after a position. Queries within one scan
// only move forward, so remembering the last answer (or how far there was
// none) makes all of them together cost one pass over the content, however
// many markers fail and however the content is split.
class NextByte {
 public:
  explicit NextByte(char c) : c_(c) {}

  // Position of the first `c` at or after `pos`, or w.end when none has
  // arrived yet. Inline: the scanner asks several times a candidate, and
  // most answers are the remembered one.
  uint64_t from(const Window& w, uint64_t pos) { return before(w, pos, w.end); }

  // The same, looking no further than `limit` (at most w.end): `limit` when
  // none is before it. Where a nearer byte of another kind ends the search,
  // what lies past that is not searched for this one.
  uint64_t before(const Window& w, uint64_t pos, uint64_t limit) {
    uint64_t start = pos;
    if (pos >= searchedFrom_ && pos <= found_) {
      // The last answer holds: the byte found, or none up to where it
      // looked then.
      if (hit_) return found_ < limit ? found_ : limit;
      if (found_ >= limit) return limit;
      start = found_;  // none before it: only the bytes beyond
    }
    searchedFrom_ = pos;
    if (start < limit) {
      const char* from = w.data + (start - w.base);
      const void* hit =
          std::memchr(from, c_, static_cast<size_t>(limit - start));
      if (hit != nullptr) {
        hit_ = true;
        found_ =
            start + static_cast<uint64_t>(static_cast<const char*>(hit) - from);
        return found_;
      }
    }
    hit_ = false;
    found_ = limit;
    return found_;
  }

 private:
  char c_;
  // The last answer: from searchedFrom_, the first `c` is at found_ (hit_),
  // or there is none before found_. An empty range until the first query.
  uint64_t searchedFrom_ = 1;
  uint64_t found_ = 0;
  bool hit_ = false;
};

}  // namespace zuvex
