// The marker pattern: marked elements found in one pass over content that
// may arrive in pieces.
#pragma once

#include <cstdint>
#include <string_view>

#include "keys/content-window.h"
#include "keys/next-byte.h"

namespace zuvex {

// The attribute that marks a translatable element.
inline constexpr std::string_view kMarker = "data-vorantel=";

// A marked element: the raw key list and the raw element text.
struct Match {
  std::string_view keys;
  std::string_view text;
};

// The marked elements of a content in document order, leftmost first and
// without overlap, found in one pass over bytes that may arrive in pieces.
class MarkerScanner {
 public:
  enum class Step { Found, NeedMore, Done };

  // The next marked element in `w`. NeedMore when it cannot be told before
  // more content arrives; the bytes from keepFrom() on must then be kept.
  Step next(const Window& w, Match& match);

  // The first offset a later call may still look at.
  uint64_t keepFrom() const { return pos_; }

 private:
  uint64_t pos_ = 0;
  NextByte nextDouble_{'"'}, nextSingle_{'\''}, nextGreater_{'>'},
      nextLess_{'<'};
};

}  // namespace zuvex
